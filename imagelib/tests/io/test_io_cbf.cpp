// MD5, the byte-offset codec, the CBF reader's frame checks and the CBF
// writer's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YThreads.h>
#include <yimage/YCbfReader.h>
#include <yimage/YDetector.h>
#include <yimage/YImageWriter.h>
#include <yimage/YMd5.h>
#include <yimage/YReadImage.h>
#include "YCbfCodec_p.h"
#include "YReadFile_p.h"
#include "image_test_util.h"
#include "io_test_support.h"

using namespace halvren;
using namespace halvren::imglib;
using detail::decodeByteOffset;
using detail::encodeByteOffset;
using detail::YByteOffsetDecoded;

namespace {

// Encodes into a buffer no step can outgrow, so a failure here comes from `limit`, the number of
// 32-bit steps allowed. The widest step takes 1 + 2 + 4 + 8 = 15 bytes: an escape at the 8, 16 and
// 32-bit levels, then the 64-bit value. Failure is reported as the largest 64-bit number and
// handed on as an empty vector.
std::vector<unsigned char> encode(const std::vector<std::int32_t>& px, std::uint64_t limit) {
    // Room for the widest steps; the writer itself offers 4 bytes per pixel.
    std::vector<unsigned char> out(px.size() * 15);
    const std::uint64_t n = encodeByteOffset(px.data(), px.size(), out.data(), out.size(), limit);
    if (n == std::numeric_limits<std::uint64_t>::max()) return {};
    out.resize(n);
    return out;
}

// Decodes into a buffer of `capacity` pixels and cuts the result to the number the decoder
// reports, so that a short section shows up as a shorter vector. The status is checked here, which
// lets callers expecting a failure ignore the return value.
std::vector<std::int32_t> decode(const std::vector<unsigned char>& bytes, std::uint64_t capacity,
                                 YByteOffsetDecoded::Status expected = YByteOffsetDecoded::OK) {
    std::vector<std::int32_t> out(capacity);
    const YByteOffsetDecoded r = decodeByteOffset(bytes.data(), bytes.size(), out.data(), capacity);
    EXPECT_EQ(r.status, expected);
    out.resize(r.pixels);
    return out;
}

// A CBF file with the given header lines and binary section.
std::string cbfFile(const std::string& frame, const std::string& binary) {
    // The frame text ends with its own line break, so the one added here makes the empty line
    // before the four magic bytes. The section starts right after them and nothing follows it,
    // which lets tests find its start as file size minus section size.
    return "###CBF: VERSION 1.5\r\n" + frame + "\r\n\x0c\x1a\x04\xd5" + binary;
}

std::string md5Base64(const std::string& bytes) {
    YMd5 md5;
    md5.hash(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return md5.toBase64();
}

// The stated size is a parameter and is not taken from the section, so a test can announce more or
// fewer bytes than it supplies. `extra` is put between two header lines and has to end with its
// own line break.
std::string frame(int width, int height, std::size_t size,
                  const std::string& conversion = "x-CBF_BYTE_OFFSET", const std::string& extra = "") {
    return "Content-Type: application/octet-stream;\r\n     conversions=\"" + conversion +
           "\"\r\nX-Binary-Size: " + std::to_string(size) +
           "\r\nX-Binary-Element-Type: \"signed 32-bit integer\"\r\n" + extra +
           "X-Binary-Size-Fastest-Dimension: " + std::to_string(width) +
           "\r\nX-Binary-Size-Second-Dimension: " + std::to_string(height) + "\r\n";
}

// Reads a CBF file held in memory. `name` stands in for the path in the reader's error messages,
// which is why the expected texts below speak of mem.cbf.
YImage readBytes(const std::string& bytes, const std::string& name = "mem.cbf") {
    image::YImageData data(static_cast<std::uint32_t>(bytes.size()));
    // memcpy needs valid pointers even for a length of zero, so an empty input skips it.
    if (!bytes.empty()) std::memcpy(data.data(), bytes.data(), bytes.size());
    YCbfReader reader(data, name);
    YImage img;
    reader.readData(img);
    return img;
}

// Threads of this process now.
std::size_t processThreads() {
    // Linux lists one directory per live thread under /proc/self/task. The count is a snapshot: a
    // thread that starts and ends between two calls is not seen.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace

TEST(Md5, Rfc1321Suite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // One object digests the whole list, so `hash` has to start afresh on each call and keep
    // nothing of the text before. The 62-character text needs a second 64-byte block for its
    // padding, and the 80-character one fills more than one block by itself.
    YMd5 md5;
    for (const auto& [text, hex] : suite) {
        md5.hash(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EXPECT_EQ(md5.toHex(), hex) << text;
        const std::string b64 = md5.toBase64();
        // Sixteen bytes are five groups of three and one byte left over: 5 * 4 + 4 = 24
        // characters, the last two of them padding.
        EXPECT_EQ(b64.size(), 24u);
        EXPECT_EQ(b64.substr(22), "==");
    }
    // A null pointer with length zero has to be accepted and gives the digest of the empty text.
    // Its first bytes d4 1d 8c become the characters 1B2M.
    md5.hash(nullptr, 0);
    EXPECT_EQ(md5.toBase64(), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Md5, PiecesGiveTheSameDigest) {
    // 100003 = 1562 * 64 + 35, so the digest ends in a partly filled block.
    std::string data(100003, '\0');
    std::mt19937 gen(5);
    for (char& c : data) c = static_cast<char>(gen());
    YMd5 whole;
    whole.hash(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // The sizes lie below, at and above the 64-byte block of MD5, so pieces leave a block part
    // full, fill it exactly or run over its end; 4096 hands over many blocks at once.
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 4096u}) {
        YMd5 parts;
        for (std::size_t p = 0; p < data.size(); p += piece)
            parts.append(reinterpret_cast<const unsigned char*>(data.data()) + p,
                         std::min(piece, data.size() - p));
        // Digesting in pieces needs an explicit end: `finish` comes after the last `append` and
        // before the digest is read.
        parts.finish();
        EXPECT_EQ(parts.toHex(), whole.toHex()) << piece;
    }
}

TEST(ByteOffset, EncodesTheLevels) {
    // The writer's 4 bytes per pixel do not hold five 32-bit steps.
    std::vector<std::int32_t> wide = {0, 100000, 0, 100000, 0};
    // The room is 4 * 5 = 20 bytes. The first step of 0 takes one byte and the four steps of
    // 100000 up or down take seven each, 29 in total. The limit of 5 would let them pass, so it is
    // the buffer that makes the encoder give up.
    std::vector<unsigned char> room(20);
    EXPECT_EQ(encodeByteOffset(wide.data(), 5, room.data(), 20, 5),
              std::numeric_limits<std::uint64_t>::max());
    // 0, 1, 200, 200, -40000: one 32-bit level, within the limit 5 / 4 = 1.
    EXPECT_EQ(encode({0, 1, 200, 200, -40000}, 1),
              (std::vector<unsigned char>{0x00, 0x01, 0x80, 0xC7, 0x00, 0x00, 0x80, 0x00, 0x80, 0xF8, 0x62,
                                          0xFF, 0xFF}));
    EXPECT_TRUE(encode({0, 100000, 0, 100000}, 1).empty());  // three 32-bit levels: raw instead
    // Steps of 127/128 and 32767/32768 sit at the borders of the levels.
    EXPECT_EQ(encode({127, 0, -127, 1, -32766, 1, 32769}, 7),
              (std::vector<unsigned char>{0x7F, 0x81, 0x81, 0x80, 0x80, 0x00, 0x80, 0x01, 0x80, 0x80, 0xFF,
                                          0x7F, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00}));
}

TEST(ByteOffset, StepOfMinus2To31UsesThe64BitLevel) {
    const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    const std::vector<std::int32_t> px = {0, lo, 0, -1, std::numeric_limits<std::int32_t>::max()};
    const auto bytes = encode(px, 5);
    // 0 -> -2^31 is a step of exactly -2^31: the 64-bit level carries it.
    const std::vector<unsigned char> step = {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00,
                                             0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    // The first pixel is 0 and takes one byte, so the wide step starts at index 1. The size is
    // asserted first because the comparison below reads that many bytes.
    ASSERT_GE(bytes.size(), 1 + step.size());
    EXPECT_TRUE(std::equal(step.begin(), step.end(), bytes.begin() + 1));
    // 0 - (-2^31) and 2^31 - 1 - (-1) wrap to -2^31 as well.
    EXPECT_EQ(bytes.size(), 1u + 15 + 15 + 1 + 15);
    // The decoder has to add modulo 2^32 to undo the wrapped steps: -2^31 plus a step of -2^31 is
    // -2^32, which comes back as 0.
    EXPECT_EQ(decode(bytes, px.size()), px);
}

TEST(ByteOffset, DecodesResetsAndWideLevels) {
    // The 16-bit form with the value 0 writes no pixel and sets the running value back to 0. The 2
    // after it therefore gives the pixel 2 and not 5 + 2 = 7.
    EXPECT_EQ(decode({0x05, 0x80, 0x00, 0x00, 0x02}, 2), (std::vector<std::int32_t>{5, 2}));
    // 1000 then 0x80 0x80 0xFF (-128).
    EXPECT_EQ(decode({0x80, 0xE8, 0x03, 0x80, 0x80, 0xFF}, 2), (std::vector<std::int32_t>{1000, 872}));
    // 64-bit level: +5 as a 64-bit value.
    EXPECT_EQ(decode({0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 5, 0, 0, 0, 0, 0, 0, 0}, 1),
              (std::vector<std::int32_t>{5}));
    // Escapes cut short, and more values than pixels.
    decode({0x01, 0x80, 0x00}, 4, YByteOffsetDecoded::TRUNCATED);
    // The 32-bit value has two of its four bytes.
    decode({0x80, 0x00, 0x80, 0x01, 0x00}, 4, YByteOffsetDecoded::TRUNCATED);
    // The 64-bit value has two of its eight bytes.
    decode({0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 1, 2}, 4, YByteOffsetDecoded::TRUNCATED);
    // The input is well formed, but its third step has no pixel left to go to.
    decode({1, 1, 1}, 2, YByteOffsetDecoded::TOO_MANY_VALUES);
}

TEST(ByteOffset, RandomRoundTrip) {
    std::mt19937 gen(11);
    // The scales bring in wider steps one after another: 3 gives steps of at most 6 in one byte,
    // 200 steps of up to 400 that can need 16 bits, 70000 steps of up to 140000 that can need 32,
    // and 2^30 steps that come close to the ends of the 32-bit range.
    for (int scale : {3, 200, 70000, 1 << 30}) {
        std::vector<std::int32_t> px(10007);
        std::uniform_int_distribution<std::int32_t> d(-scale, scale);
        for (auto& v : px) v = d(gen);
        // Going from the lowest to the highest value is a step of 2^32 - 1, which wraps to -1 and
        // fits one byte. The decoder returns the highest value only if its addition wraps in the
        // same way.
        px[17] = std::numeric_limits<std::int32_t>::min();
        px[18] = std::numeric_limits<std::int32_t>::max();
        // With as many wide steps allowed as there are pixels, the limit cannot make the encoder
        // give up, so an empty result below would be an error.
        const auto bytes = encode(px, px.size());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(decode(bytes, px.size()), px) << scale;
    }
}

TEST(CbfReader, FrameErrors) {
    const std::string ok = frame(2, 1, 2);
    struct Case {
        std::string file;
        std::string message;
    };
    // The reader's messages come in two wordings: most header faults start with this prefix, while
    // a section longer than the data gives the name followed by "corrupted."
    const std::string prefix = "Image mem.cbf is corrupted. ";
    // Some cases lack several things at once, so the expected text also fixes which check comes
    // first: size, width and height are reported before a missing compression. For byte offset the
    // size must allow at least one byte per pixel, so 2 bytes are too few for 3 x 1. Plain values
    // need four per pixel, so 4 bytes are too few for 2 x 1. 60000 x 60000 is 3.6e9 pixels, more
    // than a signed 32-bit product can hold.
    const Case cases[] = {
        {"no magic here", prefix + "Magic number not found."},
        {cbfFile("X-Binary-Size-Fastest-Dimension: 2\r\n", "\x01\x01"), prefix + "Binary size not found."},
        {cbfFile("X-Binary-Size: 2\r\nX-Binary-Size-Second-Dimension: 1\r\n", "\x01\x01"),
         prefix + "Width not found."},
        {cbfFile("X-Binary-Size: 2\r\nX-Binary-Size-Fastest-Dimension: 2\r\n", "\x01\x01"),
         prefix + "Height not found."},
        {cbfFile(frame(2, 1, 2, "x-CBF_PACKED"), "\x01\x01"), prefix + "No compression algorithm found."},
        {cbfFile("conversions=\"x-CBF_NONE\"\r\nX-Binary-Size: 8\r\nX-Binary-Size-Fastest-Dimension: 2\r\n"
                 "X-Binary-Size-Second-Dimension: 1\r\n",
                 std::string(8, '\0')),
         prefix + "Data type not found or not supported."},
        {cbfFile(frame(2, 1, 3), "\x01\x01"), "mem.cbf corrupted. Binary size too large."},
        {cbfFile(frame(3, 1, 2), "\x01\x01"), prefix + "Binary size 2 too small for 3 x 1 pixels."},
        {cbfFile(frame(60000, 60000, 2), "\x01\x01"),
         prefix + "Binary size 2 too small for 60000 x 60000 pixels."},
        {cbfFile(frame(2, 1, 4, "x-CBF_NONE"), std::string(4, '\0')),
         prefix + "Binary size 4 too small for 2 x 1 pixels."},
        {cbfFile(frame(-2, 1, 2), "\x01\x01"), prefix + "Width not valid."},
    };
    for (const Case& c : cases) {
        // Only the expected exception type is turned into its text. Another type leaves the test
        // as a failure, and a read that succeeds gives "<no exception>", which matches no case.
        const std::string got = iotest::messageOf<YImageCorruptedException>([&] { readBytes(c.file); });
        EXPECT_EQ(got, c.message) << c.file;
    }
    // The counterpart of the failing plain case: 2 pixels of 4 bytes each are exactly 8.
    EXPECT_NO_THROW(readBytes(cbfFile(frame(2, 1, 8, "x-CBF_NONE"), std::string(8, '\0'))));
}

TEST(CbfReader, PixelErrors) {
    // The length is given because the section holds zero bytes, at the first of which a plain
    // string literal would end.
    const std::string binary("\x05\x80\x00\x00\x02", 5);
    // Reset then value: two pixels.
    YImage img = readBytes(cbfFile(frame(2, 1, 5), binary));
    EXPECT_EQ(testutil::pixelsOf<int>(img), (std::vector<int>{5, 2}));
    // A section that ends before every pixel has a value.
    EXPECT_EQ(
        iotest::messageOf<YImageCorruptedException>([&] { readBytes(cbfFile(frame(3, 1, 5), binary)); }),
        "mem.cbf corrupted. Binary content ends after 2 of 3 pixels");
    // With room for one pixel, the value after the reset is one too many. That is reported as
    // invalid content and not as a short section.
    EXPECT_EQ(
        iotest::messageOf<YImageCorruptedException>([&] { readBytes(cbfFile(frame(1, 1, 5), binary)); }),
        "mem.cbf corrupted. Binary content not valid");
    // Checksums: right, wrong, missing.
    const std::string md5 = "Content-MD5: " + md5Base64(binary) + "\r\n";
    EXPECT_NO_THROW(readBytes(cbfFile(frame(2, 1, 5, "x-CBF_BYTE_OFFSET", md5), binary)));
    // The section would decode to two pixels, so the wrong checksum line is the one reason for
    // refusing it.
    EXPECT_EQ(
        iotest::messageOf<YImageCorruptedException>([&] {
            readBytes(cbfFile(
                frame(2, 1, 5, "x-CBF_BYTE_OFFSET", "Content-MD5: AAAAAAAAAAAAAAAAAAAAAA==\r\n"), binary));
        }),
        "mem.cbf corrupted. Md5 sum does not match");
    // "unsigned 32-bit integer" holds the accepted text; values read as signed.
    const std::string unsignedFrame =
        "conversions=\"x-CBF_NONE\"\r\nX-Binary-Size: 4\r\nX-Binary-Element-Type: \"unsigned 32-bit "
        "integer\"\r\n"
        "X-Binary-Size-Fastest-Dimension: 1\r\nX-Binary-Size-Second-Dimension: 1\r\n";
    // The four bytes are the little-endian 0xFFFFFFFE, which is 4294967294 unsigned and -2 signed.
    EXPECT_EQ(testutil::pixelsOf<int>(readBytes(cbfFile(unsignedFrame, "\xFE\xFF\xFF\xFF"))),
              (std::vector<int>{-2}));
}

// Above the size where the checksum runs beside the decoder (reading) or the
// file writes (writing): the same outcomes and the same file at one thread and
// at several, and at one thread no thread added to the process.
TEST(CbfReader, LargeSectionChecksumOnOneAndSeveralThreads) {
    std::vector<std::int32_t> px(1 << 20);
    // The values climb by 1, a step of one byte, and fall by 999 after every thousand, a step of
    // three bytes. With 1048 falls the section is 1048576 + 2 * 1048 = 1050672 bytes long.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::int32_t>(i % 1000);
    std::vector<unsigned char> enc(px.size() * 4);
    // No step here is wider than 16 bits, so neither the limit nor the room of 4 bytes per pixel
    // is reached and the returned length can be used directly.
    enc.resize(encodeByteOffset(px.data(), px.size(), enc.data(), enc.size(), px.size() / 4));
    const std::string binary(enc.begin(), enc.end());
    const std::string good = cbfFile(
        frame(1024, 1024, binary.size(), "x-CBF_BYTE_OFFSET", "Content-MD5: " + md5Base64(binary) + "\r\n"),
        binary);
    std::string bad = good;
    // The last byte is a step of 1 and becomes 0. The section still decodes to the full number of
    // pixels, the last of them off by one, so the checksum alone can notice the change.
    bad[bad.size() - 1] ^= 1;
    const YImage image = testutil::imageOf<int>(std::vector<int>(px.begin(), px.end()), 1024, 1024);
    iotest::ScratchDir dir;

    std::string written[2];
    for (int k : {0, 1}) {
        // The thread count is a setting of the whole process, so it is kept and put back for the
        // tests that follow.
        const int saved = static_cast<int>(numThreads());
        setNumThreads(k == 0 ? 1 : 4);
        // Counted before the sampler starts, so the sampler appears as one thread on top of it.
        const std::size_t base = processThreads();
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> most{0};
        // Polls the thread count while the reads and writes run. The sampler is the one writer of
        // `most`, so a separate load and store lose nothing, and the result is read after the
        // join. A thread that lives between two polls can be missed.
        std::thread sampler([&] {
            while (!stop) most = std::max(most.load(), processThreads());
        });
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(testutil::pixelsOf<int>(readBytes(good)), std::vector<int>(px.begin(), px.end()));
            EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readBytes(bad); }),
                      "mem.cbf corrupted. Md5 sum does not match");
            YImageWriter::write(image, dir.file("large.cbf"));
        }
        stop = true;
        sampler.join();
        setNumThreads(saved);
        // The bound holds for one thread; with four, additional threads are allowed and their
        // number is not checked.
        if (k == 0) {
            EXPECT_LE(most.load(), base + 1);  // the sampler itself
        }
        written[k] = iotest::readFile(dir.file("large.cbf"));
        EXPECT_EQ(testutil::pixelsOf<int>(readBytes(written[k])), std::vector<int>(px.begin(), px.end()));
    }
    // The thread count must not show in the file, neither in the encoded bytes nor in the
    // checksum.
    EXPECT_EQ(written[0], written[1]);
}

// A file with a large binary section is digested while it is read, piece by
// piece: a changed byte anywhere in the section still fails the read, at one
// thread and at several, wherever the header ends against the pieces of the
// read (the magic number split between two of them); a reader let go without
// reading its pixels, and a section the file is too short for, end cleanly.
TEST(CbfReader, FileChecksumFollowsTheRead) {
    std::vector<std::int32_t> px(std::size_t(1024) * 1500);
    std::mt19937 gen(7);
    for (auto& v : px) v = static_cast<std::int32_t>(gen() % 5000);  // 16-bit steps: a 4.5 MB section
    std::vector<unsigned char> enc(px.size() * 4);
    enc.resize(encodeByteOffset(px.data(), px.size(), enc.data(), enc.size(), px.size() / 4));
    // The section has to span more than four read pieces, otherwise the changed bytes below would
    // not fall into different ones.
    ASSERT_GT(enc.size(), std::size_t(4) * detail::readPiece);
    const std::string binary(enc.begin(), enc.end());
    const std::vector<int> pixels(px.begin(), px.end());
    iotest::ScratchDir dir;
    // Goes through a file on disk and `readImage`, unlike `readBytes`, because the digest that
    // follows the read needs a file. The same path is overwritten on each call.
    const auto readFile = [&](const std::string& bytes) {
        iotest::writeFile(dir.file("f.cbf"), bytes);
        YImage img;
        readImage(img, dir.file("f.cbf").c_str());
        return testutil::pixelsOf<int>(img);
    };
    const std::string lines =
        frame(1024, 1500, binary.size(), "x-CBF_BYTE_OFFSET", "Content-MD5: " + md5Base64(binary) + "\r\n");
    const std::string plain = cbfFile(lines, binary);
    // A comment line that puts the magic number across the end of the first piece.
    const std::size_t magicAt = plain.find("\x0c\x1a\x04\xd5");
    // The inserted line is '#', N letters and a line break, N + 3 bytes in all. With N = readPiece
    // - magicAt - 5 the magic number moves from magicAt to readPiece - 2, so two of its four bytes
    // lie in the first piece and two in the second.
    const std::string split = "###CBF: VERSION 1.5\r\n#" + std::string(detail::readPiece - magicAt - 5, 'c') +
                              "\r\n" + plain.substr(plain.find("\r\n") + 2);
    ASSERT_EQ(split.find("\x0c\x1a\x04\xd5"), std::size_t(detail::readPiece) - 2);

    const int saved = static_cast<int>(numThreads());
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        setNumThreads(threads);
        for (const std::string& good : {plain, split}) {
            EXPECT_EQ(readFile(good), pixels);
            const std::size_t start = good.find("\x0c\x1a\x04\xd5") + 4;
            // The changed bytes are the first of the section, the one readPiece - 1 further on,
            // one in the middle of the file and the very last, so a digest that loses a byte at
            // either end or between pieces is noticed.
            for (const std::size_t at :
                 {start, start + detail::readPiece - 1, good.size() / 2, good.size() - 1}) {
                std::string bad = good;
                // The flip can also turn a step into an escape or the other way round. Whatever
                // that does to the pixels, the error expected is the checksum's.
                bad[at] ^= 0x10;
                EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readFile(bad); }),
                          dir.file("f.cbf") + " corrupted. Md5 sum does not match")
                    << at;
            }
            // The file still holds the last damaged bytes, so the good ones are written back. The
            // reader in the block below is destroyed at once, without `readData`, and has to end
            // by itself whatever its constructor began.
            iotest::writeFile(dir.file("f.cbf"), good);
            { const YCbfReader unread(dir.file("f.cbf").c_str(), 0); }
        }
        // The section said to be longer than the file.
        const std::string longer = cbfFile(frame(1024, 1500, binary.size() + 10, "x-CBF_BYTE_OFFSET",
                                                 "Content-MD5: " + md5Base64(binary) + "\r\n"),
                                           binary);
        EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readFile(longer); }),
                  dir.file("f.cbf") + " corrupted. Binary size too large.");
    }
    setNumThreads(saved);
}

