// TIFF and EDF readers, the TIFF header block, the detector layout, the
// writer's choices, readImage and the table of formats by file-name ending.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <halvren/YBlockPool.h>
#include <halvren/YException.h>
#include <yimage/YDetector.h>
#include <yimage/YEdfReader.h>
#include <yimage/YFileSeriesIterator.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageFormats.h>
#include <yimage/YImageSeries.h>
#include <yimage/YImageWriter.h>
#include <yimage/YReadImage.h>
#include <yimage/YTifReader.h>
#include "YImageFormats_p.h"
#include "YReadFile_p.h"
#include "file_size_limit.h"
#include "image_test_util.h"
#include "io_test_support.h"

using namespace halvren;
using namespace halvren::imglib;

namespace {

// The defaults make a 2 x 2 image of 16-bit samples that the reader accepts, so a test changes
// just the fields it is about. rowsPerStrip has no effect when tiled is set, because makeTiff then
// writes one tile instead of strips.
struct TiffSpec {
    std::uint32_t width = 2, height = 2;
    std::uint16_t bits = 16;
    std::uint16_t format = 0;  // 0: no SampleFormat tag
    std::uint16_t samples = 1;
    bool tiled = false;
    std::uint32_t rowsPerStrip = 1;
};

// A TIFF written by libtiff itself, pixels 0, 1, 2, ... in bytes.
void makeTiff(const std::string& path, const TiffSpec& s) {
    // The tags have to be set before the first tile or scanline goes out, because libtiff fixes
    // the layout of the data at that point. The ASSERT below needs a function returning void and
    // leaves makeTiff alone, so the calling test goes on after a failed open.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    if (s.format) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // The reader tests expect this whole text back as the description and the part after "SN " as
    // the detector number.
    TIFFSetField(tif, TIFFTAG_MODEL, "Brenk 1M SN 1-0001");
    // Bytes in one row: 3 pixels of one 64-bit sample give 3 * 1 * 64 / 8 = 24. The multiplication
    // comes before the division, so 2 pixels of 12 bits give 3 bytes and lose nothing to rounding.
    const std::size_t row = std::size_t(s.width) * s.samples * s.bits / 8;
    if (s.tiled) {
        // TIFF tile sides must be multiples of 16. One zero-filled tile is written, which covers
        // the whole image for the 16 x 16 spec that uses this branch.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<unsigned char> tile(TIFFTileSize(tif));
        TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
        std::vector<unsigned char> line(row);
        for (std::uint32_t y = 0; y < s.height; ++y) {
            // The count runs on from row to row and wraps at 256. With rows of 24 bytes, row 1
            // starts at 24, so a reader that drops, repeats or swaps rows yields other bytes than
            // 0, 1, 2, ...
            for (std::size_t i = 0; i < row; ++i) line[i] = static_cast<unsigned char>(y * row + i);
            TIFFWriteScanline(tif, line.data(), y, 0);
        }
    }
    // Closing writes the directory. Until then the file can't be read back.
    TIFFClose(tif);
}

// An uncompressed TIFF written by hand, so that the directory may announce
// any size: little-endian, one sample of `bits` floating-point bits, eight
// strips of `stripBytes` bytes each.
std::string handmadeTiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                         std::uint32_t stripBytes) {
    // One directory entry, 12 bytes in the file. The fields go out one by one through put, so
    // neither the padding nor the byte order of the machine reaches the file.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4;
    // File positions, each block starting where the one before ends. The strip offsets stand at 8
    // + 2 + 120 + 4 = 134, the strip byte counts at 134 + 32 = 166 and the pixels at 166 + 32 =
    // 198. A new directory entry must raise the entry count, which moves all three.
    constexpr std::uint32_t entries = 10, strips = 8, offsets = 8 + 2 + entries * 12 + 4,
                            counts = offsets + 4 * strips, pixels = counts + 4 * strips;
    // TIFF wants the entries in ascending order of tag, so a new one must go in at its place. Rows
    // per strip are rounded up so that eight strips cover the height: 2147483647 rows give
    // 268435455 + 1 = 268435456 rows per strip.
    const Entry dir[entries] = {
        {TIFFTAG_IMAGEWIDTH, LONG, 1, width},
        {TIFFTAG_IMAGELENGTH, LONG, 1, height},
        {TIFFTAG_BITSPERSAMPLE, SHORT, 1, bits},
        {TIFFTAG_COMPRESSION, SHORT, 1, COMPRESSION_NONE},
        {TIFFTAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, LONG, strips, offsets},
        {TIFFTAG_SAMPLESPERPIXEL, SHORT, 1, 1},
        {TIFFTAG_ROWSPERSTRIP, LONG, 1, height / strips + (height % strips != 0)},
        {TIFFTAG_STRIPBYTECOUNTS, LONG, strips, counts},
        {TIFFTAG_SAMPLEFORMAT, SHORT, 1, SAMPLEFORMAT_IEEEFP},
    };
    // The length is given because the text ends in a zero byte, which the constructor taking a
    // plain literal would drop. "II" announces little-endian numbers, which is what put writes.
    std::string out("II*\0", 4);
    // Writes the low byte first whatever the machine's own order: put(198, 4) appends C6 00 00 00.
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The directory follows directly after this 8-byte file header.
    put(8, 4);
    put(entries, 2);
    for (const Entry& e : dir) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);  // a SHORT sits in the first two bytes, little-endian
    }
    // An offset of zero for the next directory ends the chain: the file holds one image.
    put(0, 4);
    // The strips lie back to back. With 8 bytes per strip they start at 198, 206 and so on up to
    // 254, and the file ends at 262.
    for (std::uint32_t i = 0; i < strips; ++i) put(pixels + i * stripBytes, 4);
    for (std::uint32_t i = 0; i < strips; ++i) put(stripBytes, 4);
    return out + std::string(std::size_t(strips) * stripBytes, '\0');
}

// Decodes an image and lets the reader's exceptions through to the caller. iotest::readFile, also
// used in these tests, returns the raw bytes of a file instead, so the qualifier matters.
YImage readFile(const std::string& path) {
    YImage img;
    readImage(img, path.c_str());
    return img;
}

// The header must bring its own line ends: the closing brace follows its last character directly,
// and the data starts after the newline behind the brace.
std::string edf(const std::string& header, const std::string& data) { return "{\n" + header + "}\n" + data; }

// Runs the EDF reader on bytes in memory, with no file involved. The name "a.edf" is what the
// reader puts into its error messages, and HeaderErrors compares against it.
YImage readEdf(const std::string& bytes) {
    image::YImageData data(static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(data.data(), bytes.data(), bytes.size());
    YEdfReader reader(data, "a.edf");
    YImage img;
    reader.readData(img);
    return img;
}

}  // namespace

// Writes one file per sample size and format and checks that readImage returns the element type,
// the size and every byte unchanged, along with the metadata taken from the model tag and the
// path.
TEST(TifReader, PixelTypes) {
    iotest::ScratchDir dir;
    struct Case {
        std::uint16_t bits, format;
        datatypes::Type type;
    };
    // The format numbers are those of TIFF's SampleFormat tag: 1 unsigned, 2 signed, 3 floating
    // point. With 0 the tag is missing, and the samples must come back as unsigned.
    const Case cases[] = {{16, 0, datatypes::UINT}, {16, 2, datatypes::INT}, {64, 3, datatypes::FLOAT},
                          {8, 1, datatypes::UINT},  {32, 2, datatypes::INT}, {32, 3, datatypes::FLOAT}};
    for (const Case& c : cases) {
        // The format is part of the name because the bit count alone is not unique: two cases have
        // 16 bits and two have 32.
        const std::string path =
            dir.file("t" + std::to_string(c.bits) + "_" + std::to_string(c.format) + ".tif");
        TiffSpec spec;
        spec.bits = c.bits;
        spec.format = c.format;
        spec.width = 3;
        spec.height = 5;
        spec.rowsPerStrip = 2;  // three strips, the last one short
        makeTiff(path, spec);
        const YImage img = readFile(path);
        EXPECT_EQ(img.type(), c.type);
        EXPECT_EQ(img.typeBits(), c.bits);
        ASSERT_EQ(img.width(), 3);
        ASSERT_EQ(img.height(), 5);
        // size() counts pixels, so the byte count follows from the sample size: 15 pixels of 64
        // bits make 120 bytes. All cases stay below 256 bytes, so the pattern from makeTiff
        // doesn't wrap here.
        std::vector<unsigned char> bytes(img.cdata(), img.cdata() + img.size() * c.bits / 8);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(i)) << c.bits;
        EXPECT_EQ(*img.optionalData().description(), "Brenk 1M SN 1-0001");
        EXPECT_EQ(*img.optionalData().detector_number(), "1-0001");
        EXPECT_EQ(*img.optionalData().imageDescription(), path);
    }
}

