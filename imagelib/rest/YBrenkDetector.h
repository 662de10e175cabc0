#pragma once
// Client of a detector's control interface (/detector/api/1.0.0/...): the
// commands, the configuration parameters and the state. One blocking request
// per call; nothing is cached, retried or checked on this side.

#include <atomic>
#include <set>
#include <string>
#include <tuple>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YHttpClient;

class YIMAGE_EXPORT YBrenkDetector {
public:
    explicit YBrenkDetector(std::string host, int port = 80);
    ~YBrenkDetector();
    YBrenkDetector(const YBrenkDetector&) = delete;
    YBrenkDetector& operator=(const YBrenkDetector&) = delete;

    std::string host() const;
    int port() const;

    // Longest time a request may go without moving a byte (YHttpClient).
    // trigger() waits for the whole series: raise it to cover the series.
    void setTimeout(double seconds);
    double timeout() const;
    // Longest time one request may take from start to end (YHttpClient),
    // however its bytes trickle in; never shorter than the time-out above.
    void setDeadline(double seconds);
    double deadline() const;

    // Commands: PUT without body; the reply body is ignored.
    void initialize(const std::atomic<bool>& abortFlag);
    void arm(const std::atomic<bool>& abortFlag);
    void trigger(const std::atomic<bool>& abortFlag);
    void disarm(const std::atomic<bool>& abortFlag);
    void abort(const std::atomic<bool>& abortFlag);

    // Setters: PUT {"value":...}.
    void setCountTime(double value, const std::atomic<bool>& abortFlag);
    void setFrameTime(double value, const std::atomic<bool>& abortFlag);
    void setPhotonEnergy(double value, const std::atomic<bool>& abortFlag);
    void setThresholdEnergy(double value, const std::atomic<bool>& abortFlag);
    void setNImages(int value, const std::atomic<bool>& abortFlag);
    void setElement(const std::string& value, const std::atomic<bool>& abortFlag);
    void setTriggerMode(const std::string& value, const std::atomic<bool>& abortFlag);
    void setCalibrationType(const std::string& value, const std::atomic<bool>& abortFlag);
    void setCountrateCorrectionBunchMode(const std::string& value, const std::atomic<bool>& abortFlag);
    void setAutoSummation(bool value, const std::atomic<bool>& abortFlag);
    void setFlatfieldCorrectionApplied(bool value, const std::atomic<bool>& abortFlag);
    void setCountrateCorrectionApplied(bool value, const std::atomic<bool>& abortFlag);
    void setPixelMaskApplied(bool value, const std::atomic<bool>& abortFlag);
    void setVirtualPixelCorrectionApplied(bool value, const std::atomic<bool>& abortFlag);

    // Getters: GET, JSON reply.
    std::string version(const std::atomic<bool>& abortFlag) const;
    std::string status(const std::atomic<bool>& abortFlag) const;  // "value" of status/state
    bool isError(const std::atomic<bool>& abortFlag) const;        // "state" is not "normal"
    std::string description(const std::atomic<bool>& abortFlag) const;
    std::string detectorNumber(const std::atomic<bool>& abortFlag) const;
    bool flatfieldCorrectionApplied(const std::atomic<bool>& abortFlag) const;
    bool pixelMaskApplied(const std::atomic<bool>& abortFlag) const;
    // (value, minimum, maximum)
    std::tuple<double, double, double> countTime(const std::atomic<bool>& abortFlag) const;
    std::tuple<double, double, double> frameTime(const std::atomic<bool>& abortFlag) const;
    std::tuple<double, double, double> photonEnergy(const std::atomic<bool>& abortFlag) const;
    std::tuple<double, double, double> thresholdEnergy(const std::atomic<bool>& abortFlag) const;
    std::tuple<int, int, int> nImages(const std::atomic<bool>& abortFlag) const;
    // (value, allowed values)
    std::tuple<std::string, std::set<std::string>> element(const std::atomic<bool>& abortFlag);
    std::tuple<std::string, std::set<std::string>> triggerMode(const std::atomic<bool>& abortFlag) const;

private:
    void _command(const std::string& name, const std::atomic<bool>& abortFlag);
    template <class T>
    void _setParam(const std::string& key, const T& value, const std::atomic<bool>& abortFlag);

    YHttpClient* _client;
};

}  // namespace halvren::imglib