TEST(CbfWriter, Layout) {
    iotest::ScratchDir dir;
    // The same five pixels as in the encoder's test, so the section must be the 13 bytes known
    // from there.
    YImage img = testutil::imageOf<int>({0, 1, 200, 200, -40000}, 5, 1);
    img.optionalData().set_count_time(0.5f);
    // The file name without its extension returns in the header as the name of the data block,
    // data_scan_00001.
    const std::string path = dir.file("scan_00001.cbf");
    YImageWriter(path).write(img);
    const std::string file = iotest::readFile(path);
    const std::string binary("\x00\x01\x80\xC7\x00\x00\x80\x00\x80\xF8\x62\xFF\xFF", 13);
    // The whole file is compared, so a change to any header line shows here. The size of 13 and
    // the checksum cover the encoded bytes alone: the 4095 zero bytes of padding come after the
    // section and are announced on a line of their own.
    const std::string expected =
        "###CBF: VERSION 1.5, CBFlib v0.7.8 - ZUR/HALVREN GANTREX detectors\r\n\r\ndata_scan_00001\r\n\r\n"
        "_array_data.header_convention \"ZUR_1.0\"\r\n_array_data.header_contents\r\n;\r\n"
        "# Exposure_time 0.5 s\r\n;\r\n\r\n_array_data.data\r\n;\r\n--CIF-BINARY-FORMAT-SECTION--\r\n"
        "Content-Type: application/octet-stream;\r\n     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
        "Content-Transfer-Encoding: BINARY\r\nX-Binary-Size: 13\r\nX-Binary-ID: 1\r\n"
        "X-Binary-Element-Type: \"signed 32-bit integer\"\r\nX-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n"
        "Content-MD5: " +
        md5Base64(binary) +
        "\r\nX-Binary-Number-of-Elements: 5\r\nX-Binary-Size-Fastest-Dimension: 5\r\n"
        "X-Binary-Size-Second-Dimension: 1\r\nX-Binary-Size-Padding: 4095\r\n\r\n\x0c\x1a\x04\xd5" +
        binary + std::string(4095, '\0') + "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n\r\n";
    EXPECT_EQ(file, expected);

    // Raw data when byte offset would not pay; an empty image.
    YImageWriter::write(testutil::imageOf<int>({0, 100000, 0, 100000}, 4, 1), dir.file("raw.cbf"));
    // Three of the four steps need 32 bits, more than one in four pixels, so the values are stored
    // plainly: 4 pixels of 4 bytes make 16.
    const std::string raw = iotest::readFile(dir.file("raw.cbf"));
    EXPECT_NE(raw.find("conversions=\"x-CBF_NONE\""), std::string::npos);
    EXPECT_NE(raw.find("X-Binary-Size: 16\r\n"), std::string::npos);
    // An image without pixels still gives a complete header: size 0, the checksum of the empty
    // text, and byte offset as the conversion instead of the plain fallback.
    YImageWriter::write(testutil::imageOf<int>({}, 0, 0), dir.file("empty.cbf"));
    const std::string empty = iotest::readFile(dir.file("empty.cbf"));
    EXPECT_NE(empty.find("X-Binary-Size: 0\r\n"), std::string::npos);
    EXPECT_NE(empty.find("Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==\r\n"), std::string::npos);
    EXPECT_NE(empty.find("conversions=\"x-CBF_BYTE_OFFSET\""), std::string::npos);
}

