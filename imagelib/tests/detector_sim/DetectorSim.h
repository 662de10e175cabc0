#pragma once
// Runs detector_sim.py as a child process on a free loopback port and drives
// it through its line-based JSON control channel (standard input/output).

#include <json/value.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvren::testing {

class DetectorSim {
public:
    struct Request {
        std::string method;
        std::string path;                                          // with query, as sent
        std::vector<std::pair<std::string, std::string>> headers;  // in order
        std::string body;
        std::string head;    // request line and header lines, bytes as sent
        bool image = false;  // a monitor image request that has taken a frame
        // The value of the first header of that name (any case), or "".
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // Starts the simulator and waits until it listens; throws std::runtime_error.
    explicit DetectorSim(const std::vector<std::string>& extraArgs = {});
    ~DetectorSim();
    DetectorSim(const DetectorSim&) = delete;
    DetectorSim& operator=(const DetectorSim&) = delete;

    int port() const { return _port; }
    std::string host() const { return "127.0.0.1"; }

    // One control command; throws when the simulator answers with ok false.
    Json::Value command(const Json::Value& cmd);
    Json::Value command(const std::string& jsonText);
    Json::Value command(const char* jsonText) { return command(std::string(jsonText)); }

    std::vector<Request> log(bool clear = true);
    void clearLog();
    // The requests of the log (kept) with that method and that path without
    // its query.
    int requests(const std::string& method, const std::string& path);
    // Polls the log (kept) until it holds at least n such requests: true, or
    // false once `seconds` have passed. Tells that a call of another thread
    // or process has reached the detector.
    bool waitForRequests(const std::string& method, const std::string& path, int n, double seconds = 20.0);
    // A fault on requests to path (exact, without query) for `times` requests
    // (-1: all); method empty matches any method.
    void fault(const std::string& method, const std::string& path, const Json::Value& action, int times = -1);
    void reply(const std::string& method, const std::string& path, int status, const std::string& body,
               const char* contentType = "text/plain", int times = -1);
    // The same with a body of any bytes.
    void replyBytes(const std::string& method, const std::string& path, int status, const std::string& body,
                    const char* contentType, int times = -1);
    void clearFaults();
    void release();
    void setFrame(int width, int height, const std::string& dtype, std::int64_t seed, int rowsPerStrip = 0,
                  bool bigEndian = false);
    void pushFrames(int count);
    Json::Value snapshot();

    // A TCP port on the loopback address that nothing listens on.
    static int closedPort();

private:
    std::string _readLine(double seconds);

    pid_t _pid = -1;
    int _toChild = -1;
    int _fromChild = -1;
    int _port = 0;
    std::string _pending;
};

// Pixel i of frame k of a simulator frame with the given seed, as the
// simulator computes it: (i + seed + 7919 k) mod 2^bits.
std::uint64_t simPattern(std::uint64_t i, std::int64_t seed, int frame, int bits);

}  // namespace halvren::testing
