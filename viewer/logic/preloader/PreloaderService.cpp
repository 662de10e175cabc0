/*
 * Requests are handled one at a time in run(): a message is received, unpacked, answered from the
 * cache if it is a GET, and its key is then passed to the Preloader. The two pack and two unpack
 * functions hold the byte layout of both directions, so each pair must change together. The cache
 * and the Preloader are locals of run() and last only as long as it serves. Failures are sorted by
 * reach: a malformed request is dropped, a failed answer is reported, and a broken channel ends
 * the loop.
 */
#include "preloader/PreloaderService.h"

#include <exception>
#include <iostream>

#include <halvren/YException.h>

#include "preloader/Preloader.h"

using halvren::imglib::YImage;

namespace ostrel {

namespace {

// Shifts make the layout independent of the machine's byte order: 0x00000102 is appended as 02 01
// 00 00. wordAt has to stay the exact inverse.
void putWord(std::string& bytes, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(char((word >> shift) & 0xff));
}

// Needs four bytes from offset on, which unpack has checked. The cast to an unsigned byte matters:
// a negative char would be sign-extended and set all the higher bits of the word.
std::uint32_t wordAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t word = 0;
    for (int k = 3; k >= 0; --k) word = word << 8 | std::uint8_t(bytes[offset + std::size_t(k)]);
    return word;
}

}  // namespace

PreloaderService::PreloaderService(const std::string& id) : _queue(id.c_str()) {}

PreloaderService::~PreloaderService() = default;

std::string PreloaderService::pack(Method method, std::uint32_t index, const std::string& path) {
    std::string bytes;
    bytes.reserve(REQUEST_HEADER_BYTES + path.size());
    putWord(bytes, std::uint32_t(method));
    putWord(bytes, index);
    bytes += path;
    return bytes;
}

std::string PreloaderService::pack(bool found) { return std::string(1, found ? '\1' : '\0'); }

void PreloaderService::unpack(const std::string& bytes, Method& method, std::uint32_t& index,
                              std::string& path) {
    // Tested before any out argument is written and before wordAt indexes the string.
    if (bytes.size() < REQUEST_HEADER_BYTES)
        throw halvren::YBadParameterException("Preloader request of " + std::to_string(bytes.size()) +
                                              " bytes, of at least 8");
    // Any 32-bit value passes here; run() discards the numbers that are neither GET nor PUT.
    method = Method(std::int32_t(wordAt(bytes, 0)));
    index = wordAt(bytes, 4);
    path.assign(bytes, REQUEST_HEADER_BYTES);
}

void PreloaderService::unpack(const std::string& bytes, bool& found) {
    if (bytes.empty()) throw halvren::YBadParameterException("Empty preloader reply");
    found = bytes[0] != 0;
}

void PreloaderService::run() {
    PreloaderCache cache;
    // Declared after the cache so that it is destroyed first.
    Preloader preloader(cache);
    bool peerGone = false;
    for (;;) {
        // A failure of the channel itself ends the service; a client that
        // has gone only ends its own requests. The other end gone twice in a
        // row is the main side of the channel: nobody can come any more.
        std::string request;
        try {
            request = _queue.receive();
            // Any received message clears the mark, so two departures with a request between them
            // do not end the service.
            peerGone = false;
        } catch (const halvren::imglib::YPeerGoneException&) {
            if (peerGone) throw;
            peerGone = true;
            continue;
        }
        Method method = GET;
        std::uint32_t index = 0;
        std::string path;
        try {
            unpack(request, method, index, path);
        } catch (const std::exception& e) {
            std::cerr << "Preloader: dropped a request: " << e.what() << std::endl;
            continue;
        }
        // An unknown method gets no reply and does not move the read-ahead.
        if (method != GET && method != PUT) continue;
        const PreloaderKey key(path, index);
        std::cout << "Preloader: " << (method == GET ? "GET, " : "PUT, ") << path << ", " << index
                  << std::endl;
        if (method == GET) {
            // The answer is 1 only with the image in hand; any failure on the
            // way is reported and serving goes on.
            try {
                YImage image;
                bool found = false;
                // An inner try of its own, so that a miss or a cache failure still reaches the
                // send below and the waiting client gets its 0.
                try {
                    image = cache[key];
                    found = true;
                } catch (const halvren::YOutOfRangeException&) {
                    std::cout << "Preloader: Cache Fault" << std::endl;
                } catch (const std::exception& e) {
                    std::cerr << "Preloader: cannot take " << path << ":" << index
                              << " from the cache: " << e.what() << std::endl;
                }
                _queue.send(pack(found));
                if (found) _queue.send(image);
            } catch (const halvren::imglib::YPeerGoneException&) {
                // Nobody is left to answer.
            } catch (const std::exception& e) {
                std::cerr << "Preloader: answering GET, " << path << ", " << index << " failed: " << e.what()
                          << std::endl;
            }
        }
        // Reached by a PUT and by a GET, whether that was a hit, a miss or a failed answer.
        preloader.run(key);
    }
}

}  // namespace ostrel
