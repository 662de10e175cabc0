// The data segments of channels in use cut short over and over, from outside,
// while images go both ways through each (large ones and small ones), between
// this process and a peer process per channel: a copy into or out of a
// segment that meets the cut fails its transfer with a
// YMessageQueueException; no process ends, every image taken is the one
// sent, and once the cutting stops images go both ways again and each
// channel carries one there and back. So too with a SIGBUS handler of
// another library installed after the first transfers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <yimage/YMessageQueue.h>
#include "msq_exchange.h"
#include "msq_support.h"
#include "sigbus_support.h"

using namespace halvren::imglib;

namespace {

struct Channel {
    std::string name;
    YImage image;
    std::unique_ptr<YMessageQueue> queue;
    std::unique_ptr<msqtest::Peer> peer;
    std::unique_ptr<msqtest::Exchange> exchange;
};

// Cuts the object to nothing, to one page or to half its size, in turn.
bool cut(const std::string& object, unsigned turn) {
    const int fd = ::shm_open(("/" + object).c_str(), O_RDWR, 0);
    if (fd < 0) return false;  // removed, and not made anew yet
    struct stat st;
    bool done = false;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const off_t sizes[3] = {0, 4096, st.st_size / 2};
        done = ::ftruncate(fd, std::min(sizes[turn % 3], st.st_size - 1)) == 0;
    }
    ::close(fd);
    return done;
}

// A field "<word> <n>" of a peer's counts.
int countOf(const std::string& counts, const std::string& word) {
    const auto at = counts.find(" " + word + " ");
    return at == std::string::npos ? -1 : std::stoi(counts.substr(at + word.size() + 2));
}

// The run of the tests below; afterFirstTransfers() is called once every
// channel has carried an image each way, before the cutting starts.
void cutWhileImagesGoBothWays(const std::function<void()>& afterFirstTransfers) {
    std::vector<Channel> channels;
    for (const unsigned side : {1024u, 64u, 1024u, 64u}) {
        Channel c;
        c.name = msqtest::freshChannel("cut" + std::to_string(side));
        c.image = msqtest::patternImage(side);
        channels.push_back(std::move(c));
    }
    for (Channel& c : channels) {
        c.queue = std::make_unique<YMessageQueue>(c.name.c_str());
        c.peer = std::make_unique<msqtest::Peer>(c.name);
        ASSERT_EQ(c.peer->line(), "opened");
        c.queue->send("exchange " + std::to_string(c.image.width()));
        c.exchange = std::make_unique<msqtest::Exchange>(*c.queue, c.image);
    }
    // Every channel has carried `n` images each way beyond `from`.
    const auto carried = [&](const std::vector<std::pair<int, int>>& from, int n) {
        return msqtest::waitUntil(
            [&] {
                for (std::size_t i = 0; i < channels.size(); ++i)
                    if (channels[i].exchange->sent < from[i].first + n ||
                        channels[i].exchange->taken < from[i].second + n)
                        return false;
                return true;
            },
            60000);
    };
    const auto counts = [&] {
        std::vector<std::pair<int, int>> now;
        for (const Channel& c : channels) now.emplace_back(c.exchange->sent, c.exchange->taken);
        return now;
    };
    ASSERT_TRUE(carried(std::vector<std::pair<int, int>>(channels.size()), 1));
    afterFirstTransfers();
    // No copy that began before it is under way any more.
    ASSERT_TRUE(carried(counts(), 2));

    std::atomic<bool> stopCutting{false};
    std::atomic<int> cuts{0};
    std::thread cutter([&] {
        for (unsigned turn = 0; !stopCutting; ++turn) {
            for (const Channel& c : channels)
                for (const char* prefix : {"__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"})
                    if (cut(prefix + c.name, turn)) ++cuts;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Until copies of this process have met cuts, and a good many cuts were
    // made.
    const auto cutWhileCopying = [&] {
        int n = 0;
        for (const Channel& c : channels) n += c.exchange->cutWhile;
        return n;
    };
    const bool met = msqtest::waitUntil([&] { return cuts >= 400 && cutWhileCopying() >= 4; }, 60000);
    stopCutting = true;
    cutter.join();
    EXPECT_TRUE(met) << cuts << " cuts, " << cutWhileCopying() << " of them met while copying";

    // Uncut, images go both ways again: a few more sent and taken by this
    // process on every channel (and so none of the images left in the
    // segments was sent before the cutting stopped).
    EXPECT_TRUE(carried(counts(), 3));

    int peersCutWhile = 0;
    for (Channel& c : channels) {
        c.exchange->stop();
        const std::string ours = c.exchange->counts();
        EXPECT_EQ(c.exchange->other, 0) << c.name << ": " << ours;
        EXPECT_EQ(c.exchange->wrong, 0) << c.name << ": " << ours;
        c.queue->send(std::string("stop"));
        const std::string theirs = c.queue->receive(std::chrono::seconds(60));
        ASSERT_EQ(theirs.rfind("done ", 0), 0u) << c.name << ": " << theirs;
        EXPECT_EQ(countOf(theirs, "other"), 0) << c.name << ": " << theirs;
        EXPECT_EQ(countOf(theirs, "wrong"), 0) << c.name << ": " << theirs;
        peersCutWhile += std::max(0, countOf(theirs, "cut"));
    }
    EXPECT_GT(peersCutWhile, 0);

    // And an image there and back.
    for (Channel& c : channels) {
        c.queue->send(std::string("image"));
        c.queue->send(c.image);
        ASSERT_EQ(c.queue->receive(std::chrono::seconds(60)), "image") << c.name;
        YImage back;
        c.queue->receive(back, std::chrono::seconds(60));
        EXPECT_EQ(msqtest::describeImage(back), msqtest::describeImage(c.image)) << c.name;
        c.queue->send(std::string("quit"));
        EXPECT_EQ(c.peer->wait(60000), 0) << c.name;
        c.queue.reset();
        msqtest::removeChannel(c.name);
    }
}

}  // namespace

TEST(MessageQueueCut, ASegmentCutDuringTransfersFailsTheTransferNotTheProcess) {
    cutWhileImagesGoBothWays([] {});
}

// The handler passes a fault on as Python's faulthandler does (the one it
// displaced put back, the signal raised again): in front of the queue's, it
// would end the process at the first cut.
TEST(MessageQueueCut, CutsStayTheQueuesWithAHandlerOfAnotherLibraryInstalledSince) {
    cutWhileImagesGoBothWays([] { sigbustest::installLaterHandler(sigbustest::PassesOn::ByRaising); });
    EXPECT_EQ(sigbustest::laterCalls, 0);
    sigbustest::removeLaterHandler();
}
