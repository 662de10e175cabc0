#pragma once
// Client of a detector's file writer (/filewriter/api/<version>/...) and of
// its data files (/data/<name>): mode, file list, download and deletion.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YHttpClient;

class YIMAGE_EXPORT YBrenkFileWriter {
public:
    explicit YBrenkFileWriter(std::string host, int port = 80);
    ~YBrenkFileWriter();
    YBrenkFileWriter(const YBrenkFileWriter&) = delete;
    YBrenkFileWriter& operator=(const YBrenkFileWriter&) = delete;

    std::string host() const;
    int port() const;

    // Longest time a request may go without moving a byte (YHttpClient).
    void setTimeout(double seconds);
    double timeout() const;
    // Longest time one request may take from start to end (YHttpClient),
    // however its bytes trickle in; never shorter than the time-out above.
    void setDeadline(double seconds);
    double deadline() const;

    std::string version(const std::atomic<bool>& abortFlag) const;
    void setEnabled(bool enabled, const std::atomic<bool>& abortFlag);
    bool enabled(const std::atomic<bool>& abortFlag) const;
    std::vector<std::string> listFiles(const std::atomic<bool>& abortFlag) const;

    // GETs /data/<fileName> (the name percent-encoded as one path segment) into
    // targetDir/fileName and returns the announced content length. The target
    // is replaced only by a successful reply. A fileName that is empty, ".",
    // or holds "/", "\", ".." or a NUL byte, and a targetDir with a NUL byte,
    // are refused (YBadParameterException) before anything is sent.
    std::int64_t download(const std::string& fileName, const std::string& targetDir,
                          const std::atomic<bool>& abortFlag) const;
    // DELETEs /data/<fileName> (percent-encoded). The names download refuses
    // are refused here too (YBadParameterException), before anything is sent.
    void remove(const std::string& fileName, const std::atomic<bool>& abortFlag) const;

private:
    std::string _base(const std::atomic<bool>& abortFlag) const;

    YHttpClient* _client;
};

}  // namespace halvren::imglib