// Goes through the ways a TIFF is turned down: by its tags, by a sample size without an element
// type, by missing data, by dimensions that overflow, and by a file that doesn't open. Each must
// end in an exception of the expected type, with a message that names the file where the file is
// to blame.
TEST(TifReader, RefusedFiles) {
    iotest::ScratchDir dir;
    const std::string path = dir.file("a.tif");
    const std::string prefix = "Image " + path + " is corrupted. ";
    struct Case {
        TiffSpec spec;
        std::string message;
    };
    TiffSpec rgb;
    rgb.bits = 8;
    rgb.samples = 3;
    TiffSpec twelve;
    twelve.bits = 12;
    TiffSpec half;
    half.bits = 16;
    half.format = 3;
    TiffSpec tiled;
    tiled.width = tiled.height = 16;
    tiled.tiled = true;
    // Each spec departs from the accepted defaults in one respect, so the message shows which
    // check refused it. The size message gains "(for FLOAT images)" for 16-bit samples because
    // that size is fine for integers.
    const Case cases[] = {
        {rgb, prefix + "unsupported TIFFTAG_SAMPLESPERPIXEL (must be 1)."},
        {twelve, prefix + "unsupported TIFFTAG_BITSPERSAMPLE 12."},
        {half, prefix + "unsupported TIFFTAG_BITSPERSAMPLE 16 (for FLOAT images)."},
        {tiled, prefix + "tiled images are not supported."},
    };
    for (const Case& c : cases) {
        makeTiff(path, c.spec);
        EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readFile(path); }), c.message);
    }
    // A width without an element type passes the tag check and fails with the pixels.
    TiffSpec odd;
    odd.bits = 24;
    makeTiff(path, odd);
    EXPECT_EQ(iotest::messageOf<YNotImplementedException>([&] { readFile(path); }),
              "Missing implementation for type UINT of size 24");
    // Cut short: the strips no longer hold the image.
    TiffSpec big;
    // The pixels take 64 * 64 * 2 = 8192 bytes, so the 4000 bytes kept below can't hold them
    // wherever the rest of the file lies. The wording of the error is left open; that there is one
    // is not.
    big.width = big.height = 64;
    big.rowsPerStrip = 64;
    makeTiff(path, big);
    std::string bytes = iotest::readFile(path);
    const std::string cut = dir.file("cut.tif");
    iotest::writeFile(cut, bytes.substr(0, 4000));
    EXPECT_NE(iotest::messageOf<YImageCorruptedException>([&] { readFile(cut); }), "<no exception>");
    // Sizes beyond 64 bits are corrupt files, also when width x height x 8
    // would wrap to a byte count the file holds.
    const struct {
        // The second pair is picked for its product: 1073807362 * 2147352580 = 2^61 + 8, times 8
        // bytes is 2^64 + 64, which wraps to 64 in 64 bits. That is just what the eight strips of
        // 8 bytes hold, so a check on the wrapped product would accept the file. The first pair
        // also passes 2^64 but wraps to a huge number.
        std::uint32_t width, height;
    } huge[] = {{2147483647, 2147483647}, {1073807362, 2147352580}};
    for (const auto& h : huge) {
        iotest::writeFile(cut, handmadeTiff(h.width, h.height, 64, 8));
        const std::string message = iotest::messageOf<YImageCorruptedException>([&] { readFile(cut); });
        // rfind with position 0 tests for a prefix. What follows the prefix may depend on which
        // check meets the bad size first.
        EXPECT_EQ(message.rfind("Image " + cut + " is corrupted. ", 0), 0u) << message;
    }
    iotest::writeFile(cut, "II*\0garbage");
    EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readFile(cut); }),
              "Image " + cut + " is corrupted. could not open file.");
}

