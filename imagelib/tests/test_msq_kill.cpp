// A peer killed (SIGKILL) at a random point of endless transfers, round after
// round on one channel: the next peer and this side go on using the channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include <yimage/YMessageQueue.h>
#include "msq_support.h"

using namespace halvren::imglib;
using namespace std::chrono_literals;

namespace {

struct KillCase {
    const char* mode;  // the peer's endless mode
    bool peerSends;
    bool images;
    int maxDelayUs;  // the kill comes at a random point within this time
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A text the peer sent must be whole: "text <i> " and i * 37 % 4000 'x'.
void expectWholeText(const std::string& text) {
    unsigned i = 0;
    int used = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "text %u %n", &i, &used), 1) << text.substr(0, 40);
    ASSERT_EQ(text.size(), std::size_t(used) + i * 37 % 4000) << "text " << i;
    EXPECT_EQ(text.find_first_not_of('x', std::size_t(used)), std::string::npos) << "text " << i;
}

void expectWholeImage(const YImage& image) {
    ASSERT_EQ(image.width(), int(msqtest::killImageWidth));
    ASSERT_EQ(image.height(), int(msqtest::killImageHeight));
    const auto* p = reinterpret_cast<const unsigned*>(image.cdata());
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < image.size(); ++i) wrong += p[i] != msqtest::killImagePixel(i);
    EXPECT_EQ(wrong, 0u);
}

// One transfer from this side in the case's direction.
// Images received while the peer is being killed are only checked for
// their size, so that the peer spends most of its time building the next.
void transfer(YMessageQueue& queue, const KillCase& c, const YImage& image, unsigned n, bool checkPixels) {
    if (c.peerSends && c.images) {
        YImage received;
        queue.receive(received);
        if (checkPixels) {
            expectWholeImage(received);
        } else {
            EXPECT_EQ(received.size(), std::uint64_t(msqtest::killImageWidth) * msqtest::killImageHeight);
        }
    } else if (c.peerSends) {
        expectWholeText(queue.receive());
    } else if (c.images) {
        queue.send(image);
    } else {
        queue.send("noise " + std::string(n * 53 % 4000, 'n'));
    }
}

YImage killImage() {
    halvren::image::YHeapImage store(static_cast<const unsigned*>(nullptr), msqtest::killImageWidth,
                                     msqtest::killImageHeight);
    auto* p = reinterpret_cast<unsigned*>(store.data());
    for (std::uint64_t i = 0; i < store.size(); ++i) p[i] = msqtest::killImagePixel(i);
    return YImage(std::move(store));
}

}  // namespace

TEST(MessageQueueKill, APeerKilledAtAnyPointNeverWedgesTheChannel) {
    alarm(120);  // a wedged channel fails the test instead of hanging the run
    const KillCase cases[] = {
        {"send-texts", true, false, 400},
        {"take-texts", false, false, 400},
        {"send-images", true, true, 6000},
        {"take-images", false, true, 6000},
    };
    const YImage image = killImage();
    std::mt19937 random(std::random_device{}());
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string channel = msqtest::freshChannel(std::string("kill_") + c.mode);
        YMessageQueue queue(channel.c_str());
        int rounds = 0, dropped = 0;
        // Images: until a kill has hit the peer building one (its receiver
        // is then told), within a bound.
        const bool hitWanted = c.peerSends && c.images;
        const auto end = std::chrono::steady_clock::now() + 6s;
        while (rounds < 5 || (hitWanted && dropped == 0 && std::chrono::steady_clock::now() < end)) {
            ++rounds;
            msqtest::Peer peer(channel);
            ASSERT_EQ(peer.line(), "opened");
            try {
                queue.send(std::string(c.mode));
            } catch (const YPeerGoneException&) {
                // This side last dealt with the peer killed in the round
                // before: told once, after which the next peer is served.
                queue.send(std::string(c.mode));
            }
            // The kill of the round before left the channel usable.
            for (unsigned n = 0; n < 2; ++n)
                ASSERT_NO_THROW(transfer(queue, c, image, n, true)) << "round " << rounds;
            if (::testing::Test::HasFatalFailure()) return;

            std::atomic<bool> done{false};
            const int delayUs = std::uniform_int_distribution<int>(0, c.maxDelayUs)(random);
            std::thread killer([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                peer.kill();
                // A transfer waiting for the dead peer is ended from here.
                while (!done) {
                    queue.interruptWaits();
                    std::this_thread::sleep_for(2ms);
                }
            });
            for (unsigned n = 2;; ++n) {
                try {
                    transfer(queue, c, image, n, false);
                } catch (const YMessageQueueException& e) {
                    // Ended from the killer, or by the channel seeing the
                    // peer gone.
                    if (contains(e.what(), "interrupted") || contains(e.what(), "is gone.")) break;
                    if (contains(e.what(), "died")) {
                        ++dropped;
                        continue;
                    }
                    ADD_FAILURE() << "round " << rounds << ": " << e.what();
                    break;
                }
            }
            done = true;
            killer.join();
            if (::testing::Test::HasFailure()) return;
        }
        std::printf("%s: %d kill rounds survived, %d half-done transfers dropped\n", c.mode, rounds, dropped);
        // On a loaded machine the bound may pass before a kill lands inside an
        // image: the rounds run still had to survive, which is the point.
        if (hitWanted && dropped == 0)
            std::printf("%s: no kill hit an image in progress within the bound\n", c.mode);
        queue.close();
        msqtest::removeChannel(channel);
    }
    alarm(0);
}