TEST(CbfWriter, RoundTripKeepsPixelsAndHeader) {
    iotest::ScratchDir dir;
    // 981 x 407 is two by two modules of 487 x 195 with gaps of 7 columns and 17 rows: 2 * 487 + 7
    // = 981 and 2 * 195 + 17 = 407.
    std::vector<float> px(981 * 407);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-2.0f, 5e4f);
    for (float& v : px) v = d(gen);
    px[0] = -2.7f;  // converts to -2
    YImage img = testutil::imageOf<float>(px, 981, 407);
    img.optionalData().set_description(std::string("Gantrex 200K, SN 10-0123"));
    img.optionalData().set_gain_setting(std::string("low (vrf = -0.150)"));
    img.optionalData().set_count_time(1.25f);
    const std::string path = dir.file("round.cbf");
    YImageWriter::write(img, path, YImageWriter::CBF);
    YCbfReader reader(path.c_str(), 0);
    YImage back;
    reader.readData(back);
    ASSERT_EQ(back.type(), datatypes::INT);
    ASSERT_EQ(back.width(), 981);
    ASSERT_EQ(back.height(), 407);
    // The file holds integers, so what comes back is compared with the image's own conversion and
    // not with the floats.
    const std::vector<int> expected = testutil::pixelsOf<int>(img.asType<int>());
    EXPECT_EQ(testutil::pixelsOf<int>(back), expected);
    const auto& md = back.optionalData();
    EXPECT_EQ(*md.description(), "Gantrex 200K, SN 10-0123");
    // Not set on the image written: the reader takes it from the text after "SN" in the
    // description.
    EXPECT_EQ(*md.detector_number(), "10-0123");
    EXPECT_EQ(*md.count_time(), 1.25f);
    EXPECT_EQ(*md.bit_depth_readout(), 20);
    EXPECT_EQ(*md.imageDescription(), path);
    const auto modules = md.modules();
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->size(), 4u);
    // The modules are not stored in the file. The reader builds them and takes their vrf from the
    // number in the gain text.
    EXPECT_NEAR((*modules)[0].vrf(), -0.15, 1e-6);
    const auto mask = md.pixel_mask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->pixel<unsigned>(490, 0, 99), 1u);  // the gap between the module columns
    EXPECT_EQ(mask->pixel<unsigned>(0, 0, 99), 2u);    // a -2 inside a module
    EXPECT_EQ(mask->pixel<unsigned>(1, 0, 99), 0u);
}