// Reads a TIFF from a copy of its bytes in memory. The name handed to the reader ends up as the
// image description, where readImage puts the path of the file.
TEST(TifReader, FromMemoryAndEmptyImage) {
    iotest::ScratchDir dir;
    const std::string path = dir.file("m.tif");
    TiffSpec spec;
    spec.bits = 32;
    spec.format = 2;
    makeTiff(path, spec);
    const std::string bytes = iotest::readFile(path);
    image::YImageData data(static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(data.data(), bytes.data(), bytes.size());
    YTifReader reader(data, "live image");
    YImage img;
    reader.readData(img);
    EXPECT_EQ(img.width(), 2);
    EXPECT_EQ(*img.optionalData().imageDescription(), "live image");
    EXPECT_EQ(reader.frameNumber(), 0);
}

// Pins the writer's header byte by byte. The directory's count is at 8 and its 14 entries of 12
// bytes start at 10, with each entry's value 8 bytes in. Values too long for an entry follow from
// 184, then the header text, and the pixels start at 4096. A change to any length moves what comes
// after it.
TEST(TifWriter, HeaderBlock) {
    iotest::ScratchDir dir;
    // Every call overwrites h.tif, so the last block() call decides what the read at the end of
    // the test sees.
    const auto block = [&](const std::string& description, YImageWriter::Format format) {
        YImage img = testutil::imageOf<int>({1, 2, 3, 4, 5, 6}, 3, 2);
        if (!description.empty()) img.optionalData().set_description(description);
        const std::string path = dir.file("h.tif");
        YImageWriter::write(img, path, format);
        return iotest::readFile(path);
    };
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended where char is
    // signed, which would fill the upper bits of the sum.
    const auto u16 = [](const std::string& b, std::size_t at) {
        return unsigned(static_cast<unsigned char>(b[at])) | unsigned(static_cast<unsigned char>(b[at + 1]))
                                                                 << 8;
    };
    const auto u32 = [&](const std::string& b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
    const std::string none = block("", YImageWriter::TIF_INT);
    // 4096 bytes of header block and six pixels of 4 bytes.
    ASSERT_EQ(none.size(), 4096u + 24);
    EXPECT_EQ(none.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(u32(none, 4), 8u);
    EXPECT_EQ(u16(none, 8), 14u);
    // The offset of the next directory, right after the entries: 10 + 14 * 12 = 178. Zero means
    // there is none.
    EXPECT_EQ(u32(none, 178), 0u);
    // Without a description the two resolutions come first, 8 bytes each at 184 and 192, and the
    // software name follows at 200.
    EXPECT_EQ(u32(none, 10 + 9 * 12 + 8), 184u);  // XResolution
    EXPECT_EQ(u32(none, 10 + 10 * 12 + 8), 192u);
    EXPECT_EQ(u32(none, 10 + 12 * 12 + 8), 200u);  // Software
    EXPECT_EQ(none.substr(200, 7), std::string("OSTREL\0", 7));
    // The last entry gives the sample format: 2 for signed integers here, 3 for floating point in
    // the next file.
    EXPECT_EQ(u16(none, 10 + 13 * 12 + 8), 2u);
    EXPECT_EQ(u16(none, 10 + 13 * 12 + 10), 2u);

    const std::string abc = block("abc", YImageWriter::TIF_FLOAT);
    // Three letters and the closing zero fill exactly the four bytes of the entry's value field,
    // so the text is stored in place and the resolutions stay at 184.
    EXPECT_EQ(abc.substr(10 + 5 * 12 + 8, 4), std::string("abc\0", 4));
    EXPECT_EQ(u32(abc, 10 + 9 * 12 + 8), 184u);
    // The software name ends at 200 + 7 = 207, and the header text starts at the next multiple of
    // four, 208.
    EXPECT_EQ(abc.substr(208, 16), "# Detector: abc ");
    EXPECT_EQ(u16(abc, 10 + 13 * 12 + 8), 3u);
    float first;
    // The image holds ints, so the float 1.0 at the start of the pixels shows that the values were
    // converted and not copied bit for bit.
    std::memcpy(&first, abc.data() + 4096, 4);
    EXPECT_EQ(first, 1.0f);

    const std::string ten = block("0123456789", YImageWriter::TIF_INT);
    // Eleven bytes with the closing zero don't fit the entry, so it holds an offset instead. The
    // text takes 184 to 194, and the rest moves up in steps rounded to four: resolutions at 196
    // and 204, software name at 212, header text at 220.
    EXPECT_EQ(u32(ten, 10 + 5 * 12 + 8), 184u);
    EXPECT_EQ(ten.substr(184, 11), std::string("0123456789\0", 11));
    EXPECT_EQ(u32(ten, 10 + 9 * 12 + 8), 196u);
    EXPECT_EQ(u32(ten, 10 + 10 * 12 + 8), 204u);
    EXPECT_EQ(ten.substr(212, 7), std::string("OSTREL\0", 7));
    EXPECT_EQ(ten.substr(220, 23), "# Detector: 0123456789 ");

    // A header text that does not fit is left out; the file still reads.
    const std::string longText(3000, 'd');
    const std::string big = block(longText, YImageWriter::TIF_INT);
    // Where the header text would start: the description ends at 184 + 3001 = 3185, rounded up to
    // 3188, then 16 bytes of resolutions and 8 for the software name give 3212. The 884 bytes left
    // can't take a text that repeats 3000 letters, so they must all be zero.
    const std::size_t textAt = (184 + longText.size() + 1 + 3) / 4 * 4 + 16 + 8;
    EXPECT_EQ(big.substr(textAt, 4096 - textAt), std::string(4096 - textAt, '\0'));
    const YImage back = readFile(dir.file("h.tif"));
    EXPECT_EQ(*back.optionalData().description(), longText);
}

// Writes metadata with a TIFF and reads it back. The detector number is never set: it comes out of
// the description, from the part after "SN ". 3e9 lies outside the 32-bit signed range, so the
// pixels survive only if they are stored as floating point.
TEST(TifWriter, RoundTripKeepsEveryHeaderLine) {
    iotest::ScratchDir dir;
    YImage img = testutil::imageOf<float>({1.5f, -2.25f, 3e9f, 0.0f}, 2, 2);
    auto& md = img.optionalData();
    md.set_description(std::string("Brenk 9M SN 7-0007"));
    md.set_data_collection_date(std::string("2020-01-02T03:04:05.678"));
    md.set_count_time(0.25f);
    md.set_wavelength(1.1f);
    md.set_beam_center_x(1.0f);
    md.set_beam_center_y(2.0f);
    const std::string path = dir.file("r.tif");
    YImageWriter::write(img, path);
    const YImage back = readFile(path);
    EXPECT_EQ(back.type(), datatypes::FLOAT);
    EXPECT_EQ(testutil::pixelsOf<float>(back), (std::vector<float>{1.5f, -2.25f, 3e9f, 0.0f}));
    const auto& b = back.optionalData();
    EXPECT_EQ(*b.description(), "Brenk 9M SN 7-0007");
    EXPECT_EQ(*b.detector_number(), "7-0007");
    EXPECT_EQ(*b.data_collection_date(), "2020-01-02T03:04:05.678");
    EXPECT_EQ(b.count_time(), md.count_time());
    EXPECT_EQ(b.wavelength(), md.wavelength());
    EXPECT_EQ(b.beam_center_y(), md.beam_center_y());

    // Without a description the first header line is an ordinary value.
    YImage plain = testutil::imageOf<int>({7}, 1, 1);
    plain.optionalData().set_count_time(3.0f);
    YImageWriter::write(plain, path);
    EXPECT_EQ(*readFile(path).optionalData().count_time(), 3.0f);
}

// Shows how the writer settles on a format: by the ending as written, unless a format was given,
// and for TIFF also by the element type of the image.
TEST(ImageWriter, FormatChoice) {
    iotest::ScratchDir dir;
    // The low byte of the last directory entry's value, at 10 + 13 * 12 + 8 = 174, the same place
    // HeaderBlock checks.
    const auto sampleFormat = [&](const std::string& path) {
        const std::string b = iotest::readFile(path);
        return static_cast<unsigned char>(b.at(10 + 13 * 12 + 8));
    };
    // An unknown ending doesn't fail in the constructor. The writer takes the format NONE, and the
    // exception comes from write, before a file is created.
    EXPECT_EQ(YImageWriter(dir.file("out.CBF")).format(), YImageWriter::NONE);
    EXPECT_EQ(iotest::messageOf<YUnknownFormatException>(
                  [&] { YImageWriter(dir.file("out.CBF")).write(testutil::imageOf<int>({1}, 1, 1)); }),
              "YImageWriter: File format is NONE");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.CBF")));
    EXPECT_EQ(YImageWriter(dir.file("out.cbf")).format(), YImageWriter::CBF);

    // With no format given, a double image becomes floating point and the 16-bit images become
    // signed integers. Asking for TIF_FLOAT changes the result for int but not for unsigned int,
    // which is stored as integers either way.
    const std::string scan = dir.file("scan.tif");
    YImageWriter::write(testutil::imageOf<double>({1.0}, 1, 1), scan);
    EXPECT_EQ(sampleFormat(scan), 3);
    YImageWriter::write(testutil::imageOf<short>({1}, 1, 1), scan);
    EXPECT_EQ(sampleFormat(scan), 2);
    YImageWriter::write(testutil::imageOf<unsigned short>({1}, 1, 1), scan);
    EXPECT_EQ(sampleFormat(scan), 2);
    YImageWriter::write(testutil::imageOf<unsigned int>({1}, 1, 1), scan, YImageWriter::TIF_FLOAT);
    EXPECT_EQ(sampleFormat(scan), 2);
    YImageWriter::write(testutil::imageOf<int>({1}, 1, 1), scan, YImageWriter::TIF_FLOAT);
    EXPECT_EQ(sampleFormat(scan), 3);

    // A format given to the constructor outlasts a later file name: the file is called a.cbf yet
    // starts with the "II" of a TIFF.
    YImageWriter tifInt(std::string(), YImageWriter::TIF_INT);
    tifInt.setFileName(dir.file("a.cbf"));
    EXPECT_EQ(tifInt.format(), YImageWriter::TIF_INT);
    tifInt.write(testutil::imageOf<int>({1}, 1, 1));
    EXPECT_EQ(iotest::readFile(dir.file("a.cbf")).substr(0, 2), "II");

    // The writer doesn't create missing directories, and the first one of the path must not appear
    // either.
    const std::string missing = dir.file("no/such/dir/x.cbf");
    EXPECT_EQ(iotest::messageOf<YNoFileAccessException>(
                  [&] { YImageWriter::write(testutil::imageOf<int>({1}, 1, 1), missing); }),
              "No write access to " + missing);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

// Images that can't be written must be refused before the target is touched, so the earlier
// content has to be there after each refusal. A description of 5000 characters is refused because
// it can't fit the 4096 bytes ahead of the pixels.
TEST(ImageWriter, RefusalLeavesTheFileUntouched) {
    iotest::ScratchDir dir;
    const std::string path = dir.file("keep.tif");
    iotest::writeFile(path, "precious");
    EXPECT_EQ(iotest::messageOf<YNotImplementedException>(
                  [&] { YImageWriter::write(testutil::imageOf<bool>({true}, 1, 1), path); }),
              "Missing implementation for type BOOL of size 8");
    EXPECT_EQ(iotest::messageOf<YNotImplementedException>([&] {
                  YImageWriter::write(testutil::imageOf<char>({'a'}, 1, 1), path, YImageWriter::TIF);
              }),
              "Missing implementation for type CHAR of size 8");
    EXPECT_EQ(iotest::readFile(path), "precious");
    YImage tooLong = testutil::imageOf<int>({1}, 1, 1);
    tooLong.optionalData().set_description(std::string(5000, 'x'));
    EXPECT_THROW(YImageWriter::write(tooLong, path), YOutOfRangeException);
    EXPECT_EQ(iotest::readFile(path), "precious");
}

// /dev/full is a Linux device that opens normally and answers writes with "no space left". The
// format is named because the path has no ending to choose it by.
TEST(ImageWriter, ReportsWriteErrors) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(iotest::messageOf<YNoFileAccessException>([&] {
                  YImageWriter::write(testutil::imageOf<int>({1, 2}, 2, 1), "/dev/full", YImageWriter::CBF);
              }),
              "Error writing /dev/full: No space left on device");
}

namespace {

// Sorted, because the order of a directory iterator is unspecified. Hidden and temporary names are
// listed too, so a leftover of the writer shows up in the comparisons.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

YImage readBack(const std::string& path) {
    YImage image;
    readImage(image, path.c_str());
    return image;
}

// stat follows links, so for a link this gives the mode of its target. The mask strips the file
// type and keeps the permission bits with setuid, setgid and sticky. A path that can't be examined
// gives 0, which matches none of the expected modes.
unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(ImageWriter, FailureOnAFullDiskKeepsTheOldFileAndLeavesNothing) {
    // A large image against files that may not pass 8 KiB: the write fails,
    // the earlier good file stays byte for byte, and no other file remains.
    const YImage small = testutil::imageOf<int>({7}, 1, 1);
    // 40,000 pixels take 160,000 bytes as 32-bit samples, and 40,000 even at a single byte per
    // pixel, so no format gets under the limit. The small image is written before the limit
    // applies.
    const YImage large = testutil::imageOf<int>(std::vector<int>(200 * 200, 3), 200, 200);
    for (const auto format : {YImageWriter::CBF, YImageWriter::TIF_INT, YImageWriter::TIF_FLOAT}) {
        for (const bool existing : {true, false}) {
            iotest::ScratchDir dir;
            const std::string path = dir.file("image.out");
            if (existing) YImageWriter::write(small, path, format);
            const std::string before = existing ? iotest::readFile(path) : std::string();
            // The limit belongs to a child process, so this process can go on writing files. The
            // message travels back as the child's result and is compared here.
            const std::string result = testutil::inChildWithFileSizeLimit(8192, [&] {
                return iotest::messageOf<YNoFileAccessException>(
                    [&] { YImageWriter::write(large, path, format); });
            });
            // strerror supplies the wording, so the test doesn't depend on how the C library
            // phrases EFBIG.
            EXPECT_EQ(result, "Error writing " + path + ": " + std::strerror(EFBIG)) << format << existing;
            EXPECT_EQ(namesIn(dir.path()),
                      existing ? std::vector<std::string>{"image.out"} : std::vector<std::string>{})
                << format << existing;
            if (existing) {
                // Compared as a bool so that a failure doesn't print two binary files.
                EXPECT_TRUE(iotest::readFile(path) == before) << "old file changed " << format;
            }
        }
    }
}

// Whether a file is new, replaced or reached through a link, the writer must leave what a plain
// write in place would: the same mode, the same link and no extra file in the directory.
TEST(ImageWriter, ReplacedFileKeepsItsModeAndLinks) {
    iotest::ScratchDir dir;
    const YImage one = testutil::imageOf<int>({1}, 1, 1);
    const YImage two = testutil::imageOf<int>({2}, 1, 1);
    // A new file: the mode a plain open gives under the process's umask.
    const mode_t mask = ::umask(027);
    // A plain open asks for 0666, and the umask 027 takes away group write and everything for
    // others: 0640. The umask counts for the whole process, so it is put back right after the
    // write.
    const std::string fresh = dir.file("fresh.cbf");
    YImageWriter::write(one, fresh);
    ::umask(mask);
    EXPECT_EQ(modeOf(fresh), 0640u);
    // An existing file keeps its permission bits.
    const std::string kept = dir.file("kept.tif");
    YImageWriter::write(one, kept);
    ::chmod(kept.c_str(), 0604);
    // A newly created file would get 0604 only under a umask of 062, so these bits must have been
    // taken over from the file being replaced.
    YImageWriter::write(two, kept);
    EXPECT_EQ(modeOf(kept), 0604u);
    EXPECT_EQ(testutil::pixelsOf<int>(readBack(kept)), std::vector<int>{2});
    // A link keeps pointing at the file, which now holds the new image.
    const std::string link = dir.file("link.cbf");
    std::filesystem::create_symlink(fresh, link);
    // The link itself must not be replaced by a regular file. The image goes to fresh.cbf, which
    // also keeps its mode of 0640, and the final listing shows no helper file left.
    YImageWriter::write(two, link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testutil::pixelsOf<int>(readBack(fresh)), std::vector<int>{2});
    EXPECT_EQ(modeOf(fresh), 0640u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fresh.cbf", "kept.tif", "link.cbf"}));
}

// Reads the same eight data bytes under different headers. It also covers header details: runs of
// spaces in a value shrink to one, key names match in any case, and the raw header runs from the
// opening brace up to the closing one without including it.
TEST(EdfReader, ByteOrders) {
    const std::string header =
        "HeaderID = EH:000001:000000:000000 ;\nByteOrder = HighByteFirst ;\nDataType = SignedInteger ;\n"
        "Dim_1 = 2 ;\nDim_2 = 1 ;\nSize = 8 ;\ncount_time = 0.5 ;\nDate = Mon Jan  6 10:11:12 2020 ;\n";
    // The explicit length keeps the zero bytes at the front, where a plain literal would end at
    // once. High byte first, the data reads 00000001 = 1 and FFFFFFFE = -2.
    const std::string data("\x00\x00\x00\x01\xFF\xFF\xFF\xFE", 8);
    YImage img = readEdf(edf(header, data));
    EXPECT_EQ(img.type(), datatypes::INT);
    EXPECT_EQ(testutil::pixelsOf<int>(img), (std::vector<int>{1, -2}));
    EXPECT_EQ(*img.optionalData().count_time(), 0.5f);
    EXPECT_EQ(*img.optionalData().data_collection_date(), "Mon Jan 6 10:11:12 2020");
    EXPECT_EQ(*img.optionalData().rawHeader(), "{\n" + header);

    std::string little = header;
    little.replace(little.find("HighByteFirst"), 13, "LowByteFirst");
    // Low byte first, the same bytes are 0x01000000 = 16777216 and 0xFEFFFFFF = -16777217. The
    // header without a ByteOrder line gives the same values, so low byte first is the default.
    EXPECT_EQ(testutil::pixelsOf<int>(readEdf(edf(little, data))), (std::vector<int>{16777216, -16777217}));
    std::string none = header;
    none.erase(none.find("ByteOrder"), std::string("ByteOrder = HighByteFirst ;\n").size());
    EXPECT_EQ(testutil::pixelsOf<int>(readEdf(edf(none, data))), (std::vector<int>{16777216, -16777217}));
    std::string lower = little;
    lower.replace(lower.find("Dim_1"), 5, "dim_1");
    EXPECT_EQ(readEdf(edf(lower, data)).width(), 2);
}

// Starts from one valid header, with 2 * 1 pixels of 4 bytes matching Size = 8, and spoils it in
// one place per case. The messages tell a missing key, an unknown value, sizes that disagree and
// too little data apart.
TEST(EdfReader, HeaderErrors) {
    const std::string base =
        "ByteOrder = LowByteFirst ;\nDataType = Signed32 ;\nDim_1 = 2 ;\nDim_2 = 1 ;\nSize = 8 ;\n";
    const std::string data(8, '\0');
    // Replaces the first occurrence of a text in the base header. The text must be there:
    // otherwise find returns npos and replace throws while the cases are being built.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string h = base;
        h.replace(h.find(from), from.size(), to);
        return edf(h, data);
    };
    struct Case {
        std::string file;
        std::string what;
    };
    // The two overflow rows lie on different sides of the unsigned range. 2147483647 squared times
    // 4 is just under 2^64, and 2147483647 * 1073741825 * 4 is 2^63 + 2^32 - 4, a little past the
    // signed limit. The last two rows have a sound header with one data byte too few and with no
    // data at all.
    const Case cases[] = {
        {"no braces", "Missing header"},
        {"{ never closed", "Missing header"},
        {with("LowByteFirst", "Middle"), "Undefined byte order"},
        {with("DataType = Signed32 ;\n", ""), "Missing data type (DataType)"},
        {with("Signed32", "FloatValue"), "Unsupported data type FloatValue"},
        {with("Dim_1 = 2 ;\n", ""), "Missing width (Dim_1)"},
        {with("Dim_2 = 1 ;\n", ""), "Missing height (Dim_2)"},
        {with("Size = 8 ;\n", ""), "Missing data size (Size)"},
        {with("Size = 8", "Size = 12"), "Inconsistent image dimensions"},
        {with("Dim_1 = 2", "Dim_1 = -2"), "Inconsistent image dimensions"},
        // width x height x 4 beyond 64 signed bits: refused without overflow
        {with("Dim_1 = 2 ;\nDim_2 = 1", "Dim_1 = 2147483647 ;\nDim_2 = 2147483647"),
         "Inconsistent image dimensions"},
        {with("Dim_1 = 2 ;\nDim_2 = 1 ;\nSize = 8", "Dim_1 = 2147483647 ;\nDim_2 = 1073741825 ;\nSize = 0"),
         "Inconsistent image dimensions"},
        {with("Dim_1 = 2 ;", "Dim_1 = two ;"), "Header corrupted"},
        {with("Dim_1 = 2 ;", "Dim_1 = 2"), "Header corrupted"},
        {edf(base, std::string(7, '\0')), "Image size larger than file size"},
        {"{" + base + "}", "Image size larger than file size"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iotest::messageOf<YImageCorruptedException>([&] { readEdf(c.file); }),
                  "YEdfReader: " + c.what + " in a.edf")
            << c.file;
}

// Checks which image sizes belong to a detector family and how such an image divides into modules
// and chips. A size of neither family gives an empty module list and not an error.
TEST(Detector, Families) {
    EXPECT_TRUE(YDetector::isGantrex(2463, 2527));
    EXPECT_TRUE(YDetector::isBrenk(2070, 2167));
    EXPECT_TRUE(YDetector::isGantrex(487, 195));
    EXPECT_FALSE(YDetector::isGantrex(488, 195));
    EXPECT_FALSE(YDetector::isBrenk(487, 195));
    EXPECT_FALSE(YDetector::isGantrex(0, 0));
    EXPECT_TRUE(YDetector::modules(100, 100).empty());

    // 981 is two modules of 487 with a gap of 7, and 407 is two of 195 with a gap of 17, so the
    // second column starts at 494 and the second row at 212.
    const auto g = YDetector::modules(981, 407);
    ASSERT_EQ(g.size(), 4u);
    // The list runs row by row, but the module numbers run down the columns: the upper right
    // module comes second and has number 2.
    const int lefts[] = {0, 494, 0, 494}, tops[] = {0, 0, 212, 212}, numbers[] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g[i].geometry(), YRect(lefts[i], tops[i], 487, 195));
        EXPECT_EQ(g[i].moduleNumber(), numbers[i]);
        EXPECT_EQ(g[i].numberOfChips(), 16);
    }
    // Chips are counted in two rows of eight and placed relative to their module, so chip 9 is the
    // second one of the second row. The pitch is a chip plus one pixel, 60 + 1 and 97 + 1, and 8 *
    // 61 - 1 = 487 fills the module's width.
    EXPECT_EQ(g[3].chip(9), YRect(61, 98, 60, 97));

    // These two modules touch without a gap. Chips are 256 pixels wide at a pitch of 258, and 4 *
    // 258 - 2 = 1030.
    const auto b = YDetector::modules(1030, 514);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].geometry(), YRect(0, 0, 1030, 257));
    EXPECT_EQ(b[1].geometry(), YRect(0, 257, 1030, 257));
    EXPECT_EQ(b[1].moduleNumber(), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b[0].chip(i), YRect(258 * i, 0, 256, 256));
        // A module has 257 rows and a chip 256. The spare row is the last of the upper module and
        // the first of the lower one, so image rows 256 and 257 belong to no chip.
        EXPECT_EQ(b[1].chip(i), YRect(258 * i, 1, 256, 256));
    }
}

