/*
 * Spawns the simulator script with its standard input and output on two pipes and talks to it in
 * lines of JSON. Calls that drive the simulator build a command object and pass it to command(),
 * which writes one line and then blocks for one reply line. Replies are matched to commands purely
 * by order, and bytes read past a newline wait in _pending for the next read. Nothing here locks,
 * so one object is driven by one thread at a time. The HTTP traffic under test does not pass
 * through here; it is only seen afterwards through the simulator's log.
 */
#include "DetectorSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#ifndef DETECTOR_SIM_SCRIPT
#error "DETECTOR_SIM_SCRIPT must name detector_sim.py"
#endif

// POSIX leaves it to the program to declare environ; it is passed on so that the child inherits
// this process's environment.
extern char** environ;

namespace halvren::testing {

namespace {

std::string lower(std::string s) {
    // The cast matters where char is signed: tolower is undefined for negative values other than
    // EOF, and header bytes may be above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Collects 6 bits per character and emits a byte whenever 8 are ready; bits is the count of
// surplus bits minus 8. For "TWE=", T and W give 19 * 64 + 22 = 1238 with bits at 4, and 1238 >> 4
// is 77, 'M'; E then completes 97, 'a'. Old high bits may fall off the top of value, since only
// the low ones are still needed.
std::string base64Decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -8;
    for (const char c : in) {
        const auto pos = chars.find(c);
        // The padding '=' is not in the alphabet, so it ends the loop, as does a line break or any
        // other foreign character; what was decoded so far is returned.
        if (pos == std::string::npos) break;
        value = (value << 6) | unsigned(pos);
        bits += 6;
        if (bits >= 0) {
            out += char((value >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// Packs up to three bytes into 24 bits and writes them as four characters, with '=' for those that
// have no input byte behind them. "Ma" gives n = 0x4D6100 and so "TWE=". Empty input gives an
// empty string.
std::string base64Encode(const std::string& in) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const size_t left = in.size() - i;
        const unsigned n = unsigned((unsigned char)in[i]) << 16 |
                           (left > 1 ? unsigned((unsigned char)in[i + 1]) << 8 : 0u) |
                           (left > 2 ? unsigned((unsigned char)in[i + 2]) : 0u);
        out += chars[n >> 18 & 63];
        out += chars[n >> 12 & 63];
        out += left > 1 ? chars[n >> 6 & 63] : '=';
        out += left > 2 ? chars[n & 63] : '=';
    }
    return out;
}

Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value v;
    std::string errors;
    // newCharReader() hands over ownership of a raw pointer, so it is held in a unique_ptr that
    // also frees it when the throw below is taken.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        throw std::runtime_error("detector simulator: bad control line: " + text);
    return v;
}

}  // namespace

std::string DetectorSim::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}
// Tells a header sent with an empty value from one that was not sent, which header() reports alike
// as "".
bool DetectorSim::Request::hasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return true;
    return false;
}

DetectorSim::DetectorSim(const std::vector<std::string>& extraArgs) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If the child held a
    // copy of the write end of its own input, closing _toChild would never show it an end of input
    // and the destructor's orderly stop would not work.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears the close-on-exec flag on the copy, so just descriptors 0 and 1 of these pipes
    // survive into the script.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{
        "/usr/bin/python3", DETECTOR_SIM_SCRIPT, "--control", "stdio", "--port", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // argv points into the strings of args, so args must be complete before this loop and must not
    // change until the spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself, which is why strerror gets rc and not errno.
    const int rc = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. With out[1] still open here, a child that died would
    // never produce an end of file, and _readLine would sit out its full timeout.
    close(in[0]);
    close(out[1]);
    _toChild = in[1];
    _fromChild = out[0];
    if (rc != 0) {
        close(_toChild);
        close(_fromChild);
        throw std::runtime_error(std::string("cannot start the detector simulator: ") + std::strerror(rc));
    }
    // The script's first line is a greeting that carries the port it got for "--port 0". Reading
    // it here both waits for startup and keeps it from being taken as the reply to the first
    // command.
    const Json::Value hello = parse(_readLine(20.0));
    // A missing "port" reads as JSON null, which converts to 0 and is caught by the check below.
    _port = hello["port"].asInt();
    if (_port <= 0) throw std::runtime_error("detector simulator reported no port");
}