TEST(CbfReader, DetectorNumberAndModuleVrf) {
    struct Case {
        // An empty `number` means that no detector number may be found; `vrf` counts only where
        // `vrfSet` is true.
        std::string description, gain, number;
        bool vrfSet;
        double vrf;
    };
    // The expected numbers show the rules. After "SN" the leading letter E is dropped and the
    // number ends at a blank, so "12 34" gives 12, and "S/N" is not recognised. The gain text must
    // be one word, a blank and the parenthesis: "mid gain (" has two words and gives no vrf.
    // Blanks around the equals sign make no difference.
    const Case cases[] = {
        {"Detector SN E-32-0111", "low (vrf = -0.150)", "-32-0111", true, -0.15},
        {"Detector SN 12 34", "mid gain (vrf = -0.200)", "12", false, 0},
        {"S/N 60-0125", "high (vrf=0.5)", "", true, 0.5},
        {"X", "high(vrf = 0.5)", "", false, 0},  // one word swallows the parenthesis
    };
    // A zero byte is a step of 0 and thus one pixel, so 487 * 195 of them are a full frame of one
    // module.
    const std::string binary(487 * 195, '\0');
    for (const Case& c : cases) {
        const std::string header = "# Detector: " + c.description + "\r\n# Gain_setting: " + c.gain + "\r\n" +
                                   frame(487, 195, binary.size());
        const YImage img = readBytes(cbfFile(header, binary));
        const auto& md = img.optionalData();
        EXPECT_EQ(md.detector_number().value_or(""), c.number) << c.description;
        const auto modules = md.modules();
        ASSERT_TRUE(modules && modules->size() == 1);
        const YImageModule& module = modules->front();
        // Whether a vrf was set is decided by the presence of its entry among the module's values,
        // as a bare number could not tell "not set" from 0.
        bool hasVrf = false;
        for (int i = 0; i < module.numberOfDACs(); ++i) hasVrf = hasVrf || module.dacName(i) == "vrfp";
        EXPECT_EQ(hasVrf, c.vrfSet) << c.gain;
        if (c.vrfSet) {
            EXPECT_NEAR(module.vrf(), c.vrf, 1e-6);
        }
    }
}