// The mask holds 1 in the gaps between modules, 2 at module pixels of value -2, and 0 elsewhere. A
// value below -2 at a module pixel changes the reading of the whole image: then no pixel gets 2.
TEST(Detector, Mask) {
    // The gap pixels hold 5 like the rest, so the 1s in the mask can come only from the layout and
    // not from the pixel values.
    std::vector<int> px(981 * 407, 5);
    px[10 * 981 + 10] = -2;
    YImage img = testutil::imageOf<int>(px, 981, 407);
    const YImage mask = YDetector::mask(img);
    ASSERT_EQ(mask.type(), datatypes::UINT);
    ASSERT_EQ(mask.typeBits(), 32u);
    const auto m = testutil::pixelsOf<unsigned>(mask);
    for (int y = 0; y < 407; ++y)
        for (int x = 0; x < 981; ++x) {
            const bool gap = (x >= 487 && x <= 493) || (y >= 195 && y <= 211);
            const unsigned expected = gap ? 1u : (x == 10 && y == 10 ? 2u : 0u);
            ASSERT_EQ(m[y * 981 + x], expected) << x << "," << y;
        }
    px[400 * 981 + 980] = -3;  // anywhere: no pixel gets 2
    EXPECT_EQ(
        testutil::pixelsOf<unsigned>(YDetector::mask(testutil::imageOf<int>(px, 981, 407)))[10 * 981 + 10],
        0u);

    // Conversions: -2.7 counts as -2, 4294967294 as -2, 4294967293 as below.
    std::vector<float> f(487 * 195, 1.0f);
    f[0] = -2.7f;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(YDetector::mask(testutil::imageOf<float>(f, 487, 195)))[0], 2u);
    f[1] = -3.0f;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(YDetector::mask(testutil::imageOf<float>(f, 487, 195)))[0], 0u);
    std::vector<unsigned> u(487 * 195, 1u);
    u[0] = 4294967294u;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(YDetector::mask(testutil::imageOf<unsigned>(u, 487, 195)))[0], 2u);
    // Read as a signed 32-bit number, 2147483648 is -2147483648. That is below -2, so pixel 0
    // loses its 2 although its own value hasn't changed.
    u[5] = 2147483648u;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(YDetector::mask(testutil::imageOf<unsigned>(u, 487, 195)))[0], 0u);

    // A size of neither family has no modules and no gaps, so even an image full of -2 gives all
    // zeros.
    const YImage small = YDetector::mask(testutil::imageOf<int>(std::vector<int>(100 * 100, -2), 100, 100));
    EXPECT_EQ(small.width(), 100);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(small), std::vector<unsigned>(100 * 100, 0u));
}

