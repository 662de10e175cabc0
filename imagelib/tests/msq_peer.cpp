// The other end of the message-queue tests: opens the channel named by its
// argument (as a server, openMainSide, when it reads "server:<name>"), says
// "opened" on standard output, then serves commands that
// arrive as text messages, sending every object it receives straight back
// ("describe" answers a drawing list with texts that tell its records;
// "exchange <side>" keeps both directions busy until "stop").
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <yimage/YDrawingEllipse.h>
#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingPixel.h>
#include <yimage/YDrawingString.h>
#include <yimage/YMessageQueue.h>
#include "msq_exchange.h"
#include "msq_support.h"

using namespace halvren::imglib;

namespace {

std::string number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::string describe(const YDrawingPrimitive& p) {
    static const char* const kinds[] = {"PIXEL", "LINE", "STRING", "ELLIPSE"};
    std::string text = p.type() >= 0 && p.type() <= 3 ? kinds[p.type()] : "UNKNOWN";
    for (int c : {int(p.red()), int(p.green()), int(p.blue()), int(p.alpha())})
        text += " " + std::to_string(c);
    switch (p.type()) {
        case YDrawingPrimitive::PIXEL: {
            const auto& q = static_cast<const YDrawingPixel&>(p);
            return text + " " + number(q.x()) + " " + number(q.y());
        }
        case YDrawingPrimitive::LINE: {
            const auto& q = static_cast<const YDrawingLine&>(p);
            return text + " " + number(q.xBegin()) + " " + number(q.xEnd()) + " " + number(q.yBegin()) + " " +
                   number(q.yEnd());
        }
        case YDrawingPrimitive::ELLIPSE: {
            const auto& q = static_cast<const YDrawingEllipse&>(p);
            return text + " " + number(q.x()) + " " + number(q.y()) + " " + number(q.rx()) + " " +
                   number(q.ry()) + " " + number(q.rotation());
        }
        case YDrawingPrimitive::STRING: {
            const auto& q = static_cast<const YDrawingString&>(p);
            return text + " " + number(q.x()) + " " + number(q.y()) + " |" + q.text();
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    alarm(120);  // never outlive a test that went wrong
    try {
        const std::string name = argv[1];
        YMessageQueue queue;
        if (name.rfind("server:", 0) == 0)
            queue.openMainSide(name.substr(7));
        else
            queue.open(name);
        std::printf("opened\n");
        std::fflush(stdout);
        for (;;) {
            const std::string command = queue.receive();
            if (command == "quit") {
                queue.close();
                return 0;
            }
            if (command == "die") _exit(3);                // ends without closing the channel
            if (command.rfind("noise", 0) == 0) continue;  // filler texts, ignored
            // Endless transfers, until the test kills the process: texts
            // "text <i> " padded with 'x' to a length that depends on i, or
            // the same image over and over, or taking what comes.
            if (command == "send-texts") {
                for (unsigned i = 0;; ++i) {
                    std::string text = "text " + std::to_string(i) + " ";
                    text.resize(text.size() + i * 37 % 4000, 'x');
                    queue.send(text);
                }
            }
            if (command == "send-images") {
                halvren::image::YHeapImage store(static_cast<const unsigned*>(nullptr),
                                                 msqtest::killImageWidth, msqtest::killImageHeight);
                auto* p = reinterpret_cast<unsigned*>(store.data());
                for (unsigned long long i = 0; i < store.size(); ++i) p[i] = msqtest::killImagePixel(i);
                const YImage image(std::move(store));
                for (;;) queue.send(image);
            }
            if (command == "take-texts")
                for (;;) queue.receive();
            if (command == "take-images") {
                for (YImage image;;) queue.receive(image);
            }
            if (command.rfind("exchange ", 0) == 0) {
                // Images of the given side both ways at once until "stop";
                // then it says what came of them and serves on.
                const YImage image = msqtest::patternImage(unsigned(std::stoul(command.substr(9))));
                msqtest::Exchange exchange(queue, image);
                while (queue.receive() != "stop") {
                }
                exchange.stop();
                queue.send("done " + exchange.counts());
                continue;
            }
            if (command == "image-after-go") {
                // Takes one image once "go" has come, and says what it got
                // or why it was refused; the queue stays open either way.
                while (queue.receive() != "go") {
                }
                YImage image;
                try {
                    queue.receive(image);
                    queue.send("got " + msqtest::describeImage(image));
                } catch (const YMessageQueueException& e) {
                    queue.send(std::string("refused ") + e.what());
                }
                continue;
            }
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
            } else if (command == "describe") {
                // One text per record of the received list after "describe <n>":
                // kind, colour and geometry (doubles in full precision); a
                // text record ends with "|" and its stored bytes as they are.
                YMessageQueue::DrawingList list;
                queue.receive(list);
                queue.send("describe " + std::to_string(list.size()));
                for (std::uint32_t i = 0; i < list.size(); ++i) queue.send(describe(list[i]));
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
