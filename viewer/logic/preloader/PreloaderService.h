#pragma once
// The preloader's server: answers the requests of its channel from the
// read-ahead cache and moves the read-ahead after each request.
//
// A request is one text message: the method (32-bit, little-endian), the
// image index (unsigned 32-bit, little-endian), then the path bytes, without
// terminator (at most 4088 of them). A GET is answered by one byte, 1 or 0;
// after a 1 the image follows as one image transfer of the channel. A PUT
// gets no answer.

#include <cstdint>
#include <string>

#include <yimage/YMessageQueue.h>

#include "preloader/PreloaderCache.h"

namespace ostrel {

class PreloaderService {
public:
    enum Method : std::int32_t { GET = 0, PUT = 1 };

    // The shortest request: method and index.
    static constexpr std::size_t REQUEST_HEADER_BYTES = 8;

    // Opens the channel of that id.
    explicit PreloaderService(const std::string& id);
    ~PreloaderService();
    PreloaderService(const PreloaderService&) = delete;
    PreloaderService& operator=(const PreloaderService&) = delete;

    // Serves the channel; returns only by an exception of the channel's
    // receive (the channel closed or broken). A request that cannot be
    // answered is reported on standard error and serving goes on.
    void run();
    // Closes the channel (from any thread): run() ends with its exception.
    void close() { _queue.close(); }

    // The request bytes.
    static std::string pack(Method method, std::uint32_t index, const std::string& path);
    // The reply byte.
    static std::string pack(bool found);
    // A request of fewer than 8 bytes throws YBadParameterException; the out
    // arguments are then unchanged.
    static void unpack(const std::string& bytes, Method& method, std::uint32_t& index, std::string& path);
    // An empty reply throws YBadParameterException.
    static void unpack(const std::string& bytes, bool& found);

private:
    halvren::imglib::YMessageQueue _queue;
};

}  // namespace ostrel
