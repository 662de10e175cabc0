// A client of the preloader channel speaking the byte protocol. Arguments:
// the channel, then steps, each printing one line on standard output:
//   get:<index>:<path>      GET; "reply 0", or "reply 1 <w> <h> <bits> <hash>"
//   put:<index>:<path>      PUT; "sent"
//   method:<m>:<index>:<path>   a request with any method value; "sent"
//   raw:<hex bytes>         the bytes as one message; "sent"
//   take-reply              receives one reply byte; "left <byte>"
//   take-image              receives one image; "left image <w> <h> <bits> <hash>"
//   die-after-reply:<index>:<path>   GET, prints the reply byte, ends at once
//                           (code 3) without taking what follows
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <yimage/YMessageQueue.h>

#include "preloader/PreloaderService.h"

using halvren::imglib::YImage;
using halvren::imglib::YMessageQueue;
using ostrel::PreloaderService;

namespace {

std::uint64_t hashOf(const YImage& image) {
    const auto* p = reinterpret_cast<const unsigned char*>(image.cdata());
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint64_t i = 0, n = image.size() * image.dataSize(); i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string describe(const YImage& image) {
    return std::to_string(image.width()) + " " + std::to_string(image.height()) + " " +
           std::to_string(image.dataSize() * 8) + " " + std::to_string(hashOf(image));
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// "<index>:<path>" after the step's name.
void indexAndPath(const std::string& rest, std::uint32_t& index, std::string& path) {
    const auto colon = rest.find(':');
    index = std::uint32_t(std::stoul(rest.substr(0, colon)));
    path = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    alarm(120);
    try {
        YMessageQueue queue(argv[1]);
        for (int a = 2; a < argc; ++a) {
            const std::string step = argv[a];
            const auto colon = step.find(':');
            const std::string name = step.substr(0, colon);
            const std::string rest = colon == std::string::npos ? std::string() : step.substr(colon + 1);
            std::uint32_t index = 0;
            std::string path;
            if (name == "get" || name == "die-after-reply") {
                indexAndPath(rest, index, path);
                queue.send(PreloaderService::pack(PreloaderService::GET, index, path));
                bool found = false;
                PreloaderService::unpack(queue.receive(), found);
                if (name == "die-after-reply") {
                    say(std::string("reply ") + (found ? "1" : "0"));
                    _exit(3);
                }
                if (!found) {
                    say("reply 0");
                    continue;
                }
                YImage image;
                queue.receive(image);
                say("reply 1 " + describe(image));
            } else if (name == "put") {
                indexAndPath(rest, index, path);
                queue.send(PreloaderService::pack(PreloaderService::PUT, index, path));
                say("sent");
            } else if (name == "method") {
                const auto second = rest.find(':');
                const auto method = PreloaderService::Method(std::stol(rest.substr(0, second)));
                indexAndPath(rest.substr(second + 1), index, path);
                queue.send(PreloaderService::pack(method, index, path));
                say("sent");
            } else if (name == "raw") {
                std::string bytes;
                for (std::size_t k = 0; k + 1 < rest.size(); k += 2)
                    bytes.push_back(char(std::stoi(rest.substr(k, 2), nullptr, 16)));
                queue.send(bytes);
                say("sent");
            } else if (name == "take-reply") {
                const std::string reply = queue.receive();
                say("left " + (reply.empty() ? std::string("nothing") : std::to_string(int(reply[0]))));
            } else if (name == "take-image") {
                YImage image;
                queue.receive(image);
                say("left image " + describe(image));
            } else {
                say("unknown step " + step);
                return 2;
            }
        }
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
        return 1;
    }
    return 0;
}
