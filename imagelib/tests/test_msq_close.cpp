#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <yimage/YDrawingLine.h>
#include <yimage/YDrawingPixel.h>
#include <yimage/YMessageQueue.h>
#include "YMessageQueue_p.h"
#include "image_test_util.h"
#include "msq_support.h"

using namespace halvren;
using namespace halvren::imglib;
using testutil::messageOf;

namespace {

class MessageQueueClose : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);
        channel = msqtest::freshChannel(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        msqtest::removeChannel(channel);
        alarm(0);
    }
    std::string channel;
};

YImage smallImage() {
    YImage img(3, 2, datatypes::Type::INT, 4);
    return img;
}

struct Wait {
    const char* what;
    // Brings `side` into a state where the call below blocks.
    std::function<void(YMessageQueue& side)> prepare;
    std::function<void(YMessageQueue& side)> call;
};

}  // namespace

// Each blocking transfer, closed under it from another thread: the waiter
// leaves with a clear error, close() returns, and the object opens again.
TEST_F(MessageQueueClose, CloseEndsTheWaitsOfOtherThreads) {
    const Wait waits[] = {
        {"receive text", [](YMessageQueue&) {}, [](YMessageQueue& q) { q.receive(); }},
        {"receive image", [](YMessageQueue&) {},
         [](YMessageQueue& q) {
             YImage img;
             q.receive(img);
         }},
        {"receive drawing list", [](YMessageQueue&) {},
         [](YMessageQueue& q) {
             YMessageQueue::DrawingList list;
             q.receive(list);
         }},
        {"send text to a full queue",
         [](YMessageQueue& q) {
             for (int i = 0; i < 100; ++i) q.send(std::string("fill"));
         },
         [](YMessageQueue& q) { q.send(std::string("one too many")); }},
        {"send image before the last one was taken", [](YMessageQueue& q) { q.send(smallImage()); },
         [](YMessageQueue& q) { q.send(smallImage()); }},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.what);
        YMessageQueue main(channel.c_str());
        YMessageQueue sub(channel.c_str());
        w.prepare(sub);
        auto waiter = std::async(std::launch::async,
                                 [&] { return messageOf<YMessageQueueException>([&] { w.call(sub); }); });
        // The waiter's call has begun: close() ends it instead of coming first.
        ASSERT_TRUE(msqtest::waitUntil([&] { return imglib::detail::callsInside(sub) == 1; }));
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        sub.close();
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(waiter.get(), "YMessageQueue " + channel + " was closed while waiting.");
        EXPECT_EQ(messageOf<YMessageQueueException>([&] { sub.send(std::string("x")); }),
                  "YMessageQueue  is not open.");

        // The closed side opens again and the channel works both ways.
        main.close();
        msqtest::removeChannel(channel);
        main.open(channel.c_str());
        sub.open(channel.c_str());
        sub.send(std::string("again"));
        EXPECT_EQ(main.receive(), "again");
        main.send(smallImage());
        YImage img;
        sub.receive(img);
        EXPECT_EQ(img.width(), 3);
    }
}

// Every waiter leaves, also when the channel is opened anew under them.
TEST_F(MessageQueueClose, SeveralWaitersAndReopenWhileWaiting) {
    YMessageQueue main(channel.c_str());
    YMessageQueue sub(channel.c_str());
    auto a = std::async(std::launch::async,
                        [&] { return messageOf<YMessageQueueException>([&] { sub.receive(); }); });
    auto b = std::async(std::launch::async, [&] {
        return messageOf<YMessageQueueException>([&] {
            YImage img;
            sub.receive(img);
        });
    });
    ASSERT_TRUE(msqtest::waitUntil([&] { return imglib::detail::callsInside(sub) == 2; }));
    // Opening anew ends the waits on the old channel as well.
    sub.open(channel.c_str());
    EXPECT_EQ(a.get(), "YMessageQueue " + channel + " was closed while waiting.");
    EXPECT_EQ(b.get(), "YMessageQueue " + channel + " was closed while waiting.");
}

// An object of another kind is refused by name before it is read, dropped,
// and the channel goes on.
TEST_F(MessageQueueClose, ObjectOfAnotherKindIsRefused) {
    YMessageQueue main(channel.c_str());
    YMessageQueue sub(channel.c_str());
    YMessageQueue::DrawingList list;
    list.pushBack(YDrawingPixel(1, 2, 3, 4, 5));
    list.pushBack(YDrawingLine(0, 1, 2, 3, 4, 5, 6));
    main.send(list);
    YImage img = smallImage();
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { sub.receive(img); }),
              "YMessageQueue " + channel + " received a drawing list where an image was expected");
    EXPECT_EQ(img.width(), 3);  // untouched

    main.send(smallImage());
    YMessageQueue::DrawingList got;
    EXPECT_EQ(messageOf<YMessageQueueException>([&] { sub.receive(got); }),
              "YMessageQueue " + channel + " received an image where a drawing list was expected");
    EXPECT_EQ(got.size(), 0u);

    main.send(list);
    sub.receive(got);
    EXPECT_EQ(got.size(), 2u);
}

// A server takes the channel over while one thread of the client that made
// it waits for a reply and another sends, more texts than the channel holds:
// every text, whether it went before, during or after the takeover, is
// answered, in order, and the waiting thread receives the answers.
TEST_F(MessageQueueClose, TheThreadsOfAClientFollowAServerThatTakesItsChannelOver) {
    YMessageQueue client(channel.c_str());
    constexpr int count = 250;
    std::vector<std::string> sent, received;
    for (int i = 0; i < count; ++i) sent.push_back("text " + std::to_string(i));
    std::string failures[2];
    std::thread receiver([&] {
        try {
            for (int i = 0; i < count; ++i) received.push_back(client.receive());
        } catch (const std::exception& e) {
            failures[0] = e.what();
        }
    });
    ASSERT_TRUE(msqtest::waitUntil([&] { return detail::callsInside(client) == 1; }));
    std::thread sender([&] {
        try {
            for (const std::string& text : sent) client.send(text);
        } catch (const std::exception& e) {
            failures[1] = e.what();
        }
    });
    msqtest::Peer server("server:" + channel);
    const std::string opened = server.line();
    EXPECT_EQ(opened, "opened");
    // Nobody would answer: the threads are let go.
    if (opened != "opened") client.close();
    sender.join();
    receiver.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    EXPECT_EQ(received, sent);
    if (opened != "opened") return;
    client.send(std::string("quit"));
    EXPECT_EQ(server.wait(), 0);
}