DetectorSim::~DetectorSim() {
    if (_toChild >= 0) close(_toChild);  // end of input stops the simulator
    if (_pid > 0) {
        int status = 0;
        bool ended = false;
        // Allows about 5 seconds (100 polls, 50 ms apart) for a normal exit before the kill.
        // waitpid also reaps the child, so no zombie stays behind.
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(_pid, &status, WNOHANG) == _pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            std::cerr << "detector simulator did not stop; killing process " << _pid << '\n';
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
        }
    }
    // Closed last, so that a child still writing while it shuts down does not hit a broken pipe.
    if (_fromChild >= 0) close(_fromChild);
}

// Returns the next line without its newline. The buffer is searched before the clock is checked,
// so a line that has already arrived is returned even when the time is up. Throws on timeout and
// when the child closes its output.
std::string DetectorSim::_readLine(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto nl = _pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = _pending.substr(0, nl);
            _pending.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("detector simulator did not answer in time");
        pollfd p{_fromChild, POLLIN, 0};
        const int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A poll that ran out goes back to the deadline check at the top, which does the throwing.
        if (r <= 0) continue;
        char buf[65536];
        const ssize_t n = read(_fromChild, buf, sizeof buf);
        // Zero bytes after a successful poll mean end of file: the child has exited or closed its
        // output.
        if (n <= 0) throw std::runtime_error("detector simulator closed its output");
        _pending.append(buf, size_t(n));
    }
}

