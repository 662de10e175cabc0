// A client of the viewer's remote control over the message queue. Arguments:
// the channel, then steps in order:
//   send:<text>        sends the text as one message (a request)
//   image:<w>:<h>      sends a grey ramp of 32-bit integers, pixel x + y * w
//   list:<n>           sends a drawing list of n lines and one string
//   reply              receives one message and prints it as it came
//   say:<text>         prints the text and a line feed
//   kill-after:<us>    kills this process with SIGKILL that many microseconds
//                      later, whatever step it is in then (0: at once)
//   pause              waits until the process is killed
// Ends with code 1 and "error <text>" on a queue failure.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingString.h>
#include <yimage/YMessageQueue.h>

using halvren::imglib::YDrawingLine;
using halvren::imglib::YDrawingString;
using halvren::imglib::YImage;
using halvren::imglib::YMessageQueue;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    alarm(60);  // never outlive a test that went wrong
    try {
        YMessageQueue queue(argv[1]);
        for (int a = 2; a < argc; ++a) {
            const std::string step = argv[a];
            const auto colon = step.find(':');
            const std::string name = step.substr(0, colon);
            const std::string rest = colon == std::string::npos ? std::string() : step.substr(colon + 1);
            if (name == "send") {
                queue.send(rest);
            } else if (name == "image") {
                const auto second = rest.find(':');
                const int width = std::stoi(rest.substr(0, second));
                const int height = std::stoi(rest.substr(second + 1));
                YImage image(width, height, halvren::datatypes::INT, 4);
                auto* pixels = reinterpret_cast<std::int32_t*>(image.data());
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) pixels[x + y * width] = x + y * width;
                queue.send(image);
            } else if (name == "list") {
                YMessageQueue::DrawingList list;
                for (int i = 0, n = std::stoi(rest); i < n; ++i)
                    list.pushBack(YDrawingLine(0, 10, i, i, 255, 0, 0));
                list.pushBack(YDrawingString(5, 5, "label", 0, 255, 0));
                queue.send(list);
            } else if (name == "reply") {
                std::fputs(queue.receive().c_str(), stdout);
                std::fflush(stdout);
            } else if (name == "say") {
                std::printf("%s\n", rest.c_str());
                std::fflush(stdout);
            } else if (name == "kill-after") {
                const long us = std::stol(rest);
                if (us == 0) ::kill(::getpid(), SIGKILL);
                std::thread([us] {
                    std::this_thread::sleep_for(std::chrono::microseconds(us));
                    ::kill(::getpid(), SIGKILL);
                }).detach();
            } else if (name == "pause") {
                for (;;) ::pause();
            } else {
                std::printf("unknown step %s\n", step.c_str());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    return 0;
}
