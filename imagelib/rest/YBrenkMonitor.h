#pragma once
// Client of a detector's monitor interface: mode, buffer size, clear, and the
// live images as TIFF. Every call first asks for the interface version
// (/monitor/api/version/) and builds its path from the answer.

#include <atomic>
#include <string>
#include <tuple>

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YHttpClient;

class YIMAGE_EXPORT YBrenkMonitor {
public:
    using Image = YImage;

    explicit YBrenkMonitor(std::string host, int port = 80);
    ~YBrenkMonitor();
    YBrenkMonitor(const YBrenkMonitor&) = delete;
    YBrenkMonitor& operator=(const YBrenkMonitor&) = delete;

    std::string host() const;
    int port() const;

    // Longest time a request may go without moving a byte (YHttpClient); an
    // image request may take its own wait on top of it.
    void setTimeout(double seconds);
    double timeout() const;
    // Longest time one request may take from start to end (YHttpClient),
    // however its bytes trickle in; never shorter than the time-out above.
    void setDeadline(double seconds);
    double deadline() const;

    std::string version(const std::atomic<bool>& abortFlag) const;
    void setEnabled(bool enabled, const std::atomic<bool>& abortFlag);
    bool enabled(const std::atomic<bool>& abortFlag) const;
    void setBufferSize(int size, const std::atomic<bool>& abortFlag);
    int bufferSize(const std::atomic<bool>& abortFlag) const;
    // Empties the detector's image buffer; the next image received starts a
    // new series (see monitorAll).
    void clear(const std::atomic<bool>& abortFlag);

    // The latest image ("monitor") or the next one in acquisition order
    // ("next"), waiting up to timeout milliseconds on the detector; no image
    // in that time is status 408, YTimeoutException. The tuple holds the image,
    // its series number and its frame number: the detector's TIFF carries
    // neither, so this object numbers what it receives: one series number of
    // its own (unique in the process, from 1), frame numbers 0, 1, 2, ... in
    // the order of receipt, restarted with a new series number by clear().
    std::tuple<Image, int, int> monitorAll(int timeout, const std::atomic<bool>& abortFlag);
    Image monitor(int timeout, const std::atomic<bool>& abortFlag);
    std::tuple<Image, int, int> nextAll(int timeout, const std::atomic<bool>& abortFlag);
    Image next(int timeout, const std::atomic<bool>& abortFlag);

private:
    std::string _base(const std::atomic<bool>& abortFlag) const;
    std::tuple<Image, int, int> _image(const std::string& kind, int timeout,
                                       const std::atomic<bool>& abortFlag);
    void _newSeries();

    YHttpClient* _client;
    int _seriesId;
    int _nextFrameId;
};

}  // namespace halvren::imglib
