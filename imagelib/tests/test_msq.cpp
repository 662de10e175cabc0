#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/optional/optional_io.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include <halvren/YShmNameGuard.h>
#include <halvren/YTempDirectory.h>
#include <yimage/YDrawingEllipse.h>
#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingPixel.h>
#include <yimage/YDrawingString.h>
#include <yimage/YMessageQueue.h>
#include <yimage/YShmYImage.h>
#include "YMessageQueue_p.h"
#include "image_test_util.h"
#include "msq_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using namespace halvren::imglib;
using testutil::messageOf;
using testutil::row;
namespace bip = boost::interprocess;

namespace {

std::string lockDirectoryForTest() { return halvren::lockDirectory(); }

class MessageQueue : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(300);  // a transfer that hangs fails the test instead of the whole run
        channel = msqtest::freshChannel(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        msqtest::removeChannel(channel);
        alarm(0);
    }
    std::string channel;
};

template <class T>
YImage sample(unsigned w, unsigned h, unsigned seed) {
    using S = YStorage<T>;
    image::YHeapImage store(static_cast<const T*>(nullptr), w, h);
    S* p = reinterpret_cast<S*>(store.data());
    for (std::uint64_t i = 0; i < store.size(); ++i) {
        if constexpr (std::is_same_v<T, bool>) {
            p[i] = (i + seed) % 3 == 0;
        } else {
            p[i] = static_cast<S>((i * 2654435761u + seed) % 1000003) -
                   static_cast<S>(std::is_signed_v<S> ? 500 : 0);
        }
    }
    YImage img(std::move(store));
    auto& od = img.optionalData();
    od.set_count_time(0.25f);
    od.set_description(std::string("sample"));
    od.set_mode_register(-1);
    od.setImageDescription(std::string("image\0with zero", 15));
    od.setRawHeader(std::string("# Pixel_size 75e-6 m x 75e-6 m"));
    od.set_rotation_angle(1.5f);
    od.setNeXusIndex(int(seed));
    od.set_pixel_mask(YImage(img, static_cast<unsigned>(seed)));
    YImage::OptionalData::Module module(YRect(0, 0, int(w), int(h)), {YRect(0, 0, int(w), int(h))}, 0);
    module.setVrf(-0.5);
    od.set_modules(YImage::OptionalData::ModuleList{module});
    return img;
}

void expectSameImage(const YImage& a, const YImage& b) {
    ASSERT_EQ(a.type(), b.type());
    ASSERT_EQ(a.typeBits(), b.typeBits());
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.cdata(), b.cdata(), a.size() * a.dataSize()), 0);
    const auto& x = a.optionalData();
    const auto& y = b.optionalData();
    EXPECT_EQ(x.count_time(), y.count_time());
    EXPECT_EQ(x.description(), y.description());
    EXPECT_EQ(x.mode_register(), y.mode_register());
    EXPECT_EQ(x.imageDescription(), y.imageDescription());
    EXPECT_EQ(x.rawHeader(), y.rawHeader());
    EXPECT_EQ(x.rotation_angle(), y.rotation_angle());
    EXPECT_EQ(x.neXusIndex(), y.neXusIndex());
    EXPECT_EQ(x.neXus().size(), y.neXus().size());
    const auto mx = x.pixel_mask(), my = y.pixel_mask();
    ASSERT_EQ(bool(mx), bool(my));
    if (mx) {
        EXPECT_EQ(std::memcmp(mx->cdata(), my->cdata(), mx->size() * 4), 0);
    }
    const auto modx = x.modules(), mody = y.modules();
    ASSERT_EQ(bool(modx), bool(mody));
    if (modx) {
        ASSERT_EQ(modx->size(), mody->size());
        EXPECT_TRUE((*modx)[0] == (*mody)[0]);
    }
}

YMessageQueue::DrawingList sampleDrawing() {
    YMessageQueue::DrawingList list;
    list.pushBack(YDrawingPixel(1.5, 2.5, 255, 0, 0));
    list.pushBack(YDrawingLine(0, 10, 0, 20, 0, 255, 0, 128));
    list.pushBack(YDrawingString(5, 6, "peak 1", 0, 0, 255));
    list.pushBack(YDrawingEllipse(50, 60, 7, 3, 0.25, 9, 9, 9));
    for (int i = 0; i < 40; ++i)
        list.pushBack(YDrawingString(i, -i, std::string(i * 7 % 300, 'a' + i % 26), 1, 2, 3));
    return list;
}