namespace {

// A pixel's value as the detector mask reads it: floating-point values
// truncated toward zero (those of the test are in range), integers by their
// low 32 bits.
template <class T>
std::int32_t maskValue(T v) {
    // Widening to 64 bits keeps the sign of signed types, and the low 32 bits are then read as
    // signed. A short of -2 stays -2 and an unsigned int of 4294967294 becomes -2, while an
    // unsigned char of 254 stays 254 and can't count as -2.
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<std::int32_t>(std::trunc(v));
    else
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}

// The mask of a 981 x 407 image of element type T as the layout defines it,
// against YDetector::mask: counts, -1 in the gaps, -2 in modules and gaps,
// values below -2 where the case puts them.
template <class T>
void expectMaskOfElementType(const char* typeName) {
    constexpr int W = 981, H = 407;
    // The layout repeats every 494 columns (487 + 7) and every 212 rows (195 + 17). The image ends
    // with a module in both directions, so the remainder alone decides.
    const auto isGap = [](int x, int y) { return x % 494 >= 487 || y % 212 >= 195; };
    // The values are doubles so that one table serves every element type: fractions, and
    // -2147483648 exactly.
    const struct {
        const char* name;
        double moduleMinusTwo, gapMinusTwo,
            below;  // every 4099th module pixel, every 31st gap pixel, pixel 5
    } cases[] = {
        {"-2 in modules", -2, -1, 1},
        {"-2 in gaps only", 1, -2, 1},
        {"-2 in modules and gaps, -3 at a module pixel", -2, -2, -3},
        {"-2.7 in modules, -3.5 at a module pixel", -2.7, -1, -3.5},
        {"-2 in modules, -2147483648 at a module pixel", -2, -1, -2147483648.0},
    };
    for (const auto& c : cases) {
        std::vector<T> px(std::size_t(W) * H);
        for (int i = 0; i < W * H; ++i) {
            const int x = i % W, y = i / W;
            // A background of 0 to 99, which stays clear of the negative values that matter to the
            // mask.
            double v = (i * 13) % 100;
            if (isGap(x, y))
                v = i % 31 == 0 ? c.gapMinusTwo : -1;
            else if (i % 4099 == 0)
                v = c.moduleMinusTwo;
            // Comes last so that it wins over the background. Pixel 5 lies in the first row inside
            // the first module, so it can switch off every 2 of the mask.
            if (i == 5) v = c.below;
            // Integers wrap as they are stored (C++20 conversions); a
            // fraction goes only into the floating-point types.
            px[std::size_t(i)] = std::is_floating_point_v<T>
                                     ? static_cast<T>(v)
                                     : static_cast<T>(static_cast<long long>(std::trunc(v)));
        }
        // Worked out from the stored pixels and not from the table, because storing may change the
        // value: -3 becomes 253 in an unsigned char, which is not below -2, but 4294967293 in an
        // unsigned int, which reads as -3 again.
        bool below = false;
        for (const T& v : px) below |= maskValue(v) < -2;
        std::vector<unsigned> expected(px.size());
        for (int i = 0; i < W * H; ++i)
            expected[std::size_t(i)] = isGap(i % W, i / W)                             ? 1u
                                       : !below && maskValue(px[std::size_t(i)]) == -2 ? 2u
                                                                                       : 0u;
        const YImage mask = YDetector::mask(testutil::imageOf<T>(px, W, H));
        ASSERT_EQ(mask.type(), datatypes::UINT) << typeName;
        EXPECT_EQ(testutil::pixelsOf<unsigned>(mask), expected) << typeName << ": " << c.name;
    }
}

}  // namespace