Json::Value DetectorSim::command(const Json::Value& cmd) {
    Json::StreamWriterBuilder w;
    // Without indentation the writer puts the whole value on one line; a newline inside it would
    // split the command in two for a line-based reader.
    w["indentation"] = "";
    std::string line = Json::writeString(w, cmd) + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // A pipe may accept just part of a long line, such as one with a large reply body, so the rest
    // is sent in further writes.
    while (left > 0) {
        const ssize_t n = write(_toChild, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write to the detector simulator");
        p += n;
        left -= size_t(n);
    }
    Json::Value reply = parse(_readLine(60.0));
    // A reply without "ok" reads as false and counts as a refusal.
    if (!reply["ok"].asBool())
        throw std::runtime_error("detector simulator refused " + line + ": " + reply["error"].asString());
    return reply;
}

// The text is parsed and written out again, so malformed JSON throws before anything is sent, and
// text spread over several lines still goes out as one.
Json::Value DetectorSim::command(const std::string& jsonText) { return command(parse(jsonText)); }

// Fetches the log and, with clear set, asks the simulator to empty it in the same command.
std::vector<DetectorSim::Request> DetectorSim::log(bool clear) {
    Json::Value cmd;
    cmd["cmd"] = "log";
    cmd["clear"] = clear;
    const Json::Value reply = command(cmd);
    std::vector<Request> out;
    for (const Json::Value& e : reply["log"]) {
        Request r;
        r.method = e["method"].asString();
        r.path = e["path"].asString();
        for (const Json::Value& h : e["headers"]) r.headers.emplace_back(h[0].asString(), h[1].asString());
        // Body and head travel in base64 because JSON strings cannot carry arbitrary bytes.
        r.body = base64Decode(e["body"].asString());
        r.head = base64Decode(e["head"].asString());
        r.image = e["image"].asBool();
        out.push_back(std::move(r));
    }
    return out;
}

void DetectorSim::clearLog() { command(R"({"cmd":"clear_log"})"); }

int DetectorSim::requests(const std::string& method, const std::string& path) {
    int n = 0;
    // Without a '?', find gives npos and substr keeps the whole path. "/a?x=1" and "/a" both count
    // for "/a", while "/a/b" does not.
    for (const Request& r : log(false)) n += r.method == method && r.path.substr(0, r.path.find('?')) == path;
    return n;
}

// n is a total over the log as it stands, not a number of new requests, so earlier ones count
// unless the log was cleared. The count is taken before the clock is read, so even zero seconds
// gets one check.
bool DetectorSim::waitForRequests(const std::string& method, const std::string& path, int n, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (requests(method, path) < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DetectorSim::fault(const std::string& method, const std::string& path, const Json::Value& action,
                        int times) {
    Json::Value cmd;
    cmd["cmd"] = "fault";
    // An empty method is left out of the command altogether, which is how "any method" is
    // expressed.
    if (!method.empty()) cmd["method"] = method;
    cmd["path"] = path;
    cmd["times"] = times;
    cmd["action"] = action;
    command(cmd);
}

void DetectorSim::reply(const std::string& method, const std::string& path, int status,
                        const std::string& body, const char* contentType, int times) {
    Json::Value a;
    a["type"] = "reply";
    a["status"] = status;
    a["body"] = body;
    // A null contentType is sent as JSON null, which keeps it distinct from an empty string.
    a["content_type"] = contentType ? Json::Value(contentType) : Json::Value(Json::nullValue);
    fault(method, path, a, times);
}

void DetectorSim::replyBytes(const std::string& method, const std::string& path, int status,
                             const std::string& body, const char* contentType, int times) {
    Json::Value a;
    a["type"] = "reply";
    a["status"] = status;
    // The bytes go under their own key, "body_b64", so the simulator can tell them from the plain
    // text that reply() sends as "body".
    a["body_b64"] = base64Encode(body);
    a["content_type"] = contentType ? Json::Value(contentType) : Json::Value(Json::nullValue);
    fault(method, path, a, times);
}

void DetectorSim::clearFaults() { command(R"({"cmd":"clear_faults"})"); }
void DetectorSim::release() { command(R"({"cmd":"release"})"); }

void DetectorSim::setFrame(int width, int height, const std::string& dtype, std::int64_t seed,
                           int rowsPerStrip, bool bigEndian) {
    Json::Value cmd;
    cmd["cmd"] = "set_frame";
    cmd["width"] = width;
    cmd["height"] = height;
    cmd["dtype"] = dtype;
    cmd["seed"] = Json::Int64(seed);
    // Zero or a negative value leaves the key out, so the strip layout is then up to the
    // simulator.
    if (rowsPerStrip > 0) cmd["rows_per_strip"] = rowsPerStrip;
    cmd["big_endian"] = bigEndian;
    command(cmd);
}

void DetectorSim::pushFrames(int count) {
    Json::Value cmd;
    cmd["cmd"] = "push_frames";
    cmd["count"] = count;
    command(cmd);
}

Json::Value DetectorSim::snapshot() { return command(R"({"cmd":"snapshot"})"); }

int DetectorSim::closedPort() {
    // Bind an ephemeral port and close it: for the moment nothing listens there.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads back which port it chose.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) close(s);
        throw std::runtime_error("cannot find a free port");
    }
    const int port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The sum is taken in 128 bits and cut to its low bits, so a negative seed, converted modulo 2^64,
// still gives the right remainder: i = 0, seed = -1, frame = 0 and 16 bits yield 65535. With i =
// 10, seed = 5, frame = 2 and 8 bits the sum is 15853 and the result 237.
std::uint64_t simPattern(std::uint64_t i, std::int64_t seed, int frame, int bits) {
    const unsigned __int128 v =
        (unsigned __int128)i + (unsigned __int128)(std::uint64_t)seed + 7919u * (unsigned)frame;
    // Handled apart because shifting a 64-bit value by 64 is undefined.
    if (bits >= 64) return std::uint64_t(v);
    return std::uint64_t(v & ((std::uint64_t(1) << bits) - 1));
}

}  // namespace halvren::testing