void expectSameDrawing(const YMessageQueue::DrawingList& a, const YMessageQueue::DrawingList& b) {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.memsize(), b.memsize());
    for (std::uint32_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a._offset(i), b._offset(i));
        const std::uint32_t bytes = YDrawingPrimitive::recordSize(a[i].type());
        if (a[i].type() == YDrawingPrimitive::STRING) {
            EXPECT_EQ(static_cast<const YDrawingString&>(a[i]).text(),
                      static_cast<const YDrawingString&>(b[i]).text());
            EXPECT_EQ(std::memcmp(&a[i], &b[i], 28), 0);
        } else {
            EXPECT_EQ(std::memcmp(&a[i], &b[i], bytes), 0) << i;
        }
    }
}

template <class T>
struct Tag {
    using type = T;
};
template <class F>
void forEachType(F&& f) {
    [&]<class... Ts>(YTypeList<Ts...>) { (f(Tag<Ts>()), ...); }(AllElementTypes{});
}

}  // namespace

// ---- two processes ----

TEST_F(MessageQueue, TextBothWaysBetweenTwoProcesses) {
    YMessageQueue queue(channel.c_str());  // main: opened first
    msqtest::Peer peer(channel);
    ASSERT_EQ(peer.line(), "opened");
    const std::string texts[] = {"hello", std::string(4096, 'x'), std::string("a\0b", 3), "", "last"};
    for (const auto& t : texts) queue.send(t);
    for (const auto& t : texts) EXPECT_EQ(queue.receive(), t);  // in order, byte for byte
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { queue.send(std::string(4097, 'x')); }),
              "Maximum message length exceeded (4096 characters)");
    queue.send(std::string("quit"));
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(MessageQueue, ImagesOfEveryPixelTypeBetweenTwoProcesses) {
    msqtest::Peer peer(channel);  // the peer is main, this side sub
    ASSERT_EQ(peer.line(), "opened");
    YMessageQueue queue(channel.c_str());
    unsigned seed = 1;
    forEachType([&](auto tag) {
        using T = typename decltype(tag)::type;
        const YImage sent = sample<T>(37, 23, seed++);
        queue.send(std::string("image"));
        queue.send(sent);
        ASSERT_EQ(queue.receive(), "image");
        YImage back = row<int>({1, 2, 3});
        queue.receive(back);
        SCOPED_TRACE(typeid(T).name());
        expectSameImage(sent, back);
    });
    // Larger than the data segment made for the images before: the segment
    // is made anew, larger, and the image arrives whole.
    const YImage big = sample<unsigned>(1500, 1100, 77);
    queue.send(std::string("image"));
    queue.send(big);
    ASSERT_EQ(queue.receive(), "image");
    YImage back;
    queue.receive(back);
    expectSameImage(big, back);
    // An empty image crosses too.
    queue.send(std::string("image"));
    queue.send(YImage(0, 0, FLOAT, 8));
    ASSERT_EQ(queue.receive(), "image");
    queue.receive(back);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(back.typeBits(), 64u);
    queue.send(std::string("quit"));
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(MessageQueue, DrawingAndPixelListsBetweenTwoProcesses) {
    YMessageQueue queue(channel.c_str());
    msqtest::Peer peer(channel);
    ASSERT_EQ(peer.line(), "opened");
    const auto drawing = sampleDrawing();
    queue.send(std::string("drawing"));
    queue.send(drawing);
    ASSERT_EQ(queue.receive(), "drawing");
    YMessageQueue::DrawingList back;
    back.pushBack(YDrawingPixel(0, 0, 0, 0, 0));
    queue.receive(back);
    expectSameDrawing(drawing, back);

    YMessageQueue::PixelList pixels;
    for (int i = 0; i < 1000; ++i) pixels.pushBack(YPixel{i, -i, i * 0.5});
    queue.send(std::string("pixels"));
    queue.send(pixels);
    ASSERT_EQ(queue.receive(), "pixels");
    YMessageQueue::PixelList received;
    for (int i = 0; i < 5000; ++i) received.pushBack(YPixel{7, 7, 7});
    queue.receive(received);  // replaces the content entirely
    ASSERT_EQ(received.size(), 1000u);
    EXPECT_EQ(std::memcmp(received.data(), pixels.data(), 16000), 0);
    queue.send(std::string("quit"));
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(MessageQueue, ReopenedAfterTheOtherEndDied) {
    {
        msqtest::Peer first(channel);  // main
        ASSERT_EQ(first.line(), "opened");
        YMessageQueue queue(channel.c_str());
        queue.send(std::string("ping"));
        EXPECT_EQ(queue.receive(), "ping");
        queue.send(std::string("die"));  // the main side ends without closing
        EXPECT_EQ(first.wait(), 3);
    }
    // The next to open becomes main and starts with fresh objects.
    YMessageQueue queue(channel.c_str());
    msqtest::Peer second(channel);
    ASSERT_EQ(second.line(), "opened");
    queue.send(std::string("after"));
    EXPECT_EQ(queue.receive(), "after");
    const YImage img = sample<float>(16, 16, 5);
    queue.send(std::string("image"));
    queue.send(img);
    ASSERT_EQ(queue.receive(), "image");
    YImage back;
    queue.receive(back);
    expectSameImage(img, back);
    queue.send(std::string("quit"));
    EXPECT_EQ(second.wait(), 0);
}

// A server killed (a daemon's channel): a client that opens the channel
// before the next server has replaced it is told at once that the other end
// is gone, and leaves it, also to removeUnusedChannels(kept); the next
// server serves it.
TEST_F(MessageQueue, AKilledServersChannelWaitsForTheNextServer) {
    {
        msqtest::Peer server("server:" + channel);
        ASSERT_EQ(server.line(), "opened");
        {
            YMessageQueue client(channel.c_str());
            client.send(std::string("ping"));
            EXPECT_EQ(client.receive(), "ping");
        }
        const std::string gone = "YMessageQueue " + channel + ": the other end (process " +
                                 std::to_string(server.pid()) + ") is gone.";
        server.kill();
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(messageOf<YPeerGoneException>([&] { YMessageQueue late(channel.c_str()); }), gone);
        const std::vector<std::string> removed = YMessageQueue::removeUnusedChannels(channel);
        EXPECT_EQ(std::find(removed.begin(), removed.end(), channel), removed.end());
        EXPECT_EQ(::access(("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel).c_str(), F_OK), 0);
    }
    msqtest::Peer next("server:" + channel);
    ASSERT_EQ(next.line(), "opened");
    YMessageQueue client(channel.c_str());
    client.send(std::string("after"));
    EXPECT_EQ(client.receive(), "after");
    client.send(std::string("quit"));
    EXPECT_EQ(next.wait(), 0);
}

// A client that opens the channel before its server (a script that starts
// the daemon after it): the server takes the channel over and answers what
// the client sent before it came, texts in order and an image; a second
// server is refused. A killed server is replaced by the next one, which the
// client reaches once it has opened anew.
TEST_F(MessageQueue, AServerTakesOverTheChannelOfAClientThatOpenedFirst) {
    YMessageQueue client(channel.c_str());
    const YImage image = sample<std::uint16_t>(24, 8, 3);
    for (const char* text : {"first", "second", "third"}) client.send(std::string(text));
    client.send(std::string("image"));
    client.send(image);

    auto server = std::make_unique<msqtest::Peer>("server:" + channel);
    ASSERT_EQ(server->line(), "opened");
    for (const char* text : {"first", "second", "third", "image"}) EXPECT_EQ(client.receive(), text);
    YImage back;
    client.receive(back);
    expectSameImage(image, back);
    {
        msqtest::Peer second("server:" + channel);
        EXPECT_EQ(second.line(), "error YMessageQueue " + channel + " is served already by process " +
                                     std::to_string(server->pid()) + ".");
        EXPECT_EQ(second.wait(), 1);
    }
    client.send(std::string("still"));
    EXPECT_EQ(client.receive(), "still");

    const std::string gone = "YMessageQueue " + channel + ": the other end (process " +
                             std::to_string(server->pid()) + ") is gone.";
    server->kill();
    EXPECT_EQ(messageOf<YPeerGoneException>([&] { (void)client.receive(); }), gone);
    server = std::make_unique<msqtest::Peer>("server:" + channel);
    ASSERT_EQ(server->line(), "opened");
    client.open(channel);
    client.send(std::string("again"));
    EXPECT_EQ(client.receive(), "again");
    client.send(std::string("quit"));
    EXPECT_EQ(server->wait(), 0);
}

// A channel taken over stays its server's once the client that made it has
// closed it: its lock files too, so that the next client is served. The
// server's ending removes it all, whether it quits or is killed (then the
// next removeUnusedChannels()).
TEST_F(MessageQueue, ATakenOverChannelIsRemovedAtEveryEndingOfItsServer) {
    const std::string admin = "/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel;
    const std::string lockFile = lockDirectoryForTest() + "/__HALVREN_OSTREL_FLK_MAIN_" + channel;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the server is killed" : "the server quits");
        auto first = std::make_unique<YMessageQueue>(channel.c_str());
        first->send(std::string("hello"));
        msqtest::Peer server("server:" + channel);
        ASSERT_EQ(server.line(), "opened");
        EXPECT_EQ(first->receive(), "hello");
        first.reset();
        EXPECT_EQ(::access(admin.c_str(), F_OK), 0);
        EXPECT_EQ(::access(lockFile.c_str(), F_OK), 0);

        YMessageQueue next(channel.c_str());
        next.send(std::string("next"));
        EXPECT_EQ(next.receive(), "next");
        if (killed) {
            next.close();
            server.kill();
            const std::vector<std::string> removed = YMessageQueue::removeUnusedChannels();
            EXPECT_NE(std::find(removed.begin(), removed.end(), channel), removed.end());
        } else {
            next.send(std::string("quit"));
            next.close();
            EXPECT_EQ(server.wait(), 0);
        }
        EXPECT_NE(::access(admin.c_str(), F_OK), 0);
        EXPECT_NE(::access(lockFile.c_str(), F_OK), 0);
    }
}

// The peer killed while this side waits for it, as the main side (opened
// first) and as the client: the wait ends with YPeerGoneException, and so
// does a send to it; the channel then takes the next client.
TEST_F(MessageQueue, AWaitEndsWhenTheOtherEndIsKilled) {
    for (const bool peerIsMain : {false, true}) {
        SCOPED_TRACE(peerIsMain ? "peer is the main side" : "peer is the client");
        const std::string name = msqtest::freshChannel(peerIsMain ? "gone_main" : "gone_client");
        {
            std::unique_ptr<msqtest::Peer> peer;
            std::unique_ptr<YMessageQueue> queue;
            if (peerIsMain) {
                peer = std::make_unique<msqtest::Peer>(name);
                ASSERT_EQ(peer->line(), "opened");
                queue = std::make_unique<YMessageQueue>(name.c_str());
            } else {
                queue = std::make_unique<YMessageQueue>(name.c_str());
                peer = std::make_unique<msqtest::Peer>(name);
                ASSERT_EQ(peer->line(), "opened");
            }
            queue->send(std::string("ping"));
            ASSERT_EQ(queue->receive(), "ping");
            const std::string gone = "YMessageQueue " + name + ": the other end (process " +
                                     std::to_string(peer->pid()) + ") is gone.";
            peer->kill();
            EXPECT_EQ(messageOf<YPeerGoneException>([&] { (void)queue->receive(); }), gone);
            YImage image;
            if (peerIsMain) {
                EXPECT_EQ(messageOf<YPeerGoneException>([&] { queue->send(std::string("x")); }), gone);
                EXPECT_EQ(messageOf<YPeerGoneException>([&] { queue->receive(image); }), gone);
            } else {
                // The main side waits for the next client.
                msqtest::Peer next(name);
                ASSERT_EQ(next.line(), "opened");
                queue->send(std::string("image"));
                queue->send(sample<float>(8, 4, 1));
                ASSERT_EQ(queue->receive(), "image");
                queue->receive(image);
                expectSameImage(sample<float>(8, 4, 1), image);
                queue->send(std::string("quit"));
                EXPECT_EQ(next.wait(), 0);
            }
        }
        msqtest::removeChannel(name);
    }
}

// A channel serves one client at a time: another is refused while the first
// lives, accepted once it is gone, and what the main side sent to the first
// never reaches it.
TEST_F(MessageQueue, OneClientAtATime) {
    YMessageQueue queue(channel.c_str());
    msqtest::Peer first(channel);
    ASSERT_EQ(first.line(), "opened");
    queue.send(std::string("ping"));
    ASSERT_EQ(queue.receive(), "ping");
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { YMessageQueue second(channel.c_str()); }),
              "YMessageQueue " + channel + " already has a client (process " + std::to_string(first.pid()) +
                  "); a channel serves one client at a time.");
    // Sent to the first client, which dies before taking it (it waits for
    // images then).
    queue.send(std::string("take-images"));
    queue.send(std::string("for the first"));
    first.kill();
    YMessageQueue second(channel.c_str());
    EXPECT_THROW((void)second.receive(std::chrono::milliseconds(50)), YTimeoutException);
    second.send(std::string("hello"));
    EXPECT_EQ(queue.receive(), "hello");
    queue.send(std::string("back"));
    EXPECT_EQ(second.receive(), "back");
}

// The receives with a time-out: what is there comes at once, else
// YTimeoutException once the time has passed.
TEST_F(MessageQueue, ReceivesWaitAtMostTheirTimeOut) {
    YMessageQueue main(channel.c_str()), sub(channel.c_str());
    YImage image;
    YMessageQueue::DrawingList list;
    YMessageQueue::PixelList pixels;
    const std::function<void()> waits[] = {
        [&] { (void)main.receive(std::chrono::milliseconds(30)); },
        [&] { (void)sub.receive(std::chrono::milliseconds(30)); },
        [&] { main.receive(image, std::chrono::milliseconds(30)); },
        [&] { sub.receive(list, std::chrono::milliseconds(30)); },
        [&] { main.receive(pixels, std::chrono::milliseconds(30)); },
    };
    for (const auto& wait : waits) {
        const auto start = std::chrono::steady_clock::now();
        try {
            wait();
            ADD_FAILURE() << "no time-out";
        } catch (const YTimeoutException& e) {
            EXPECT_GE(e.elapsed(), 0.03);
            EXPECT_EQ(std::string(e.what()), "YMessageQueue " + channel + ": nothing came within 0.03 s.");
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
    sub.send(std::string("there"));
    EXPECT_EQ(main.receive(std::chrono::nanoseconds(0)), "there");
    main.send(sampleDrawing());
    sub.receive(list, std::chrono::seconds(5));
    expectSameDrawing(sampleDrawing(), list);
}

// The lock files go with the channel; a channel whose main side was killed
// is removed by removeUnusedChannels(), one in use is kept.
TEST_F(MessageQueue, NothingIsLeftOfAClosedOrAbandonedChannel) {
    const std::string lockFile = lockDirectoryForTest() + "/__HALVREN_OSTREL_FLK_MAIN_" + channel;
    {
        YMessageQueue main(channel.c_str()), sub(channel.c_str());
        EXPECT_EQ(::access(lockFile.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(lockFile.c_str(), F_OK), 0);
    EXPECT_NE(::access(("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel).c_str(), F_OK), 0);

    const std::string abandoned = msqtest::freshChannel("abandoned");
    {
        msqtest::Peer killed(abandoned);
        ASSERT_EQ(killed.line(), "opened");
    }  // killed: its objects and lock files stay
    ASSERT_EQ(::access(("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + abandoned).c_str(), F_OK), 0);
    YMessageQueue live(channel.c_str());
    const std::vector<std::string> removed = YMessageQueue::removeUnusedChannels();
    EXPECT_NE(std::find(removed.begin(), removed.end(), abandoned), removed.end());
    EXPECT_EQ(std::find(removed.begin(), removed.end(), channel), removed.end());
    EXPECT_NE(::access(("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + abandoned).c_str(), F_OK), 0);
    EXPECT_NE(::access((lockDirectoryForTest() + "/__HALVREN_OSTREL_FLK_SUB_" + abandoned).c_str(), F_OK), 0);
    EXPECT_EQ(::access(("/dev/shm/__HALVREN_OSTREL_MSQ_ADMIN_" + channel).c_str(), F_OK), 0);
    YMessageQueue client(channel.c_str());
    client.send(std::string("still served"));
    EXPECT_EQ(live.receive(), "still served");
}

// ---- one process, two ends ----

TEST_F(MessageQueue, ClosedQueuesAndNames) {
    YMessageQueue closed;
    const std::string msg = "YMessageQueue  is not open.";
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { closed.send(std::string("x")); }), msg);
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { (void)closed.receive(); }), msg);
    YImage img;
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { closed.send(img); }), msg);
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { closed.receive(img); }), msg);
    closed.close();  // harmless

    YMessageQueue a(channel.c_str());
    a.close();
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { a.send(std::string("x")); }), msg);

    for (const char* bad : {"a/b", "..", "x..y"})
        EXPECT_THROW(YMessageQueue q(bad), YMessageQueueException) << bad;

    // Objects are named after the heap types.
    EXPECT_STREQ(typeid(YImage).name(), "N7halvren6imglib6YImageE");
    EXPECT_STREQ(typeid(YMessageQueue::DrawingList).name(), "N7halvren6imglib12YDrawingListISaIcEEE");
    EXPECT_STREQ(typeid(YMessageQueue::PixelList).name(), "N7halvren6imglib6YArrayINS0_6YPixelESaIcEEE");
}

TEST_F(MessageQueue, LockFilesAreOwnerOnlyAndLinksRefused) {
    YMessageQueue a(channel.c_str());
    const std::string lock = lockDirectoryForTest() + "/__HALVREN_OSTREL_FLK_MAIN_" + channel;
    struct stat st;
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    a.close();

    const std::string other = msqtest::freshChannel("link");
    const std::string target = lockDirectoryForTest() + "/ymq_link_target_" + std::to_string(::getpid());
    ::unlink(target.c_str());
    ASSERT_EQ(
        ::symlink(target.c_str(), (lockDirectoryForTest() + "/__HALVREN_OSTREL_FLK_MAIN_" + other).c_str()),
        0);
    EXPECT_THROW(YMessageQueue q(other.c_str()), YMessageQueueException);
    EXPECT_NE(::access(target.c_str(), F_OK), 0);  // nothing created through the link
    msqtest::removeChannel(other);
}

TEST_F(MessageQueue, BadNamesAreRefusedLeavingNoLockFileAndTheOpenChannel) {
    YMessageQueue queue(channel.c_str()), peer(channel.c_str());
    const std::string base = msqtest::freshChannel("bad");
    const std::string longest = base + std::string(shm::YShmNameGuard::maxNameLength - base.size(), 'n');
    for (const std::string& bad : {base + "\ttab", base + "\n", base + std::string(1, '\0') + "tail",
                                   longest + "n", base + "/x", "../" + base, std::string()}) {
        const std::string shown = testing::PrintToString(bad);
        if (bad.find('\0') == std::string::npos) {
            EXPECT_THROW(YMessageQueue q(bad.c_str()), YMessageQueueException) << shown;
        }
        EXPECT_THROW(queue.open(bad), YMessageQueueException) << shown;
        for (const char* prefix : {"/__HALVREN_OSTREL_FLK_MAIN_", "/__HALVREN_OSTREL_FLK_SUB_"}) {
            struct stat st;
            EXPECT_NE(::lstat((lockDirectoryForTest() + prefix + bad).c_str(), &st), 0) << shown;
        }
        msqtest::removeChannel(bad);
    }
    queue.send(std::string("still open"));
    EXPECT_EQ(peer.receive(), "still open");

    // The longest name fits every object and lock file made of it.
    YMessageQueue a(longest.c_str()), b(longest.c_str());
    a.send(std::string("long"));
    EXPECT_EQ(b.receive(), "long");
    a.close();
    b.close();
    msqtest::removeChannel(longest);
}

TEST_F(MessageQueue, BadRecordsAreRefusedAndTheQueueStaysUsable) {
    YMessageQueue main(channel.c_str()), sub(channel.c_str());
    const std::string toSub = "__HALVREN_OSTREL_MSQ_DATA_2" + channel;

    // A text record whose length runs past its storage, written after the
    // send: the bytes differ from what the sender left.
    main.send(sampleDrawing());
    {
        bip::managed_shared_memory segment(bip::open_only, toSub.c_str());
        auto* list =
            segment.find<YDrawingList<image::YShmAllocator>>(typeid(YMessageQueue::DrawingList).name()).first;
        ASSERT_NE(list, nullptr);
        const std::int32_t length = 100000;
        std::memcpy(reinterpret_cast<char*>(&(*list)[2]) + 24, &length, 4);
    }
    YMessageQueue::DrawingList received;
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { sub.receive(received); }),
              "YMessageQueue " + channel + ": the data segment " + toSub +
                  " was changed after a drawing list was sent; it was dropped");
    EXPECT_EQ(received.size(), 0u);

    // An image whose shape needs more bytes than its buffer holds.
    main.send(sample<unsigned>(10, 10, 1));
    {
        bip::managed_shared_memory segment(bip::open_only, toSub.c_str());
        auto* shm = segment.find<YShmImage>(typeid(YImage).name()).first;
        ASSERT_NE(shm, nullptr);
        const_cast<YShmImage::ImageData&>(shm->imageData()).setTypeBits(64);
    }
    YImage img;
    EXPECT_THROW(sub.receive(img), YMessageQueueException);
    EXPECT_TRUE(img.empty());

    // Another kind than the one sent.
    main.send(sample<short>(4, 4, 2));
    EXPECT_THROW(sub.receive(received), YMessageQueueException);

    // The slots are free again: transfers go on in both directions.
    const YImage good = sample<double>(8, 9, 3);
    main.send(good);
    sub.receive(img);
    expectSameImage(good, img);
    sub.send(good);
    YImage back;
    main.receive(back);
    expectSameImage(good, back);
    main.send(std::string("still"));
    EXPECT_EQ(sub.receive(), "still");
}

// One byte of an image in its data segment changed between the send and
// the receive: in the pixels (taken into their digest as they are copied in
// and out, in pieces on several threads: the first, one in a middle piece,
// the last of the short last piece), in the shape, in the metadata. Each is
// refused, and the receiving image keeps what it held.
TEST_F(MessageQueue, AnImageChangedAfterItWasSentIsRefusedAndNothingHandedOut) {
    YMessageQueue main(channel.c_str()), sub(channel.c_str());
    const std::string toSub = "__HALVREN_OSTREL_MSQ_DATA_2" + channel;
    const YImage sent = sample<unsigned>(1031, 1029, 5);  // 4.05 MiB: three pieces of a digest
    const std::size_t pixelBytes = sent.size() * 4;
    const std::string header = "# Pixel_size 75e-6 m x 75e-6 m";
    const struct {
        const char* where;
        std::function<void(YShmImage&, char* segmentBytes, std::size_t segmentSize)> change;
    } cases[] = {
        {"the first pixel",
         [](YShmImage& image, char*, std::size_t) { ++const_cast<char*>(image.imageData().cdata())[0]; }},
        {"a pixel of a middle piece",
         [](YShmImage& image, char*, std::size_t) {
             ++const_cast<char*>(image.imageData().cdata())[(2 << 20) + 5];
         }},
        {"the last pixel's last byte",
         [&](YShmImage& image, char*, std::size_t) {
             ++const_cast<char*>(image.imageData().cdata())[pixelBytes - 1];
         }},
        // A narrower image still fits its bytes: only the digest tells.
        {"the width",
         [](YShmImage& image, char*, std::size_t) { --const_cast<unsigned&>(image.imageData().shape()[0]); }},
        {"the header text",
         [&](YShmImage&, char* bytes, std::size_t size) {
             char* at = static_cast<char*>(::memmem(bytes, size, header.data(), header.size()));
             ASSERT_NE(at, nullptr);
             at[2] = 'Q';
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        main.send(sent);
        {
            bip::managed_shared_memory segment(bip::open_only, toSub.c_str());
            auto* shm = segment.find<YShmImage>(typeid(YImage).name()).first;
            ASSERT_NE(shm, nullptr);
            c.change(*shm, static_cast<char*>(segment.get_address()), segment.get_size());
        }
        YImage held = row<int>({1, 2, 3});
        EXPECT_EQ(messageOf<YMessageQueueException>([&] { sub.receive(held); }),
                  "YMessageQueue " + channel + ": the data segment " + toSub +
                      " was changed after an image was sent; it was dropped");
        expectSameImage(held, row<int>({1, 2, 3}));
    }
    // Unchanged, the same image crosses whole.
    main.send(sent);
    YImage back;
    sub.receive(back);
    expectSameImage(sent, back);
}

TEST_F(MessageQueue, ASecondObjectWaitsForTheFirstToBeTaken) {
    YMessageQueue main(channel.c_str()), sub(channel.c_str());
    main.send(sample<int>(5, 5, 1));
    std::atomic<bool> sent{false};
    std::thread second([&] {
        YMessageQueue::PixelList pixels;
        pixels.pushBack(YPixel{1, 2, 3.0});
        main.send(pixels);
        sent = true;
    });
    // The second send has begun, and waits.
    ASSERT_TRUE(msqtest::waitUntil([&] { return imglib::detail::callsInside(main) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(sent);
    YImage first;
    sub.receive(first);
    EXPECT_EQ(first.width(), 5);
    YMessageQueue::PixelList pixels;
    sub.receive(pixels);
    second.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(pixels.size(), 1u);
    EXPECT_EQ(pixels[0].value, 3.0);
}