// The mask of every element type: the gaps, and the pixels of -2 once their
// value is read as a signed 32-bit integer (none as bool, UINT 8 or UINT 16).
TEST(Detector, MaskOfEveryElementType) {
    expectMaskOfElementType<bool>("bool");
    expectMaskOfElementType<char>("char");
    expectMaskOfElementType<signed char>("signed char");
    expectMaskOfElementType<short>("short");
    expectMaskOfElementType<int>("int");
    expectMaskOfElementType<long long>("long long");
    expectMaskOfElementType<unsigned char>("unsigned char");
    expectMaskOfElementType<unsigned short>("unsigned short");
    expectMaskOfElementType<unsigned int>("unsigned int");
    expectMaskOfElementType<unsigned long long>("unsigned long long");
    expectMaskOfElementType<float>("float");
    expectMaskOfElementType<double>("double");
}

// The mask shares the detector's gap mask (one block per size) whenever no
// module pixel gets 2: whatever the gaps hold, or with a pixel below -2.
TEST(Detector, MaskSharesTheGapMaskWithoutModulePixelsOfMinusTwo) {
    constexpr int W = 981, H = 407;
    const auto isGap = [](int x, int y) { return (x >= 487 && x <= 493) || (y >= 195 && y <= 211); };
    // at is the index of one pixel to set, and a negative one sets none. It is applied after the
    // gaps, so it can also change a gap pixel, as the case at row 200, column 490 does.
    const auto frame = [&](int gapValue, int at, int value) {
        std::vector<int> px(W * H, 5);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (isGap(x, y)) px[y * W + x] = gapValue;
        if (at >= 0) px[at] = value;
        return testutil::imageOf<int>(px, W, H);
    };
    // Has no pixel of -2, so its mask is the shared block itself. Keeping it alive for the whole
    // test means an equal address below stands for the same block and not for memory used again.
    const YImage reference = YDetector::mask(frame(0, -1, 0));
    const struct {
        const char* name;
        int gapValue, at, value;
        bool shared;
    } cases[] = {
        {"gaps of -2", -2, -1, 0, true},
        {"gaps of -1", -1, -1, 0, true},
        {"gaps of -2, a gap pixel below -2", -2, 200 * W + 490, -7, true},
        {"gaps of -2, a module pixel below -2", -2, 3 * W + 3, -3, true},
        {"gaps of -2, a module pixel of -2", -2, 3 * W + 3, -2, false},
        {"a module pixel of -2 in the last row", 0, (H - 1) * W + 5, -2, false},
    };
    for (const auto& c : cases) {
        const YImage mask = YDetector::mask(frame(c.gapValue, c.at, c.value));
        // A mask with a 2 in it needs a block of its own: written into the shared one, the 2 would
        // show up in the masks of other frames of that size.
        EXPECT_EQ(mask.cdata() == reference.cdata(), c.shared) << c.name;
        const auto m = testutil::pixelsOf<unsigned>(mask);
        for (int i = 0; i < W * H; ++i) {
            const unsigned expected = isGap(i % W, i / W) ? 1u : !c.shared && i == c.at ? 2u : 0u;
            ASSERT_EQ(m[i], expected) << c.name << " at " << i;
        }
    }
    // Sizes of neither family share one all-zero mask per size.
    const auto zeros = [](int w, int h) {
        return YDetector::mask(testutil::imageOf<int>(std::vector<int>(w * h, -2), w, h));
    };
    // Both temporary masks live until the end of the statement, so equal addresses mean one shared
    // block.
    EXPECT_EQ(zeros(100, 100).cdata(), zeros(100, 100).cdata());
    EXPECT_EQ(testutil::pixelsOf<unsigned>(zeros(50, 20)), std::vector<unsigned>(1000, 0u));
}

// The cached mask of a size stays while an image holds it and goes with
// releaseKeptBlocks once none does (a closed frame leaves no mask behind).
TEST(Detector, AMaskNoImageHoldsGoesWithTheKeptBlocks) {
    constexpr int W = 2463, H = 2527;  // a Gantrex size: 25 MB of mask
    // The second number in /proc/self/statm counts the resident pages of this process. Where the
    // file can't be read the test is marked as failed and the result is 0.
    const auto residentBytes = [] {
        long pages = 0, resident = 0;
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        if (!f || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) ADD_FAILURE() << "no /proc/self/statm";
        if (f) std::fclose(f);
        return resident * sysconf(_SC_PAGESIZE);
    };
    const YImage frame(W, H, 0);  // alive throughout: nothing but the mask is let go below
    // While held refers to the mask, releaseKeptBlocks must leave it in the cache. Asking for the
    // mask again then gives the same block and not a new one.
    YImage held = YDetector::mask(frame);
    halvren::image::releaseKeptBlocks();
    EXPECT_EQ(held.imageData().imageData().refCount(), 3);  // the cache, held and the copy just asked for
    EXPECT_EQ(YDetector::mask(frame).cdata(), held.cdata());

    // Drops the last image using the mask, so the cache is its one remaining owner and the next
    // release may free it. The size is taken in between to measure that release alone.
    held = YImage();
    const long before = residentBytes();
    halvren::image::releaseKeptBlocks();
#ifndef HALVREN_TEST_ASAN
    // AddressSanitizer keeps freed memory in quarantine: the pages stay.
    EXPECT_LT(residentBytes(), before - (20l << 20));
#else
    (void)before;
#endif
    // The mask has to be built anew after the release. The samples are a module pixel, the first
    // gap column at 487, row 200 inside the gap of rows 195 to 211, and the last pixel, which lies
    // in a module again.
    const auto m = testutil::pixelsOf<unsigned>(YDetector::mask(frame));
    EXPECT_EQ(m[0], 0u);
    EXPECT_EQ(m[487], 1u);
    EXPECT_EQ(m[std::size_t(200) * W + 5], 1u);
    EXPECT_EQ(m[std::size_t(H) * W - 1], 0u);
}

// The ending is judged before the disk is touched: x.CBF fails for its format, not for being
// absent. A dot in a directory name is no ending. Once the ending is known, the error concerns
// access to the file.
TEST(ReadImage, EndingsAndAccess) {
    YImage img;
    EXPECT_EQ(iotest::messageOf<YUnknownFormatException>([&] { readImage(img, "x.CBF"); }),
              "Format of x.CBF not supported.");
    EXPECT_EQ(iotest::messageOf<YUnknownFormatException>([&] { readImage(img, "data/file"); }),
              "Format of data/file not supported.");
    EXPECT_EQ(iotest::messageOf<YUnknownFormatException>([&] { readImage(img, "dir.d/image"); }),
              "Format of dir.d/image not supported.");
    EXPECT_EQ(iotest::messageOf<YNoFileAccessException>([&] { readImage(img, "/no/such/file.cbf"); }),
              "Error accessing /no/such/file.cbf: No such file or directory");
    // Each reader's open names the system's reason, or what the path names
    // instead of a file.
    iotest::ScratchDir dir;
    for (const char* ending : {"cbf", "tif", "edf"}) {
        const std::string folder = dir.file(std::string("folder.") + ending);
        std::filesystem::create_directory(folder);
        EXPECT_EQ(iotest::messageOf<YNoFileAccessException>([&] { readImage(img, folder.c_str()); }),
                  "Not a regular file (a directory): " + folder);
        const std::string locked = dir.file(std::string("locked.") + ending);
        iotest::writeFile(locked, "x");
        // Takes all permissions away, so the open itself fails and the content "x" is never looked
        // at. Permission bits don't hold root back, hence the check below.
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        if (::geteuid() != 0) {  // root reads everything
            EXPECT_EQ(iotest::messageOf<YNoFileAccessException>([&] { readImage(img, locked.c_str()); }),
                      "Error accessing " + locked + ": Permission denied");
        }
    }
}

