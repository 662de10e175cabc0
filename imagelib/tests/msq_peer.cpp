// The other end of the message-queue tests: opens the channel named by its
// argument, says "opened" on standard output, then serves commands that
// arrive as text messages, sending every object it receives straight back.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "YMessageQueue.h"

using namespace halvren::imglib;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    alarm(120);  // never outlive a test that went wrong
    try {
        YMessageQueue queue(argv[1]);
        std::printf("opened\n");
        std::fflush(stdout);
        for (;;) {
            const std::string command = queue.receive();
            if (command == "quit") {
                queue.close();
                return 0;
            }
            if (command == "die") _exit(3);  // ends without closing the channel
            if (command == "image") {
                YImage image;
                queue.receive(image);
                queue.send(std::string("image"));
                queue.send(image);
            } else if (command == "drawing") {
                YMessageQueue::DrawingList list;
                queue.receive(list);
                queue.send(std::string("drawing"));
                queue.send(list);
            } else if (command == "pixels") {
                YMessageQueue::PixelList pixels;
                queue.receive(pixels);
                queue.send(std::string("pixels"));
                queue.send(pixels);
            } else {
                queue.send(command);  // any other text comes back unchanged
            }
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        std::fflush(stdout);
        return 1;
    }
}
