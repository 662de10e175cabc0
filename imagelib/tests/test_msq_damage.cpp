// A data segment that another process of the user writes random bytes into,
// or cuts short, while it is in use: the reader, a process of its own that
// keeps its mapping from transfer to transfer, is refused the image or reads
// it exactly as it was sent, never crashes; the sender, whose next image goes
// into a damaged segment, makes it anew. The channel goes on working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include <yimage/YMessageQueue.h>
#include "msq_support.h"

using namespace halvren::imglib;

namespace {

// Random bytes over a random stretch of the object's bytes from `from` to
// `from` + 4 KiB (the first 4 KiB: the segment's header, its trees, the
// image's object and its first pixels).
void scribble(const std::string& object, std::mt19937& random, std::size_t from = 0) {
    const int fd = ::shm_open(("/" + object).c_str(), O_RDWR, 0);
    if (fd < 0) return;  // removed: the receiver refused the last image
    struct stat st;
    const std::size_t size = ::fstat(fd, &st) == 0 ? std::size_t(st.st_size) : 0;
    void* p = size >= from + 4096 ? ::mmap(nullptr, from + 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                  : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED) return;
    auto* bytes = static_cast<unsigned char*>(p) + from;
    const std::size_t start = random() % 4096;
    const std::size_t length = std::min<std::size_t>(std::size_t(1) << (random() % 13), 4096 - start);
    for (std::size_t k = 0; k < length; ++k) bytes[start + k] = static_cast<unsigned char>(random());
    ::munmap(p, from + 4096);
}

}  // namespace

TEST(MessageQueueDamage, RandomBytesOverALiveDataSegmentAreRefusedOrReadExactly) {
    const std::string channel = msqtest::freshChannel("damage");
    const std::string toPeer = "__HALVREN_OSTREL_MSQ_DATA_2" + channel;
    std::mt19937 random(2024);
    int refused = 0, exact = 0;
    {
        YMessageQueue main(channel.c_str());
        msqtest::Peer reader(channel);
        ASSERT_EQ(reader.line(), "opened");
        for (int round = 0; round < 40; ++round) {
            YImage image(64, 64, halvren::datatypes::UINT, 4);
            auto* pixels = reinterpret_cast<std::uint32_t*>(image.data());
            for (std::uint32_t i = 0; i < 64 * 64; ++i) pixels[i] = 0x9e3779b9u * (i + round);
            // Half the rounds damage the segment the last image left, before
            // the sender builds the next one in it.
            if (round % 2) scribble(toPeer, random);
            main.send(std::string("image-after-go"));
            main.send(image);
            // Every fourth round writes into the free room behind the image
            // (the segment holds 32 KiB, the image some 17): that is read
            // exactly.
            const bool harmless = round % 4 == 0;
            scribble(toPeer, random, harmless ? 24576 : 0);
            main.send(std::string("go"));
            const std::string reply = main.receive(std::chrono::seconds(30));
            if (!harmless && reply.rfind("refused ", 0) == 0) {
                ++refused;
            } else {
                ASSERT_EQ(reply, "got " + msqtest::describeImage(image)) << "round " << round;
                ++exact;
            }
        }
        // Undamaged, it serves as before.
        YImage good(8, 8, halvren::datatypes::FLOAT, 4);
        for (int i = 0; i < 64; ++i) reinterpret_cast<float*>(good.data())[i] = 0.5f * float(i);
        main.send(std::string("image"));
        main.send(good);
        ASSERT_EQ(main.receive(std::chrono::seconds(30)), "image");
        YImage back;
        main.receive(back, std::chrono::seconds(30));
        EXPECT_EQ(msqtest::describeImage(back), msqtest::describeImage(good));
        main.send(std::string("quit"));
        EXPECT_EQ(reader.wait(), 0);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GE(exact, 10);
    msqtest::removeChannel(channel);
}

namespace {

// Cuts the shared-memory object short, as truncate(1) of /dev/shm/<object> does.
void cutShort(const std::string& object, off_t bytes) {
    const int fd = ::shm_open(("/" + object).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0) << object;
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}

}  // namespace

// The data segments cut to 4 KiB under the mappings both ends keep: between
// transfers the sender makes its segment anew and the image arrives; with an
// image waiting in it the receiver, in this process and in the peer, is
// refused it with a YMessageQueueException. Nothing faults (a read past the
// object's end would end the process with SIGBUS), and the channel goes on.
TEST(MessageQueueDamage, ADataSegmentCutShortIsMadeAnewOrRefusedNeverRead) {
    const std::string channel = msqtest::freshChannel("cut");
    const std::string toPeer = "__HALVREN_OSTREL_MSQ_DATA_2" + channel;
    const std::string fromPeer = "__HALVREN_OSTREL_MSQ_DATA_1" + channel;
    YImage image(64, 64, halvren::datatypes::UINT, 4);
    auto* pixels = reinterpret_cast<std::uint32_t*>(image.data());
    for (std::uint32_t i = 0; i < 64 * 64; ++i) pixels[i] = 0x9e3779b9u * i;
    const std::string sent = msqtest::describeImage(image);
    {
        YMessageQueue main(channel.c_str());
        msqtest::Peer peer(channel);
        ASSERT_EQ(peer.line(), "opened");
        // There and back: the peer returns the image it took.
        const auto roundTrip = [&] {
            main.send(std::string("image"));
            main.send(image);
            ASSERT_EQ(main.receive(std::chrono::seconds(30)), "image");
            YImage back;
            main.receive(back, std::chrono::seconds(30));
            EXPECT_EQ(msqtest::describeImage(back), sent);
        };
        const std::string cutMessage = " bytes after an image was sent; it was dropped";
        roundTrip();  // both ends map both segments
        // Between transfers.
        cutShort(toPeer, 4096);
        cutShort(fromPeer, 4096);
        roundTrip();
        // An image waiting for this process (the peer has sent it whole once
        // it answers the text that follows).
        main.send(std::string("image"));
        main.send(image);
        main.send(std::string("sent?"));
        ASSERT_EQ(main.receive(std::chrono::seconds(30)), "image");
        ASSERT_EQ(main.receive(std::chrono::seconds(30)), "sent?");
        cutShort(fromPeer, 4096);
        try {
            YImage back;
            main.receive(back, std::chrono::seconds(30));
            ADD_FAILURE() << "an image was taken from a segment cut short";
        } catch (const YMessageQueueException& e) {
            EXPECT_NE(
                std::string(e.what()).find("the data segment " + fromPeer + " was cut to 4096" + cutMessage),
                std::string::npos)
                << e.what();
        }
        roundTrip();
        // An image waiting for the peer.
        main.send(std::string("image-after-go"));
        main.send(image);
        cutShort(toPeer, 4096);
        main.send(std::string("go"));
        const std::string refused = main.receive(std::chrono::seconds(30));
        EXPECT_EQ(refused.rfind("refused ", 0), 0u) << refused;
        EXPECT_NE(refused.find("the data segment " + toPeer + " was cut to 4096" + cutMessage),
                  std::string::npos)
            << refused;
        roundTrip();
        main.send(std::string("quit"));
        EXPECT_EQ(peer.wait(), 0);
    }
    msqtest::removeChannel(channel);
}