// Both ending rules, from the one table of formats: readImage and the writer
// know an ending only as written and only when it is marked exact; the file
// series knows every ending in any case. Each row's file, named with its
// ending in three spellings, is read (or refused) through every entry.
TEST(ImageFormats, EndingRulesFromTheOneTable) {
    iotest::ScratchDir dir;
    const std::vector<int> px{3, -1, 7, 11};
    const YImage frame = testutil::imageOf<int>(px, 2, 2);
    const std::string edfFile =
        edf("ByteOrder = LowByteFirst ;\nDataType = SignedInteger ;\nDim_1 = 2 ;\nDim_2 = 2 ;\nSize = 16 ;\n",
            std::string(reinterpret_cast<const char*>(px.data()), px.size() * 4));
    // toupper is undefined for negative values other than EOF, so the characters are taken as
    // unsigned char.
    const auto upper = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return s;
    };
    // With an empty table the loop would run no checks and the test would pass.
    ASSERT_FALSE(detail::imageFormats().empty());
    int file = 0;
    // The row must be taken by reference: formatOfEnding returns a pointer into the table, and the
    // checks below compare it with the address of this row.
    for (const detail::ImageFormat& format : detail::imageFormats()) {
        const std::string lower = format.ending;
        // A capital first letter and the rest unchanged, such as Cbf, so a rule that knows just
        // all-lower and all-upper spellings fails.
        const std::string mixed = upper(lower.substr(0, 1)) + lower.substr(1);
        for (const std::string& ending : {lower, upper(lower), mixed}) {
            SCOPED_TRACE(ending);
            const bool exact = format.exact && ending == lower;
            EXPECT_EQ(detail::formatOfEnding(ending, detail::EndingRule::Exact), exact ? &format : nullptr);
            EXPECT_EQ(detail::formatOfEnding(ending, detail::EndingRule::AnyCase), &format);
            EXPECT_EQ(isHdf5Ending(ending), format.hdf5);

            // The running number gives every file its own stem, so the series opened from it can't
            // pick up a file of an earlier spelling.
            const std::string stem = dir.file("f" + std::to_string(++file) + "_");
            const std::string name = stem + "00001." + ending;
            if (format.hdf5) {
                // No frame reader or writer knows it; the series opens it as
                // a master file.
                EXPECT_FALSE(format.reader);
                EXPECT_EQ(YImageWriter(name).format(), YImageWriter::NONE);
                // The writer is a temporary that is destroyed at the end of this statement, before
                // the next one opens the file. The series counts from 1, so [1] is its first
                // frame.
                YHdf5Writer(name, 0, nexus::YNeXusTree()).write(frame);
                EXPECT_EQ(testutil::pixelsOf<int>(YImageSeries(name)[1]), px);
                EXPECT_EQ(
                    iotest::messageOf<YUnknownFormatException>([&] { YFileSeriesIterator(name, 10)[1]; }),
                    "Unknown file type: " + ending);
                continue;
            }

            // A file of the row's kind, written with the format named.
            if (lower == "edf")
                iotest::writeFile(name, edfFile);
            else
                YImageWriter::write(frame, name, lower == "cbf" ? YImageWriter::CBF : YImageWriter::TIF_INT);

            if (exact) {
                EXPECT_EQ(testutil::pixelsOf<int>(readFile(name)), px);
            } else {
                YImage img;
                EXPECT_EQ(iotest::messageOf<YUnknownFormatException>([&] { readImage(img, name.c_str()); }),
                          "Format of " + name + " not supported.");
            }
            // Building the writer is enough to learn its format. Nothing is written, so no second
            // file of the series appears.
            EXPECT_EQ(YImageWriter(stem + "00002." + ending).format(),
                      exact ? format.writer : YImageWriter::NONE);
            // The series has to read the file in every spelling, including those readImage has
            // just refused.
            YFileSeriesIterator series(name, 10);
            EXPECT_EQ(testutil::pixelsOf<int>(series[1]), px);
        }
    }
    // Unknown endings: no rule knows them.
    for (const char* ending : {"", "txt", "cbf2", "ti", ".cbf", "h5x", ".h5"}) {
        EXPECT_EQ(detail::formatOfEnding(ending, detail::EndingRule::Exact), nullptr) << ending;
        EXPECT_EQ(detail::formatOfEnding(ending, detail::EndingRule::AnyCase), nullptr) << ending;
        EXPECT_FALSE(isHdf5Ending(ending)) << ending;
    }
}