// The encoder in pieces of any length gives the bytes, and fails where, the
// one-call encoder does.
TEST(ByteOffset, PiecesGiveTheBytesOfOneCall) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> small(-100, 100),
        wide(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    std::uniform_int_distribution<std::uint64_t> pieceLength(1, 40);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::int32_t> px(1000);
        // About one value in seven is drawn from the full range. The others move from their
        // predecessor by up to 100, a one-byte step, or by up to 50000, a step of 16 or 32 bits,
        // so the levels are mixed.
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] =
                gen() % 7 == 0 ? wide(gen) : (i ? px[i - 1] : 0) + small(gen) * (gen() % 3 == 0 ? 500 : 1);
        // Odd rounds allow a 32-bit step for each of the 1000 pixels. Even rounds allow 125, fewer
        // than the 143 or so values expected from the full range alone, so there the encoder gives
        // up somewhere on the way.
        const std::uint64_t limit = round % 2 ? px.size() : px.size() / 8;  // some rounds fail
        std::vector<unsigned char> whole(px.size() * 4), pieces(px.size() * 4);
        const std::uint64_t n = encodeByteOffset(px.data(), px.size(), whole.data(), whole.size(), limit);
        // The encoder keeps its place between calls, and `encodeTo` takes the pixel index to
        // reach, not a number of pixels to add. Pieces are at least one pixel long, so the loop
        // ends at the last pixel or at the first failure.
        detail::YByteOffsetEncoder encoder(px.data(), px.size(), pieces.data(), pieces.size(), limit);
        bool ok = true;
        for (std::uint64_t done = 0; done < px.size() && ok;) {
            done = std::min<std::uint64_t>(px.size(), done + pieceLength(gen));
            ok = encoder.encodeTo(done);
        }
        // The pieces must fail exactly when the single call does. Length and bytes are compared
        // after a success only.
        ASSERT_EQ(ok, n != std::numeric_limits<std::uint64_t>::max()) << round;
        if (ok) {
            ASSERT_EQ(encoder.bytes(), n) << round;
            EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + n, pieces.begin())) << round;
        }
    }
}