// The names the series opens as HDF5 master files: the ending of the
// normalised name's last part, in any case.
TEST(ImageFormats, Hdf5FileNamesAsTheSeriesOpensThem) {
    // The name is normalised before its ending is looked at: a trailing slash or "/." drops out
    // and "x/.." cancels, while "/.." after scan.h5 removes that part and with it the ending. A
    // name that climbs above the root counts as no HDF5 file. The files needn't exist.
    const struct {
        const char* name;
        bool hdf5;
    } cases[] = {
        {"/data/scan_master.h5", true},
        {"/data/scan.HDF5", true},
        {"scan.H5", true},
        {"/data/scan.h5/", true},
        {"/data/scan.h5/.", true},
        {"/data/x/../scan.h5", true},
        {"/data/scan.h5.cbf", false},
        {"/data.h5/scan", false},
        {"/data/h5", false},
        {"/data/scan.", false},
        {"/data/scan.h5/..", false},
        {"/../scan.h5", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHdf5FileName(c.name), c.hdf5) << c.name;
}

// Compares the metadata for a size of neither detector family with that for a single Gantrex
// module. The first gets a pixel mask of zeros, no bit depth and no modules. The second, read into
// the same image, gets a bit depth of 20 and one module.
TEST(ReadImage, MetadataOfSmallAndGantrexImages) {
    iotest::ScratchDir dir;
    const std::string small = dir.file("img_00001.cbf");
    YImageWriter::write(testutil::imageOf<int>(std::vector<int>(100 * 100, 1), 100, 100), small);
    YImage img;
    readImage(img, small.c_str());
    const auto& md = img.optionalData();
    EXPECT_EQ(*md.imageDescription(), small);
    EXPECT_FALSE(md.bit_depth_readout());
    EXPECT_TRUE(!md.modules() || md.modules()->empty());
    EXPECT_EQ(testutil::pixelsOf<unsigned>(*md.pixel_mask()), std::vector<unsigned>(100 * 100, 0u));

    const std::string gantrex = dir.file("g.cbf");
    YImageWriter::write(testutil::imageOf<int>(std::vector<int>(487 * 195, 1), 487, 195), gantrex);
    readImage(img, gantrex.c_str());
    EXPECT_EQ(*img.optionalData().bit_depth_readout(), 20);
    EXPECT_EQ(img.optionalData().modules()->size(), 1u);
}

// Readers fill frames whose pixels are not set, which may be the buffers of
// images let go before: a complete read sets every pixel, and a read that
// fails on the way (a file cut short) leaves the caller's image as it was.
TEST(ReadImage, FreshFramesAreSetWholeOrNotHandedOver) {
    iotest::ScratchDir dir;
    const int w = 1030, h = 1030;  // 4.05 MiB of INT 32: frames that reuse released buffers
    std::vector<int> px(std::size_t(w) * h);
    // Values from -7 to 992, so no pixel equals the filler 0x5a5a5a5a used below, and a pixel the
    // reader left out can't pass unnoticed.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = int(i % 1000) - 7;
    const YImage frame = testutil::imageOf<int>(px, w, h);
    std::string edfHeader =
        "ByteOrder = LowByteFirst ;\nDataType = SignedInteger ;\nDim_1 = " + std::to_string(w) +
        " ;\nDim_2 = " + std::to_string(h) + " ;\nSize = " + std::to_string(px.size() * 4) + " ;\n";
    const std::string edfPixels(reinterpret_cast<const char*>(px.data()), px.size() * 4);
    iotest::writeFile(dir.file("a.edf"), edf(edfHeader, edfPixels));
    YImageWriter::write(frame, dir.file("a.cbf"), YImageWriter::CBF);
    YImageWriter::write(frame, dir.file("a.tif"), YImageWriter::TIF_INT);

    // Frames of the same size, all pixels 0x5a5a5a5a, let go.
    const auto dirtyPool = [&] {
        // The four images are let go when the lambda returns, which leaves their filled blocks for
        // the next frames of this size.
        std::vector<YImage> dirty;
        for (int i = 0; i < 4; ++i) {
            dirty.emplace_back(w, h, datatypes::INT, 4, image::unfilled);
            std::memset(dirty.back().data(), 0x5a, px.size() * 4);
        }
    };
    for (const char* name : {"a.edf", "a.cbf", "a.tif"}) {
        SCOPED_TRACE(name);
        dirtyPool();
        EXPECT_EQ(testutil::pixelsOf<int>(readFile(dir.file(name))), px);

        const std::string bytes = iotest::readFile(dir.file(name));
        for (double part : {0.5, 0.9}) {
            iotest::writeFile(dir.file("cut"), bytes.substr(0, std::size_t(double(bytes.size()) * part)));
            // name + 1 skips the "a", so "a.edf" gives "cut.edf". readImage chooses the reader by
            // the ending, and without it the failure would come before any pixel was read.
            const std::string cut = dir.file(std::string("cut") + (name + 1));
            std::filesystem::rename(dir.file("cut"), cut);
            dirtyPool();
            // Its size and values differ from those of the file, so even a partly filled frame
            // handed over would show in the comparison below.
            YImage kept = testutil::imageOf<int>({1, 2, 3}, 3, 1);
            bool failed = false;
            // Any YException will do, since where a shortened file fails depends on the format and
            // the cut. Other exceptions escape and fail the test.
            try {
                readImage(kept, cut.c_str());
            } catch (const YException&) {
                failed = true;
            }
            EXPECT_TRUE(failed) << part;
            EXPECT_EQ(testutil::pixelsOf<int>(kept), (std::vector<int>{1, 2, 3})) << part;
        }
    }  // A CBF frame one row taller than its binary section: the pixels run out
    // after most of the frame has been written.
    std::string taller = iotest::readFile(dir.file("a.cbf"));
    // 1030 becomes 1031, which has as many digits, so the binary section keeps its place in the
    // file and just the announced height is wrong.
    const std::string second = "X-Binary-Size-Second-Dimension: " + std::to_string(h) + "\r\n";
    const std::size_t at = taller.find(second);
    // Stops here if the writer ever words this header line differently, since the replacement
    // needs a valid position.
    ASSERT_NE(at, std::string::npos);
    taller.replace(at, second.size(), "X-Binary-Size-Second-Dimension: " + std::to_string(h + 1) + "\r\n");
    iotest::writeFile(dir.file("taller.cbf"), taller);
    YImage kept = testutil::imageOf<int>({1, 2, 3}, 3, 1);
    EXPECT_THROW(readImage(kept, dir.file("taller.cbf").c_str()), YImageCorruptedException);
    EXPECT_EQ(testutil::pixelsOf<int>(kept), (std::vector<int>{1, 2, 3}));
}

// The bytes of a file go to the pool of released blocks after the read, for
// the next file of the series: those of a raw file (EDF) in a block of the
// file's size, which the next file has; those of a compressed file (CBF) in a
// block of its size rounded up to a whole readBlockStep, which the next file
// of about that size takes.
TEST(ReadImage, ReadFilesLeaveTheirBytesToThePool) {
    iotest::ScratchDir dir;
    const int w = 1024, h = 1024;
    std::vector<int> px(std::size_t(w) * h);
    // The fixed seed gives the same pixels in every run. Shifting and subtracting spreads them
    // from -2^30 to 2^30 - 1, so neighbours differ too much for the file to shrink.
    std::mt19937 gen(11);
    for (int& v : px) v = static_cast<int>(gen() >> 1) - (1 << 30);  // 32-bit steps: a 7 MB CBF
    const YImage frame = testutil::imageOf<int>(px, w, h);
    const std::string edfHeader =
        "ByteOrder = LowByteFirst ;\nDataType = SignedInteger ;\nDim_1 = " + std::to_string(w) +
        " ;\nDim_2 = " + std::to_string(h) + " ;\nSize = " + std::to_string(px.size() * 4) + " ;\n";
    iotest::writeFile(dir.file("a.edf"),
                      edf(edfHeader, std::string(reinterpret_cast<const char*>(px.data()), px.size() * 4)));
    YImageWriter::write(frame, dir.file("a.cbf"), YImageWriter::CBF);
    ASSERT_GT(std::filesystem::file_size(dir.file("a.cbf")), std::uintmax_t(4) << 20);

    const auto fileSize = [&](const char* name) {
        return static_cast<std::uint32_t>(std::filesystem::file_size(dir.file(name)));
    };
    const std::uint32_t step = detail::readBlockStep;
    // The compressed file's block is its size plus room to move the first byte to a boundary,
    // rounded up to a whole step. With a step of 100 and an alignment of 10, say, 295 bytes would
    // need (295 + 10 + 99) / 100 * 100 = 400. The formula must stay in line with the one used by
    // the reading code.
    const struct {
        const char* name;
        std::uint32_t block;  // the capacity of the block the bytes were read into
        bool aligned;         // the file's first byte at the block's first page boundary
    } cases[] = {{"a.edf", fileSize("a.edf"), false},
                 {"a.cbf", (fileSize("a.cbf") + detail::readAlignment + step - 1) / step * step, true}};
    // If the rounded size equalled the file size, the CBF row couldn't tell the two rules apart.
    ASSERT_NE(cases[1].block, fileSize("a.cbf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty pool, so blocks from the case before can't be counted.
        halvren::image::releaseKeptBlocks();
        // The pool full: four released blocks of a size no read asks for,
        // each marked (a freed block's address may come back from the system,
        // its bytes do not: above 32 MiB the C library maps every block afresh,
        // whatever the frees before have made of its threshold for smaller
        // ones, which may keep a freed block's bytes in its heap).
        const std::uint32_t other = 33u << 20;
        const std::string mark = "kept block";
        {
            // The inner scope lets the four blocks go together at its closing brace, before the
            // file is read.
            std::vector<image::YImageData> blocks;
            for (int i = 0; i < 4; ++i) {
                blocks.emplace_back(other, image::unfilled);
                std::memcpy(blocks.back().data(), mark.data(), mark.size());
            }
        }
        const YImage read = readFile(dir.file(c.name));  // held: its pixels' block stays out of the pool
        EXPECT_EQ(testutil::pixelsOf<int>(read), px);
        // Asking for four blocks of that size takes back those the pool still has, known by their
        // mark. A block newly obtained from the system has no mark.
        std::vector<image::YImageData> again;
        for (int i = 0; i < 4; ++i) again.emplace_back(other, image::unfilled);
        const auto back = std::count_if(again.begin(), again.end(), [&](const image::YImageData& d) {
            return std::memcmp(d.cdata(), mark.data(), mark.size()) == 0;
        });
        EXPECT_EQ(back, 3);  // one made room for the bytes of the file
        // Asks for the capacity the reader should have used. The block is unfilled, so what it
        // contains is what its last user left there: the bytes of the file.
        const image::YImageData next(c.block, image::unfilled);
        const auto at = reinterpret_cast<std::uintptr_t>(next.cdata());
        // The distance from the block's start to the next boundary. With an alignment of 4096 and
        // an address 16 past a boundary it is 4080, and the outer remainder turns a full 4096 into
        // 0 when the address is already aligned.
        const std::uintptr_t lead =
            c.aligned ? (detail::readAlignment - at % detail::readAlignment) % detail::readAlignment : 0;
        // The first 64 bytes are enough to recognise the file, since both formats start with a
        // text header that the marks don't resemble.
        const std::string head = iotest::readFile(dir.file(c.name)).substr(0, 64);
        EXPECT_EQ(std::string(next.cdata() + lead, head.size()), head);
    }
    // Frees the 33 MiB blocks that the last round gave back, so they don't stay around for later
    // tests.
    halvren::image::releaseKeptBlocks();
}