// The decoder in pieces of any length gives the pixels, and the failure, of
// one call: runs of one-byte steps, wide levels, resets (also right at a
// stop), escapes cut short, more values than pixels.
TEST(ByteOffset, DecoderPiecesGiveThePixelsOfOneCall) {
    std::mt19937 gen(12);
    std::uniform_int_distribution<int> small(-100, 100),
        wide(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    // Pieces of length 0 are included: asking for a stop already reached must change nothing.
    std::uniform_int_distribution<std::uint64_t> pieceLength(0, 40);
    for (int round = 0; round < 60; ++round) {
        std::vector<std::int32_t> px(1000);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] =
                gen() % 7 == 0 ? wide(gen) : (i ? px[i - 1] : 0) + small(gen) * (gen() % 3 == 0 ? 500 : 1);
        std::vector<unsigned char> bytes = encode(px, px.size());
        // Resets between values, and a damaged end in some rounds.
        for (int k = 0; k < 5; ++k) {
            const std::size_t at = gen() % bytes.size();
            // Avoids the escape byte and the place right after it. A reset may still land inside a
            // wide value and change the pixels that follow, which does no harm because the result
            // is compared with a single call on the same bytes and not with `px`.
            if (bytes[at] != 0x80 && (at == 0 || bytes[at - 1] != 0x80))
                bytes.insert(bytes.begin() + std::ptrdiff_t(at), {0x80, 0x00, 0x00});
        }
        // The start of a 32-bit step with one of its four value bytes.
        if (round % 3 == 1) bytes.insert(bytes.end(), {0x80, 0x00, 0x80, 0x01});
        // Rounds with remainder 2 have 3 pixels too few and those with remainder 3 have 5 to
        // spare; the others have exactly 1000.
        const std::uint64_t capacity = round % 4 == 2 ? px.size() - 3 : px.size() + (round % 4 == 3 ? 5 : 0);
        std::vector<std::int32_t> whole(capacity), pieces(capacity);
        const YByteOffsetDecoded one = decodeByteOffset(bytes.data(), bytes.size(), whole.data(), capacity);
        detail::YByteOffsetDecoder decoder(bytes.data(), bytes.size(), pieces.data(), capacity);
        YByteOffsetDecoded last{YByteOffsetDecoded::OK, 0};
        for (std::uint64_t stop = 0;;) {
            // The flag speaks of the last call alone, so the range it is checked against begins
            // where the call before stopped.
            const std::uint64_t from = last.pixels;
            stop = std::min(capacity, stop + pieceLength(gen));
            last = decoder.decodeTo(stop);
            if (last.status == YByteOffsetDecoded::OK) {
                ASSERT_EQ(
                    decoder.wroteBelowMinusOne(),
                    std::any_of(pieces.begin() + std::ptrdiff_t(from),
                                pieces.begin() + std::ptrdiff_t(last.pixels), [](int v) { return v < -1; }))
                    << round << " at " << from;
            }
            // Ends on a failure, when the bytes run out before the stop, or at the capacity. The
            // call that stops at the capacity has no successor, so it must itself report values
            // left over, as the single call does.
            if (last.status != YByteOffsetDecoded::OK || last.pixels < stop || stop == capacity) break;
        }
        ASSERT_EQ(last.status, one.status) << round;
        ASSERT_EQ(last.pixels, one.pixels) << round;
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + std::ptrdiff_t(one.pixels), pieces.begin()))
            << round;
    }
}

// What a piece tells of its pixels below -1, for the mask: one such pixel
// anywhere among counts and -1 (gaps), reached by a one-byte step in a run of
// sixteen, of eight or alone, or by a wide step, is seen in its piece only.
TEST(ByteOffset, DecoderTellsWhetherAPieceHeldAPixelBelowMinusOne) {
    // Eight pieces of 512 pixels, so the indices 511 and 512 in the table are the last pixel of
    // one piece and the first of the next.
    const std::uint64_t n = 4096, piece = 512;
    // Some rows hold no low pixel at `at`. With {3000, -1, -1} no piece may raise the flag, and
    // with {3001, 0, -2} the low pixel is the one before. In {100, INT32_MAX, -1} a step of 2^31
    // wraps to -2^31 and needs the 64-bit level, yet the result is high and must not be reported.
    const struct {
        std::uint64_t at;
        int value, before;  // the pixel at, and the one before it
    } cases[] = {
        {0, -2, 0},           {5, -2, -1},
        {17, -3, -1},         {511, -2, -1},
        {512, -2, 0},         {1000, -2, 1000},
        {1031, INT32_MIN, 7}, {2048, -40000, 3},
        {4095, -2, -1},       {3000, -1, -1},
        {3001, 0, -2},        {100, INT32_MAX, -1},
        {101, -2, 40000},     {777, -1000000, -1000000},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> px(n);
        // The background runs through 0 to 4 with ten pixels of -1 in each hundred and nothing
        // lower, so a flag can come from the placed values alone.
        for (std::uint64_t i = 0; i < n; ++i) px[i] = i % 100 >= 90 ? -1 : static_cast<int>(i % 5);
        // The first pixel has no predecessor, so `before` is ignored at index 0.
        if (c.at) px[c.at - 1] = c.before;
        px[c.at] = c.value;
        const std::vector<unsigned char> bytes = encode(px, px.size());
        std::vector<std::int32_t> out(n);
        detail::YByteOffsetDecoder decoder(bytes.data(), bytes.size(), out.data(), n);
        for (std::uint64_t stop = piece; stop <= n; stop += piece) {
            ASSERT_EQ(decoder.decodeTo(stop).pixels, stop);
            // The expected answer comes from the pixels that were encoded, not from the decoder's
            // output.
            const bool low = std::any_of(px.begin() + std::ptrdiff_t(stop - piece),
                                         px.begin() + std::ptrdiff_t(stop), [](int v) { return v < -1; });
            EXPECT_EQ(decoder.wroteBelowMinusOne(), low) << c.at << " " << c.value << ", piece to " << stop;
        }
        EXPECT_EQ(out, px);
    }
}

// The mask a read gives is the detector's mask of the pixels read, wherever
// in the frame (first or last rows, modules or gaps) the -2 and the values
// below -2 are.
TEST(CbfReader, MaskOfTheReadIsTheDetectorMaskOfItsPixels) {
    const int width = 981, height = 407;  // two by two modules
    struct Case {
        const char* name;
        // x = -1 sets no pixel, while x = -2 asks for the whole frame to be filled with gaps and
        // scattered -2 values below.
        int x, y, value;  // one pixel set, or none for x < 0
        int x2, y2, value2;
    };
    const Case cases[] = {
        {"counts", -1, 0, 0, -1, 0, 0},
        {"-2 in a module, last row", 980, 406, -2, -1, 0, 0},
        {"-2 in a module, first row", 3, 0, -2, -1, 0, 0},
        {"-2 in a gap column and a gap row", 490, 10, -2, 100, 200, -2},
        {"-2 in a module, below -2 in the last gap row", 5, 5, -2, 100, 210, -3},
        {"below -2 first, -2 in a module last", 0, 0, -7, 900, 400, -2},
        {"below -2 in a module only", 20, 300, -1000000, -1, 0, 0},
        {"-2 in a module of a later band only", 700, 150, -2, -1, 0, 0},
        {"-2 in a gap of a later band, INT32_MIN in the last band", 487, 140, -2, 3, 380, INT32_MIN},
        {"-2 in a module of the first band, below -2 in a later band", 9, 1, -2, 600, 300, -3},
        {"INT32_MAX and -2 side by side", 100, 100, INT32_MAX, 101, 100, -2},
        {"-2 in the last pixel only", 980, 406, -2, 979, 406, -2},
        {"a detector's frame: -1 in the gaps, -2 all over the modules", -2, 0, 0, -1, 0, 0},
        {"a detector's frame, below -2 in its last band", -2, 0, 0, 400, 405, -5},
    };
    for (const Case& c : cases) {
        std::vector<int> px(std::size_t(width) * height);
        // The counts run from 0 to 499, so negative values come from the case alone.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<int>((i * 13) % 500);
        if (c.x == -2)
            for (std::size_t i = 0; i < px.size(); ++i) {
                const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
                // A module and its gap repeat every 494 columns and 212 rows: columns 487 to 493
                // and rows 195 to 211 are gap. The -2 values are put on module pixels only, one in
                // about 4099.
                if (x % 494 >= 487 || y % 212 >= 195)
                    px[i] = -1;
                else if (i % 4099 == 0)
                    px[i] = -2;
            }
        if (c.x >= 0) px[std::size_t(c.y) * width + c.x] = c.value;
        if (c.x2 >= 0) px[std::size_t(c.y2) * width + c.x2] = c.value2;
        const auto bytes = encode(px, px.size());
        const std::string raw(reinterpret_cast<const char*>(px.data()), px.size() * 4);  // little-endian
        // The same pixels are read encoded and plain, since the two kinds of section must lead to
        // the same mask.
        for (const bool compressed : {true, false}) {
            const std::string binary = compressed ? std::string(bytes.begin(), bytes.end()) : raw;
            const YImage img = readBytes(
                cbfFile(frame(width, height, binary.size(), compressed ? "x-CBF_BYTE_OFFSET" : "x-CBF_NONE"),
                        binary));
            ASSERT_EQ(testutil::pixelsOf<int>(img), px) << c.name;
            // The header names no detector; the frame size of 981 x 407 is enough for the reader
            // to supply a mask.
            const YImage mask = *img.optionalData().pixel_mask();
            EXPECT_EQ(mask.type(), datatypes::UINT) << c.name;
            EXPECT_EQ(
                testutil::pixelsOf<unsigned>(mask),
                testutil::pixelsOf<unsigned>(YDetector::mask(testutil::imageOf<int>(px, width, height))))
                << c.name << (compressed ? "" : ", uncompressed");
        }
    }
}

namespace {

// A Gantrex frame of two modules side by side (981 x 195) or one (487 x 195):
// counts, -1 in the gap columns; the value at index 0 as given.
std::vector<int> gantrexFrame(int width, int first) {
    std::vector<int> px(std::size_t(width) * 195);
    for (std::size_t i = 0; i < px.size(); ++i) {
        const int x = static_cast<int>(i % width);
        // At a width of 487 the column is at most 486, so the gap test does not apply and the
        // frame holds counts alone.
        px[i] = x % 494 >= 487 ? -1 : static_cast<int>((i * 7) % 300);
    }
    // Index 0 belongs to a module, so a -2 there is a marked pixel and not part of a gap.
    px[0] = first;
    return px;
}

// The expected mask of gantrexFrame: 1 in the gaps, 0 elsewhere.
std::vector<unsigned> gapsOf(int width) {
    std::vector<unsigned> m(std::size_t(width) * 195);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = int(i % width) % 494 >= 487 ? 1u : 0u;
    return m;
}

}  // namespace

// Files on disk (mapped): the mask of a detector size is shared by the images
// read, a caller writing to its image's mask writes to its own copy, sizes
// follow each other, and a -2 in a module still gets its 2.
TEST(CbfReader, SharedGapMaskPerSize) {
    iotest::ScratchDir dir;
    const auto write = [&](const std::string& name, int width, int first) {
        const std::string path = dir.file(name);
        YImageWriter::write(testutil::imageOf<int>(gantrexFrame(width, first), width, 195), path,
                            YImageWriter::CBF);
        return path;
    };
    const std::string one = write("one.cbf", 487, 5), two = write("two.cbf", 981, 5),
                      bad = write("bad.cbf", 981, -2);
    // The image read is gone when this returns, so the mask handed back must keep its data alive
    // by itself.
    const auto maskOf = [](const std::string& path) {
        YImage img;
        readImage(img, path.c_str());
        return *img.optionalData().pixel_mask();
    };

    YImage first = maskOf(two);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(first), gapsOf(981));
    {
        YImage second = maskOf(two);
        EXPECT_EQ(second.cdata(), first.cdata());  // one block for the size
        // Pixel (600, 0) lies in the second module and is 0 in the shared mask, so a 7 that
        // reached the shared block would show in the comparisons after this scope.
        second.setPixel<unsigned>(600, 0, 7u);     // the caller's own copy
        EXPECT_NE(second.cdata(), first.cdata());
    }
    EXPECT_EQ(testutil::pixelsOf<unsigned>(maskOf(two)), gapsOf(981));
    EXPECT_EQ(testutil::pixelsOf<unsigned>(first), gapsOf(981));

    // Another size, then the first again.
    EXPECT_EQ(testutil::pixelsOf<unsigned>(maskOf(one)), gapsOf(487));
    EXPECT_EQ(testutil::pixelsOf<unsigned>(maskOf(two)), gapsOf(981));
    std::vector<unsigned> withBad = gapsOf(981);
    withBad[0] = 2u;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(maskOf(bad)), withBad);
    // The 2 of the file before must not stay behind in the mask shared by this size.
    EXPECT_EQ(testutil::pixelsOf<unsigned>(maskOf(two)), gapsOf(981));
}

// Two threads reading files of two detector sizes at once, each size in turn:
// every image and mask right.
TEST(CbfReader, ConcurrentReadsOfTwoSizes) {
    iotest::ScratchDir dir;
    const int widths[2] = {487, 981};
    std::string paths[2];
    std::vector<int> pixels[2];
    for (int k : {0, 1}) {
        pixels[k] = gantrexFrame(widths[k], 5);
        paths[k] = dir.file("size" + std::to_string(k) + ".cbf");
        YImageWriter::write(testutil::imageOf<int>(pixels[k], widths[k], 195), paths[k], YImageWriter::CBF);
    }
    // The threads count mismatches and the main thread checks the sum after both joins.
    std::atomic<int> wrong{0};
    const auto reader = [&](int start) {
        for (int round = 0; round < 20; ++round) {
            // One thread starts with the small size and the other with the large, and both
            // alternate, so each reads either size ten times and the two tend to ask for different
            // masks at the same moment.
            const int k = (start + round) % 2;
            YImage img;
            readImage(img, paths[k].c_str());
            if (testutil::pixelsOf<int>(img) != pixels[k] ||
                testutil::pixelsOf<unsigned>(*img.optionalData().pixel_mask()) != gapsOf(widths[k]))
                ++wrong;
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Damaged files on disk, large enough for the checksum to run beside the
// decoding: a wrong checksum and a file cut inside its binary section are
// refused with the file's name, and the caller's image stays as it was.
TEST(CbfReader, DamagedFilesLeaveTheImageAlone) {
    std::vector<std::int32_t> px(1 << 20);
    // Steps of 16 bits: three bytes a pixel, so that half the section
    // still has a byte for every pixel.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::int32_t>((i * 1000) % 30000);
    std::vector<unsigned char> enc(px.size() * 4);
    enc.resize(encodeByteOffset(px.data(), px.size(), enc.data(), enc.size(), px.size() / 4));
    const std::string binary(enc.begin(), enc.end());
    const std::string md5 = "Content-MD5: " + md5Base64(binary) + "\r\n";
    const std::string good = cbfFile(frame(1024, 1024, binary.size(), "x-CBF_BYTE_OFFSET", md5), binary);
    const std::size_t start = good.size() - binary.size();
    std::string flipped = good;
    flipped[start + binary.size() / 2] ^= 0x10;
    // The header's size kept (longer than the file), or made to fit the rest.
    const std::string half = good.substr(0, start + binary.size() / 2);
    // These 1200001 bytes hold 400001 pixels. They are still more than the 1048576 pixels of the
    // frame, so the check for one byte per pixel passes and the shortage is found by the decoder.
    const std::string cut = binary.substr(0, 1 + 3 * 400000);  // ends between two pixels
    const std::string fitted = cbfFile(frame(1024, 1024, cut.size(), "x-CBF_BYTE_OFFSET"), cut);
    std::vector<std::int32_t> scratch(px.size());
    const std::string endsAfter =
        " corrupted. Binary content ends after " +
        std::to_string(decodeByteOffset(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(),
                                        scratch.data(), scratch.size())
                           .pixels) +
        " of 1048576 pixels";
    // The checksum matches the shortened section, so it must not hide the missing pixels.
    const std::string fittedWithMd5 = cbfFile(
        frame(1024, 1024, cut.size(), "x-CBF_BYTE_OFFSET", "Content-MD5: " + md5Base64(cut) + "\r\n"), cut);
    // Cut inside a 16-bit escape: the wide step's first bytes only.
    std::vector<std::int32_t> stepped(px.begin(), px.end());
    // The pixel before is 14000, so the last step is 16000, stored as 80 80 3E. It keeps its three
    // bytes, and dropping the final one leaves half a value.
    stepped.back() = 30000;
    std::vector<unsigned char> enc2(stepped.size() * 4);
    // A limit of 0 allows no 32-bit step at all, so the encoder succeeds only because every step
    // fits 16 bits.
    enc2.resize(encodeByteOffset(stepped.data(), stepped.size(), enc2.data(), enc2.size(), 0));
    ASSERT_EQ(enc2.size(), enc.size());
    const std::string escape(enc2.begin(), enc2.end() - 1);
    const std::string inEscape = cbfFile(frame(1024, 1024, escape.size(), "x-CBF_BYTE_OFFSET"), escape);

    iotest::ScratchDir dir;
    struct Case {
        const std::string* file;
        std::string message;  // after the name
    };
    const Case cases[] = {
        {&flipped, " corrupted. Md5 sum does not match"},
        {&half, " corrupted. Binary size too large."},
        {&fitted, endsAfter},
        {&fittedWithMd5, endsAfter},
        {&inEscape, " corrupted. Binary content not valid"},
    };
    for (const int threads : {1, 4}) {
        const int saved = static_cast<int>(numThreads());
        setNumThreads(threads);
        for (const Case& c : cases) {
            const std::string path = dir.file("damaged.cbf");
            iotest::writeFile(path, *c.file);
            // The image holds known pixels before the read, which shows afterwards whether the
            // failed read touched it.
            YImage img = testutil::imageOf<int>({1, 2, 3}, 3, 1);
            EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readImage(img, path.c_str()); }),
                      path + c.message)
                << c.message << " at " << threads;
            EXPECT_EQ(testutil::pixelsOf<int>(img), (std::vector<int>{1, 2, 3})) << c.message;
        }
        setNumThreads(saved);
    }
    // The undamaged file is read last, to show that the errors above come from the damage and not
    // from the way the file was built.
    const std::string path = dir.file("good.cbf");
    iotest::writeFile(path, good);
    YImage img;
    readImage(img, path.c_str());
    EXPECT_EQ(testutil::pixelsOf<int>(img), std::vector<int>(px.begin(), px.end()));
}

// A large frame whose encoding fails in a later piece falls back to plain
// values, with their checksum, at one thread and at several.
TEST(CbfWriter, LargeFrameFallsBackToPlainValues) {
    std::vector<int> px(1 << 20);
    std::mt19937 gen(5);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = i < px.size() / 2 ? static_cast<int>(i % 100) : static_cast<int>(gen());
    const YImage image = testutil::imageOf<int>(px, 1024, 1024);
    iotest::ScratchDir dir;
    std::string written[2];
    for (int k : {0, 1}) {
        const int saved = static_cast<int>(numThreads());
        setNumThreads(k == 0 ? 1 : 4);
        YImageWriter::write(image, dir.file("plain.cbf"));
        setNumThreads(saved);
        written[k] = iotest::readFile(dir.file("plain.cbf"));
        EXPECT_NE(written[k].find("conversions=\"x-CBF_NONE\""), std::string::npos);
        // Reading the file back also checks its checksum, which has to be that of the plain values
        // and not of the abandoned encoding.
        EXPECT_EQ(testutil::pixelsOf<int>(readBytes(written[k])), px);
    }
    EXPECT_EQ(written[0], written[1]);
}
