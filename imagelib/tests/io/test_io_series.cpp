// Image stacks, numbered file series, HDF5 master and data files and the
// series facade.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5File.h>
#include <halvren/YH5Group.h>
#include <yimage/YFileSeriesIterator.h>
#include <yimage/YHdf5Iterator.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageSeries.h>
#include <yimage/YImageStack.h>
#include <yimage/YImageWriter.h>
#include <yimage/YReadImage.h>
#include "file_size_limit.h"
#include "image_test_util.h"
#include "io_test_support.h"

using namespace halvren;
using namespace halvren::imglib;
namespace fs = std::filesystem;

namespace {

YImage numbered(int value, int width = 4, int height = 3) {
    return testutil::imageOf<int>(std::vector<int>(std::size_t(width) * height, value), width, height);
}

int firstPixel(const YImage& image) { return testutil::pixelsOf<int>(image).at(0); }

// Writes img_<n>.cbf (digits wide) for each n, the first pixel n.
void makeSeries(const iotest::ScratchDir& dir, const std::string& prefix, const std::vector<int>& numbers,
                int digits, const std::string& ext = "cbf") {
    for (int n : numbers) {
        std::string number = std::to_string(n);
        if (int(number.size()) < digits) number.insert(0, digits - number.size(), '0');
        YImageWriter::write(numbered(n), dir.file(prefix + number + "." + ext), YImageWriter::CBF);
    }
}

std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(ImageStack, CountAndMasks) {
    YImageStack stack(3);
    EXPECT_EQ(stack.last(), 4294967295u);
    EXPECT_EQ(stack.first(), 0u);
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(testutil::messageOf<YOutOfRangeException>([&] { stack.front(); }), "Image Stack is empty");
    stack.popFront();
    for (int i = 1; i <= 4; ++i) stack.pushBack(numbered(i));
    EXPECT_EQ(stack.size(), 3u);
    EXPECT_EQ(firstPixel(stack.front()), 2);
    EXPECT_EQ(firstPixel(stack[2]), 4);
    EXPECT_EQ(testutil::messageOf<YOutOfRangeException>([&] { stack[3]; }),
              "YImageStack: index is out of range");
    const auto mask = stack[0].optionalData().pixel_mask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->type(), datatypes::UINT);
    EXPECT_EQ(mask->width(), 4);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(*mask), std::vector<unsigned>(12, 0u));
    YImage wrong = numbered(9);
    wrong.optionalData().set_pixel_mask(YImage(2, 2, 5u));
    stack.pushBack(wrong);
    EXPECT_EQ(stack[2].optionalData().pixel_mask()->width(), 4);
    EXPECT_EQ(stack.byteTotal(), 3u * (48 + 48));
}

TEST(ImageStack, MemoryBound) {
    // 100 MiB of pixels and 100 MiB of mask per image; the copies share one buffer.
    YImage big(6400, 4096, datatypes::INT, 4);
    big.optionalData().set_pixel_mask(YImage(6400, 4096, 0u));
    YImageStack stack(0);
    for (int i = 0; i < 3; ++i) stack.pushBack(big);
    EXPECT_EQ(stack.size(), 2u);
    YImageStack one(0);
    YImage huge(6400, 4096 * 3, datatypes::INT, 4);  // 300 MiB and its mask
    one.pushBack(huge);
    EXPECT_EQ(one.size(), 1u);
}

TEST(FileSeries, FindsFirstAndLast) {
    iotest::ScratchDir dir;
    makeSeries(dir, "scan_", range(1, 100), 5);
    YFileSeriesIterator series(dir.file("scan_00017.cbf"), 10);
    EXPECT_EQ(series.first(), 1u);
    EXPECT_EQ(series.last(), 100u);
    EXPECT_EQ(series.size(), 100u);
    const YImage five = series[5];
    EXPECT_EQ(firstPixel(five), 5);
    EXPECT_EQ(five.optionalData().neXusIndex(), 4);
    EXPECT_EQ(*five.optionalData().imageDescription(), dir.file("scan_00005.cbf"));
    EXPECT_EQ(series.pathToImage(5), dir.file("scan_00005.cbf"));
    EXPECT_EQ(series.imageIndex(dir.file("scan_00042.cbf")), 42);
    EXPECT_EQ(series.suffix(), "cbf");
    series.popFront();
    EXPECT_EQ(series.first(), 2u);
    EXPECT_EQ(firstPixel(series.front()), 2);
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series.pushBack(numbered(1)); }),
              "Cannot push back image to file series");
}

TEST(FileSeries, GapsGrowthAndDigits) {
    iotest::ScratchDir dir;
    std::vector<int> numbers = range(1, 20);
    for (int n : range(40, 60)) numbers.push_back(n);
    makeSeries(dir, "gap_", numbers, 3);
    YFileSeriesIterator gaps(dir.file("gap_005.cbf"), 10);
    EXPECT_EQ(gaps.first(), 1u);
    EXPECT_EQ(gaps.last(), 60u);
    const std::string missing = dir.file("gap_030.cbf");
    EXPECT_EQ(testutil::messageOf<YOutOfRangeException>([&] { gaps[30]; }),
              "Error accessing " + missing + ": No such file or directory");

    // The series grows: update follows it.
    makeSeries(dir, "gap_", range(61, 70), 3);
    gaps.update();
    EXPECT_EQ(gaps.last(), 70u);

    makeSeries(dir, "img_", {9, 10}, 1);
    YFileSeriesIterator digits(dir.file("img_10.cbf"), 10);
    EXPECT_EQ(digits.first(), 9u);
    EXPECT_EQ(digits.last(), 10u);
    EXPECT_EQ(digits.pathToImage(9), dir.file("img_9.cbf"));
    EXPECT_EQ(firstPixel(digits[9]), 9);
    EXPECT_EQ(firstPixel(digits[10]), 10);

    YImageWriter::write(numbered(3), dir.file("image.cbf"));
    YFileSeriesIterator single(dir.file("image.cbf"), 10);
    EXPECT_EQ(single.first(), 0u);
    EXPECT_EQ(single.last(), 0u);
    EXPECT_EQ(firstPixel(single[0]), 3);
    single.popFront();
    EXPECT_TRUE(single.empty());
    EXPECT_EQ(single.size(), 0u);
}

TEST(FileSeries, NamesAndTypes) {
    iotest::ScratchDir dir;
    iotest::writeFile(dir.file("notes_1.txt"), "x");
    YFileSeriesIterator text(dir.file("notes_1.txt"), 10);
    EXPECT_EQ(testutil::messageOf<YUnknownFormatException>([&] { text[1]; }), "Unknown file type: txt");
    // A file the series cannot start from names the system's reason, or what
    // the path names instead of a file; the unreadable one only for a user
    // without the right to read everything.
    iotest::writeFile(dir.file("plain_1.cbf"), "x");
    iotest::writeFile(dir.file("locked_1.cbf"), "x");
    std::filesystem::create_directory(dir.file("folder_1.cbf"));
    ASSERT_EQ(::chmod(dir.file("locked_1.cbf").c_str(), 0), 0);
    const auto failed = [](const std::string& name, const char* reason) {
        return "Error accessing " + name + ": " + reason;
    };
    const auto folder = [](const std::string& name) { return "Not a regular file (a directory): " + name; };
    const std::pair<std::string, std::string> refused[] = {
        {dir.file("none_1.cbf"), failed(dir.file("none_1.cbf"), "No such file or directory")},
        {dir.file("none/a_1.cbf"), failed(dir.file("none/a_1.cbf"), "No such file or directory")},
        {dir.file("folder_1.cbf"), folder(dir.file("folder_1.cbf"))},
        {dir.file("folder_1.cbf/"), folder(dir.file("folder_1.cbf/"))},
        {dir.file("plain_1.cbf/"), failed(dir.file("plain_1.cbf/"), "Not a directory")},
        {dir.file("plain_1.cbf/a_1.cbf"), failed(dir.file("plain_1.cbf/a_1.cbf"), "Not a directory")},
        {"", failed("", "No such file or directory")},
        {dir.file("locked_1.cbf"), failed(dir.file("locked_1.cbf"), "Permission denied")},
    };
    for (const auto& [name, message] : refused) {
        if (name == dir.file("locked_1.cbf") && ::geteuid() == 0) continue;
        const std::string path = name;
        EXPECT_EQ(testutil::messageOf<YNoFileAccessException>([&] { YFileSeriesIterator(path, 10); }),
                  message);
    }
    iotest::writeFile(dir.file("noext"), "x");
    EXPECT_EQ(
        testutil::messageOf<YUnknownFormatException>([&] { YFileSeriesIterator(dir.file("noext"), 10); }),
        "File format of " + dir.file("noext") + " cannot be determined from ending");
    // A relative name, taken from the current directory.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    makeSeries(dir, "rel_", {1, 2}, 2);
    fs::create_directory(dir.file("sub"));
    YFileSeriesIterator relative("sub/../rel_01.cbf", 10);
    fs::current_path(here);
    EXPECT_EQ(relative.pathToImage(2), dir.file("rel_02.cbf"));
    EXPECT_EQ(relative.last(), 2u);
}

// A FIFO beside a series' file, given in place of one or named as an HDF5
// master is refused at once, never waited on: the scan passes it over, a
// read of it or an open of it says what it is. Each call is bounded: one
// that still waits after 20 s fails, and a writer on every FIFO lets it go.
TEST(FileSeries, AFifoBesideOrInPlaceOfAFileIsRefusedNeverWaitedOn) {
    iotest::ScratchDir dir;
    makeSeries(dir, "s_", {1, 3}, 5);
    const std::vector<std::string> fifos = {dir.file("s_00002.cbf"), dir.file("pipe_00001.cbf"),
                                            dir.file("run_master.h5")};
    for (const std::string& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto bounded = [&](const std::function<void()>& call) {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the call waits on a FIFO";
            for (const std::string& fifo : fifos) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
        }
        done.get();
    };
    const std::string notRegular = "Not a regular file (a FIFO): ";
    bounded([&] {
        YImageSeries series(dir.file("s_00001.cbf"));
        EXPECT_EQ(series.first(), 1);
        EXPECT_EQ(series.last(), 3);
        EXPECT_EQ(firstPixel(series.at(1)), 1);
        EXPECT_EQ(firstPixel(series.at(3)), 3);
        EXPECT_EQ(testutil::messageOf<YNoFileAccessException>([&] { series.at(2); }), notRegular + fifos[0]);
        series.update();
        EXPECT_EQ(series.last(), 3);
    });
    for (const std::string& fifo : fifos) {
        SCOPED_TRACE(fifo);
        bounded([&] {
            YImageSeries series;
            EXPECT_EQ(testutil::messageOf<YNoFileAccessException>([&] { series.open(fifo); }),
                      notRegular + fifo);
            YImage image;
            if (fifo.ends_with(".cbf")) {
                EXPECT_EQ(
                    testutil::messageOf<YNoFileAccessException>([&] { readImage(image, fifo.c_str()); }),
                    notRegular + fifo);
            }
        });
    }
}

TEST(FileSeries, LaterImagesKeepTheFirstMask) {
    iotest::ScratchDir dir;
    YImage first = numbered(1);
    YImageWriter::write(first, dir.file("m_1.cbf"));
    YImage second = numbered(-2);  // would give marks of 2 in a mask of its own
    YImageWriter::write(second, dir.file("m_2.cbf"));
    YFileSeriesIterator series(dir.file("m_1.cbf"), 10);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(*series[1].optionalData().pixel_mask()),
              std::vector<unsigned>(12, 0u));
    EXPECT_EQ(testutil::pixelsOf<unsigned>(*series[2].optionalData().pixel_mask()),
              std::vector<unsigned>(12, 0u));
}

// Every image carries a pixel mask of its own size: a file of another size in
// the series gets the mask of its own pixels, not the one before it.
TEST(FileSeries, AnImageOfAnotherSizeGetsAMaskOfItsSize) {
    iotest::ScratchDir dir;
    std::vector<int> px(487 * 195, 3);
    px[7] = -2;
    YImageWriter::write(numbered(1), dir.file("s_1.cbf"));
    YImageWriter::write(testutil::imageOf<int>(px, 487, 195), dir.file("s_2.cbf"));
    YImageWriter::write(numbered(3), dir.file("s_3.cbf"));
    YFileSeriesIterator series(dir.file("s_1.cbf"), 10);
    const struct {
        int number, width, height;
        unsigned at7;
    } cases[] = {{1, 4, 3, 0u}, {2, 487, 195, 2u}, {3, 4, 3, 0u}};
    for (const auto& c : cases) {
        const YImage image = series[c.number];
        const auto mask = image.optionalData().pixel_mask();
        ASSERT_TRUE(mask) << c.number;
        EXPECT_EQ(mask->width(), c.width) << c.number;
        EXPECT_EQ(mask->height(), c.height) << c.number;
        EXPECT_EQ(testutil::pixelsOf<unsigned>(*mask)[7], c.at7) << c.number;
    }
}

// Series of one frame size share one zero mask (its pixels are one block)
// until one image writes to its own; another size has a block of its own.
TEST(Hdf5Iterator, SeriesOfOneSizeShareTheirZeroMask) {
    iotest::ScratchDir dir;
    for (const char* name : {"a.h5", "b.h5"}) {
        YHdf5Writer writer(dir.file(name), 10, nexus::YNeXusTree());
        writer.write(numbered(1, 6, 5));
    }
    {
        YHdf5Writer writer(dir.file("c.h5"), 10, nexus::YNeXusTree());
        writer.write(numbered(1, 5, 6));
    }
    const YImage a = YHdf5Iterator(dir.file("a_master.h5"))[1];
    YImage b = YHdf5Iterator(dir.file("b_master.h5"))[1];
    const YImage c = YHdf5Iterator(dir.file("c_master.h5"))[1];
    const YImage maskA = *a.optionalData().pixel_mask(), maskC = *c.optionalData().pixel_mask();
    YImage maskB = *b.optionalData().pixel_mask();
    EXPECT_EQ(maskA.cdata(), maskB.cdata());
    EXPECT_NE(maskA.cdata(), maskC.cdata());
    EXPECT_EQ(maskC.width(), 5);
    EXPECT_EQ(maskC.height(), 6);
    for (const YImage* m : {&maskA, &maskC})
        EXPECT_EQ(testutil::pixelsOf<unsigned>(*m), std::vector<unsigned>(30, 0u));
    // A write goes to a copy of its own.
    reinterpret_cast<unsigned*>(maskB.data())[0] = 4u;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(maskA)[0], 0u);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(
                  *YHdf5Iterator(dir.file("a_master.h5"))[1].optionalData().pixel_mask())[0],
              0u);
}

TEST(Hdf5Writer, MasterAndDataFiles) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    tree.newPath("/entry/instrument/detector/count_time", nexus::DATA).asData().setValue(0.5f);
    tree.newPath("/entry/instrument/detector/empty", nexus::DATA);
    {
        YHdf5Writer writer(dir.file("scan.h5"), 100, tree);
        EXPECT_EQ(writer.numImagesPerFile(), 100);
        for (int i = 1; i <= 250; ++i) writer.write(numbered(i, 5, 2));
    }
    for (const char* name :
         {"scan_master.h5", "scan_data_000001.h5", "scan_data_000002.h5", "scan_data_000003.h5"})
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    EXPECT_FALSE(fs::exists(dir.file("scan_data_000004.h5")));

    hdf5::YH5File masterFile(dir.file("scan_master.h5"), "r");
    EXPECT_THROW(masterFile.dataset("/entry/instrument/detector/empty"), YRuntimeException);
    masterFile.close();
    hdf5::YH5File data3(dir.file("scan_data_000003.h5"), "r");
    hdf5::YH5Data set = data3.dataset("/entry/data/data");
    EXPECT_EQ(set.dim(), (std::vector<unsigned>{50, 2, 5}));
    int low = 0, high = 0;
    set.attribute("image_nr_low").read(low);
    set.attribute("image_nr_high").read(high);
    EXPECT_EQ(low, 201);
    EXPECT_EQ(high, 250);

    YHdf5Iterator series(dir.file("scan_master.h5"));
    EXPECT_EQ(series.first(), 1u);
    EXPECT_EQ(series.last(), 250u);
    EXPECT_EQ(series.size(), 250u);
    const YImage image = series[101];
    EXPECT_EQ(firstPixel(image), 101);
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(*image.optionalData().imageDescription(), dir.file("scan_master.h5") + " # 101/250");
    EXPECT_EQ(*image.optionalData().count_time(), 0.5f);
    EXPECT_EQ(image.optionalData().neXusIndex(), 101);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(*image.optionalData().pixel_mask()),
              std::vector<unsigned>(10, 0u));
    EXPECT_EQ(testutil::messageOf<YOutOfRangeException>([&] { series[251]; }),
              "Image number 251 out of range");
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series.pushBack(image); }),
              "Cannot push back image to hdf5 container");
    series.popFront();
    EXPECT_EQ(series.first(), 2u);
    EXPECT_EQ(firstPixel(series[1]), 1);  // rebuilds the table
    EXPECT_EQ(series.first(), 1u);
}

// HDF5 cannot stream: a FIFO or a device where the master (or the single
// file) is to be made is refused at once, as is one behind a link, and the
// FIFO is left as it was. Each open is bounded: one that still waits after
// 20 s fails, and a reader on every FIFO lets it go. The writers that do
// stream still write to a FIFO: a CBF reaches its reader whole.
TEST(Hdf5Writer, AFifoOrADeviceInPlaceOfTheMasterIsRefusedAtOnce) {
    iotest::ScratchDir dir;
    const std::vector<std::string> fifos = {dir.file("scan_master.h5"), dir.file("one.h5"),
                                            dir.file("target.h5")};
    for (const std::string& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(dir.file("target.h5"), dir.file("linked.h5"));
    const auto bounded = [&](const std::function<void()>& call) {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the writer waits on a FIFO";
            for (const std::string& fifo : fifos) {
                const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (reader >= 0) ::close(reader);
            }
        }
        done.get();
    };
    const struct {
        std::string name;
        int perFile;
        std::string refused;
    } cases[] = {
        {dir.file("scan.h5"), 3, "Not a regular file (a FIFO): " + fifos[0]},
        {dir.file("scan_master.h5"), 3, "Not a regular file (a FIFO): " + fifos[0]},
        {fifos[1], 0, "Not a regular file (a FIFO): " + fifos[1]},
        {dir.file("linked.h5"), 0, "Not a regular file (a FIFO): " + dir.file("linked.h5")},
        {"/dev/null", 0, "Not a regular file (a character device): /dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bounded([&] {
            YHdf5Writer writer;
            EXPECT_EQ(testutil::messageOf<YNoFileAccessException>(
                          [&] { writer.open(c.name, c.perFile, nexus::YNeXusTree()); }),
                      c.refused);
            EXPECT_FALSE(writer.isOpen());
        });
    }
    // A FIFO where a data file is to be made: the frame is refused.
    const std::string dataFifo = dir.file("run_data_000001.h5");
    ASSERT_EQ(::mkfifo(dataFifo.c_str(), 0600), 0);
    bounded([&] {
        YHdf5Writer writer(dir.file("run.h5"), 3, nexus::YNeXusTree());
        EXPECT_EQ(testutil::messageOf<YNoFileAccessException>([&] { writer.write(numbered(1)); }),
                  "Not a regular file (a FIFO): " + dataFifo);
    });
    for (const std::string& fifo : {fifos[0], fifos[1], fifos[2], dataFifo}) {
        struct stat st;
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);

    const std::string stream = dir.file("stream.cbf");
    ASSERT_EQ(::mkfifo(stream.c_str(), 0600), 0);
    auto received = std::async(std::launch::async, [&] {
        std::ifstream in(stream, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    });
    YImageWriter::write(numbered(7), stream);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    iotest::writeFile(dir.file("received.cbf"), received.get());
    YImage back;
    readImage(back, dir.file("received.cbf").c_str());
    EXPECT_EQ(testutil::pixelsOf<int>(back), testutil::pixelsOf<int>(numbered(7)));
}

TEST(Hdf5Writer, SingleFileAndMasterName) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    YHdf5Writer writer(dir.file("one.h5"), 0, tree);
    for (int i = 1; i <= 3; ++i) writer.write(numbered(i));
    writer.flush();
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { writer.write(numbered(4)); }),
              "YHdfWriter not open");
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { writer.fileName(); }), "YHdfWriter not open");
    hdf5::YH5File one(dir.file("one.h5"), "r");
    EXPECT_EQ(one.group("/entry/data").links(), (std::set<std::string>{"data_000001"}));
    YHdf5Iterator series(dir.file("one.h5"));
    EXPECT_EQ(series.size(), 3u);
    EXPECT_EQ(firstPixel(series[3]), 3);

    YHdf5Writer master(dir.file("run_master.h5"), 2, tree);
    master.write(numbered(1));
    master.close();
    EXPECT_TRUE(fs::exists(dir.file("run_master.h5")));
    EXPECT_TRUE(fs::exists(dir.file("run_master_data_000001.h5")));
    EXPECT_EQ(firstPixel(YHdf5Iterator(dir.file("run_master.h5"))[1]), 1);
}

TEST(Hdf5Writer, CopiesAreHandlesOnOneWriter) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    auto first = std::make_unique<YHdf5Writer>(dir.file("h.h5"), 10, tree);
    YHdf5Writer second(*first);
    YHdf5Writer third;
    third = second;
    first->write(numbered(1));
    first.reset();  // other handles remain: still open
    EXPECT_TRUE(second.isOpen());
    second.write(numbered(2));
    third.write(numbered(3));
    third.close();  // closes the writer of every handle, once
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { second.write(numbered(4)); }),
              "YHdfWriter not open");
    // A handle given another writer releases its own; the last handle closes it.
    {
        YHdf5Writer other(dir.file("o.h5"), 10, tree);
        other.write(numbered(7));
        other = second;
        EXPECT_FALSE(other.isOpen());
    }
    for (const char* name : {"h_master.h5", "o_master.h5"}) {
        YHdf5Iterator series(dir.file(name));
        EXPECT_EQ(series.last(), name[0] == 'h' ? 3u : 1u) << name;
        EXPECT_EQ(firstPixel(series[series.last()]), name[0] == 'h' ? 3 : 7) << name;
    }
}

TEST(Hdf5Writer, RefusesANameWithoutFilePart) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    YHdf5Writer writer(dir.file("keep.h5"), 0, tree);
    for (const std::string& name : {std::string(), std::string("/"), dir.file(".h5")}) {
        EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { writer.open(name, 1, tree); }),
                  "YHdf5Writer: no file name in \"" + name + "\"");
        EXPECT_TRUE(writer.isOpen());  // refused before the open writer is touched
    }
    writer.write(numbered(5));
    writer.close();
    EXPECT_EQ(firstPixel(YHdf5Iterator(dir.file("keep.h5"))[1]), 5);
}

TEST(Hdf5Writer, CloseWhileAnotherThreadWrites) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    YHdf5Writer writer(dir.file("t.h5"), 7, tree, image::YCompression::BS4LZ4);
    YHdf5Writer handle(writer);
    std::atomic<int> written{0};
    std::atomic<bool> finished{false};
    std::string error;
    std::thread worker([&] {
        try {
            for (int i = 1; i < 1000000; ++i) {
                handle.write(numbered(i, 64, 64));
                written = i;
            }
        } catch (const YRuntimeException& e) {
            error = e.what();
        }
        finished = true;
    });
    while (written < 20 && !finished) std::this_thread::yield();
    writer.close();
    worker.join();
    EXPECT_EQ(error, "YHdfWriter not open");
    YHdf5Iterator series(dir.file("t_master.h5"));
    EXPECT_EQ(series.last(), std::uint64_t(written));
    EXPECT_EQ(firstPixel(series[written]), written.load());
}

TEST(Hdf5Writer, RefusesAnotherShapeOrType) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    YHdf5Writer writer(dir.file("r.h5"), 3, tree);
    writer.write(numbered(1));
    EXPECT_THROW(writer.write(numbered(2, 5, 3)), YBadParameterException);
    EXPECT_THROW(writer.write(testutil::imageOf<float>(std::vector<float>(12, 1.0f), 4, 3)),
                 YBadParameterException);
    writer.write(numbered(2));
    writer.write(numbered(3));
    writer.write(numbered(4, 6, 2));  // a new data file may hold another size
    writer.close();
    YHdf5Iterator series(dir.file("r_master.h5"));
    EXPECT_EQ(series.last(), 4u);
    EXPECT_EQ(series[4].width(), 6);
    EXPECT_EQ(firstPixel(series[3]), 3);
}

TEST(Hdf5Writer, CompressedChunksPassThrough) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    std::vector<int> px(64 * 32);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = int(i % 97);
    image::YHeapImage store(px.data(), 64, 32);
    image::YHeapImage packed(store);
    packed.setFilter(image::YCompression::BS4LZ4);
    {
        YHdf5Writer bs(dir.file("bs.h5"), 10, tree, image::YCompression::BS4LZ4);
        bs.write(packed);  // stored as it is
        bs.write(store);   // compressed by the filter
        YHdf5Writer plain(dir.file("plain.h5"), 10, tree);
        plain.write(packed);  // decompressed first
    }
    for (const char* name : {"bs_master.h5", "plain_master.h5"}) {
        YHdf5Iterator series(dir.file(name));
        for (std::uint64_t n = series.first(); n <= series.last(); ++n)
            EXPECT_EQ(testutil::pixelsOf<int>(series[n]), px) << name << " " << n;
    }
}

namespace {

// One data file of a master being written: its frames (each pixel the
// frame's number) and the numbers its attributes give.
struct LiveDataFile {
    int frames, low;
    std::optional<int> high;
    // The number in its link's name; 0: its place in the list.
    int link = 0;
};

// A master as the writer lays it out, /entry/data/data_00000k linked to each
// of the data files.
void writeLinkedSeries(const iotest::ScratchDir& dir, const std::string& base,
                       const std::vector<LiveDataFile>& files) {
    hdf5::YH5File master(dir.file(base + "_master.h5"), "w");
    hdf5::YH5Group data = master.addGroup("/entry/data", true);
    data.addAttribute("NX_class", hdf5::STRING, 6, {}).write(std::string("NXdata"));
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string number = std::to_string(files[k].link ? files[k].link : int(k + 1));
        const std::string name = base + "_data_00000" + number + ".h5";
        hdf5::YH5File file(dir.file(name), "w");
        file.addGroup("/entry/data", true);
        hdf5::YH5Data set = file.addDataset("/entry/data/data", hdf5::INT, 4, {files[k].frames, 3, 4});
        std::vector<int> values(std::size_t(files[k].frames) * 12);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = files[k].low + int(i / 12);
        if (!values.empty()) set.write(values.data(), hdf5::INT, 4);
        set.addAttribute("image_nr_low", hdf5::INT, 4, {}).write(files[k].low);
        if (files[k].high) set.addAttribute("image_nr_high", hdf5::INT, 4, {}).write(*files[k].high);
        master.createExternalLink(name, "/entry/data/data", "/entry/data/data_00000" + number);
    }
}

}  // namespace

// A series being written counts the frames its files say are written: up to
// the last data file's "image_nr_high" and no more than that data set holds;
// a data file begun and not yet counted ends the series before it. The
// frames past the end are out of range, none read as zeros. A data file's
// numbers follow from its link's name: a link the group does not list (as
// when the links are read while one is added) leaves a gap.
TEST(Hdf5Iterator, CountsOnlyTheFramesItsFilesSayAreWritten) {
    iotest::ScratchDir dir;
    const struct {
        const char* what;
        std::vector<LiveDataFile> files;
        std::uint64_t last;
    } cases[] = {
        {"the last file partly written", {{3, 1, 3}, {3, 4, 6}, {2, 7, 8}}, 8},
        {"its last frame not yet counted", {{3, 1, 3}, {2, 4, 4}}, 4},
        {"a number beyond the frames held", {{3, 1, 3}, {1, 4, 6}}, 4},
        {"the last file begun, not counted", {{3, 1, 3}, {3, 4, 6}, {1, 7, {}}}, 6},
        {"the first file not counted yet", {{1, 1, {}}}, 0},
        {"the first file counting one frame", {{2, 1, 1}}, 1},
        {"a link not listed", {{3, 1, 3}, {3, 7, 9, 3}}, 9},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "s" + std::to_string(++k);
        writeLinkedSeries(dir, base, c.files);
        YHdf5Iterator series(dir.file(base + "_master.h5"));
        EXPECT_EQ(series.last(), c.last);
        EXPECT_EQ(series.size(), c.last);
        for (std::uint64_t n = 1; n <= c.last; ++n) {
            if (n < 4 || n > 6 || c.files.back().link != 3)
                EXPECT_EQ(firstPixel(series[n]), int(n));
            else  // the numbers of the file not listed
                EXPECT_EQ(testutil::messageOf<YOutOfRangeException>([&] { series[n]; }),
                          "Image nr " + std::to_string(n) + " is out of range");
        }
        EXPECT_EQ(testutil::messageOf<YOutOfRangeException>([&] { series[c.last + 1]; }),
                  "Image number " + std::to_string(c.last + 1) + " out of range");
    }
    // Once the data file's number is written, an update sees its frames.
    {
        YHdf5Iterator series(dir.file("s5_master.h5"));
        EXPECT_TRUE(series.empty());
        hdf5::YH5File file(dir.file("s5_data_000001.h5"), "a");
        file.dataset("/entry/data/data").addAttribute("image_nr_high", hdf5::INT, 4, {}).write(1);
        file.close();
        EXPECT_EQ(firstPixel(series[1]), 1);
        EXPECT_EQ(series.last(), 1u);
    }
}

// A data file its writer holds (HDF5 file locking: here a lock taken on
// another open of the file, as libhdf5 takes it, which writes the file as
// libhdf5's open to write does) ends the series before it: the frames before
// it are read, those from it on refused as locked, never as out of range; a
// first data file so held refuses the whole series. Between reads the
// series holds no lock on its master nor on its last data file, which a
// writer must be able to take.
TEST(Hdf5Iterator, ADataFileItsWriterHoldsReadsAsLocked) {
    const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
    if (locking && std::string(locking) == "FALSE") GTEST_SKIP() << "file locking is off";
    iotest::ScratchDir dir;
    writeLinkedSeries(dir, "held", {{2, 1, 2}, {2, 3, 4}});
    const auto lockedMessage = [&](int k) {
        return "Failed to open " + dir.file("held_data_00000" + std::to_string(k) + ".h5") +
               ": a process that writes it holds it locked (HDF5 file locking; with "
               "HDF5_USE_FILE_LOCKING=FALSE "
               "in both it is read while written)";
    };
    const auto lockAsAWriter = [&](const std::string& name) {
        const int fd = ::open(dir.file(name).c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name << " is held by the reader";
        EXPECT_EQ(::futimens(fd, nullptr), 0);
        return fd;
    };
    {
        YHdf5Iterator series(dir.file("held_master.h5"));
        EXPECT_EQ(series.last(), 4u);
        EXPECT_EQ(firstPixel(series[1]), 1);
        EXPECT_EQ(firstPixel(series[3]), 3);
        const int master = lockAsAWriter("held_master.h5");
        const int data = lockAsAWriter("held_data_000002.h5");
        EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series[4]; }), lockedMessage(2));
        EXPECT_EQ(firstPixel(series[2]), 2);
        ::close(master);
        // The frames counted before in the file held stay counted: the
        // series does not seem to shrink while its writer appends.
        series.update();
        EXPECT_EQ(series.last(), 4u);
        for (std::uint64_t n : {3, 4, 5})
            EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series[n]; }), lockedMessage(2));
        EXPECT_EQ(firstPixel(series[1]), 1);
        ::close(data);  // the writer lets go
        EXPECT_EQ(firstPixel(series[4]), 4);
        EXPECT_EQ(series.last(), 4u);
    }
    const int first = lockAsAWriter("held_data_000001.h5");
    YHdf5Iterator series(dir.file("held_master.h5"));
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series.size(); }), lockedMessage(1));
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series[1]; }), lockedMessage(1));
    ::close(first);
    EXPECT_EQ(firstPixel(series[1]), 1);
}

// A data file written a moment ago that fails to open (emptied as its
// writer makes it anew, held by none just then) is never passed over: the
// open is read again while the file may be being written, then fails
// naming it; no series that starts after it, no older layout. A data file
// not written for a while that fails to open is passed over, as a link that
// leads nowhere is.
TEST(Hdf5Iterator, ADataFileEmptiedAMomentAgoIsNeverPassedOver) {
    iotest::ScratchDir dir;
    writeLinkedSeries(dir, "re", {{2, 1, 2}, {2, 3, 4}});
    const std::string emptied = dir.file("re_data_000001.h5");
    fs::resize_file(emptied, 0);
    const std::string message =
        testutil::messageOf<YRuntimeException>([&] { YImageSeries series(dir.file("re_master.h5")); });
    EXPECT_EQ(message.rfind("Failed to read the image table of " + dir.file("re_master.h5") + ": ", 0), 0u)
        << message;
    EXPECT_NE(message.find(emptied), std::string::npos) << message;

    // The same link to an empty file that has stayed so (in tests/io/data).
    {
        hdf5::YH5File master(dir.file("re_master.h5"), "w");
        master.addGroup("/entry/data", true)
            .addAttribute("NX_class", hdf5::STRING, 6, {})
            .write(std::string("NXdata"));
        master.createExternalLink(std::string(HALVREN_IO_DATA_DIR) + "/empty_data_file/fz_data_000001.h5",
                                  "/entry/data/data", "/entry/data/data_000001");
        master.createExternalLink("re_data_000002.h5", "/entry/data/data", "/entry/data/data_000002");
    }
    YHdf5Iterator series(dir.file("re_master.h5"));
    EXPECT_EQ(series.first(), 3u);
    EXPECT_EQ(firstPixel(series[3]), 3);
}

// The last data file of a series, which a writer may still add to, is kept
// open between reads only when it has not been written for a while, and then
// without a lock: a writer can take it between reads; a read while the
// writer holds it is refused as locked, and what a writer wrote meanwhile is
// read afresh (libhdf5 keeps bytes of an open file it has read before).
TEST(Hdf5Iterator, ALastDataFileKeptOpenHoldsNoLockAndIsReadAfresh) {
    const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
    const bool lockingOn = !locking || (std::string(locking) != "FALSE" && std::string(locking) != "0");
    iotest::ScratchDir dir;
    writeLinkedSeries(dir, "kept", {{2, 1, 2}, {2, 3, 4}});
    const std::string last = dir.file("kept_data_000002.h5");
    const auto writtenLongAgo = [&] {
        timespec times[2];
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, last.c_str(), times, 0), 0);
    };
    // A writer (h5py, in a process of its own) sets every pixel of frames 3
    // and 4 in place.
    const auto rewrite = [&](int value) {
        std::string code =
            "import signal, sys, h5py\nsignal.alarm(60)\nwith h5py.File(sys.argv[1], 'r+') as f:\n"
            "    f['/entry/data/data'][...] = int(sys.argv[2])\n";
        std::string python = "python3", dashC = "-c", path = last, text = std::to_string(value);
        char* argv[] = {python.data(), dashC.data(), code.data(), path.data(), text.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/python3", nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // bounded by the peer's alarm
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer could not write";
    };
    writtenLongAgo();
    YHdf5Iterator series(dir.file("kept_master.h5"));
    EXPECT_EQ(firstPixel(series[3]), 3);
    EXPECT_EQ(firstPixel(series[4]), 4);
    if (lockingOn) {
        const int writer = ::open(last.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0) << "the reader holds a lock on the last data file";
        ASSERT_EQ(::futimens(writer, nullptr), 0);  // as libhdf5's open to write
        EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series[3]; }),
                  "Failed to open " + last +
                      ": a process that writes it holds it locked (HDF5 file locking; with "
                      "HDF5_USE_FILE_LOCKING=FALSE in both it is read while written)");
        ::close(writer);
        EXPECT_EQ(firstPixel(series[3]), 3);
    }
    rewrite(40);  // now written: read afresh, and closed after each read
    EXPECT_EQ(firstPixel(series[3]), 40);
    writtenLongAgo();
    EXPECT_EQ(firstPixel(series[4]), 40);
    rewrite(50);
    EXPECT_EQ(firstPixel(series[4]), 50);
    EXPECT_EQ(firstPixel(series[1]), 1);
}

// A master renamed over the one open is read at the next update; one that
// cannot be opened leaves the series on the old file, and the next update
// after a good one is renamed in reads that.
TEST(Hdf5Iterator, AMasterRenamedOverTheOpenOneIsReadAtTheUpdate) {
    iotest::ScratchDir dir;
    writeLinkedSeries(dir, "a", {{3, 1, 3}});
    writeLinkedSeries(dir, "b", {{3, 1, 3}, {2, 4, 5}});
    fs::rename(dir.file("a_master.h5"), dir.file("scan_master.h5"));
    YImageSeries series(dir.file("scan_master.h5"));
    EXPECT_EQ(series.last(), 3);
    iotest::writeFile(dir.file("broken.h5"), std::string(4096, 'x'));
    fs::rename(dir.file("broken.h5"), dir.file("scan_master.h5"));
    EXPECT_THROW(series.update(), YRuntimeException);
    EXPECT_EQ(series.last(), 3);
    EXPECT_EQ(firstPixel(series[2]), 2);
    // The new master links data files of its own name (b_data_...).
    fs::rename(dir.file("b_master.h5"), dir.file("scan_master.h5"));
    EXPECT_EQ(firstPixel(series[5]), 5);
    EXPECT_EQ(series.last(), 5);
}

TEST(Hdf5Iterator, LegacyAndEmptyLayouts) {
    iotest::ScratchDir dir;
    // Each data set holds extra frames beyond those it counts.
    const auto legacy = [&](const std::string& name, const std::vector<std::pair<int, int>>& sets,
                            int extra = 0) {
        hdf5::YH5File file(dir.file(name), "w");
        hdf5::YH5Group entry = file.addGroup("/entry", true);
        int k = 1;
        for (const auto& [low, high] : sets) {
            hdf5::YH5Data set = file.addDataset("/entry/data_" + std::to_string(k++), hdf5::INT, 4,
                                                {high - low + 1 + extra, 2, 3});
            std::vector<int> values(std::size_t(high - low + 1 + extra) * 6);
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = low + int(i / 6);
            set.write(values.data(), hdf5::INT, 4);
            set.addAttribute("NX_class", hdf5::STRING, 6, {}).write(std::string("NXdata"));
            set.addAttribute("image_nr_low", hdf5::INT, 4, {}).write(low);
            set.addAttribute("image_nr_high", hdf5::INT, 4, {}).write(high);
        }
    };
    legacy("legacy.h5", {{1, 10}});
    YHdf5Iterator series(dir.file("legacy.h5"));
    EXPECT_EQ(series.first(), 1u);
    EXPECT_EQ(series.last(), 10u);
    EXPECT_EQ(firstPixel(series[7]), 7);

    legacy("gap.h5", {{1, 10}, {12, 20}});
    EXPECT_EQ(
        testutil::messageOf<YImageCorruptedException>([&] { YHdf5Iterator(dir.file("gap.h5")).size(); }),
        "YHdf5Iterator: Missing images");

    // A data set being written holds its next frame before it counts it:
    // the series ends at the count. One that counts more than it holds is
    // damaged.
    legacy("growing.h5", {{1, 4}}, 1);
    YHdf5Iterator growing(dir.file("growing.h5"));
    EXPECT_EQ(growing.last(), 4u);
    EXPECT_EQ(firstPixel(growing[4]), 4);
    EXPECT_THROW(growing[5], YOutOfRangeException);
    legacy("short.h5", {{1, 4}}, -1);
    EXPECT_EQ(
        testutil::messageOf<YImageCorruptedException>([&] { YHdf5Iterator(dir.file("short.h5")).size(); }),
        "Inconsistent hdf5 data attributes \"image_nr_low\" and \"image_number_high\"");

    {
        hdf5::YH5File plain(dir.file("plain.h5"), "w");
        plain.addGroup("/other", true);
    }
    YHdf5Iterator empty(dir.file("plain.h5"));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.empty());
}

TEST(Hdf5Iterator, NXdataGroupsAreLeftOutOfTheTree) {
    iotest::ScratchDir dir;
    nexus::YNeXusTree tree;
    tree.newPath("/entry/instrument/detector/description", nexus::DATA)
        .asData()
        .setValue(std::string("Brenk"));
    {
        YHdf5Writer writer(dir.file("t.h5"), 5, tree);
        writer.write(numbered(1));
    }
    YHdf5Iterator series(dir.file("t_master.h5"));
    const nexus::YNeXusTree read = series.neXus();
    EXPECT_NO_THROW(read.at("/entry/instrument/detector/description"));
    EXPECT_THROW(read.at("/entry/data"), YOutOfRangeException);
    EXPECT_EQ(*series[1].optionalData().description(), "Brenk");
}

namespace {

// Descriptors of this process open on files below dir.
int openFilesBelow(const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().rfind(dir.string(), 0) == 0) ++n;
    }
    return n;
}

}  // namespace

TEST(Hdf5Writer, CloseAfterWritesOnAFullDiskReportsAndReleasesEverything) {
    // Chunks of 256 KiB against files that may not pass 200 KB: the writes
    // fail, then close must report the failure once, release every file and
    // leave the process alive.
    for (const int perFile : {0, 2}) {
        iotest::ScratchDir dir;
        const std::string result = testutil::inChildWithFileSizeLimit(200000, [&] {
            hdf5::YH5DontPrint quiet;
            nexus::YNeXusTree tree;
            YHdf5Writer writer(dir.file("full.h5"), perFile, tree);
            int failed = 0;
            for (int i = 1; i <= 5; ++i) {
                try {
                    writer.write(numbered(i, 256, 256));
                } catch (const YRuntimeException&) {
                    ++failed;
                }
            }
            std::string text = failed ? "writes failed" : "writes passed";
            try {
                writer.close();
                text += "; close passed";
            } catch (const YRuntimeException&) {
                text += "; close failed";
            }
            text += "; open files " + std::to_string(openFilesBelow(dir.path()));
            writer.close();
            text += "; closed " + std::to_string(!writer.isOpen());
            return text;
        });
        EXPECT_EQ(result, "writes failed; close failed; open files 0; closed 1") << perFile;
    }
}

namespace {

// Lowers the address-space limit of the process to what it maps now plus
// headroom, for its lifetime; an allocation beyond that fails instead of
// being granted. Does nothing under a sanitizer, whose shadow memory the
// limit would count.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t headroom) {
#if !defined(HALVREN_TEST_ASAN) && !defined(HALVREN_TEST_TSAN)
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        if (!(statm >> pages) || ::getrlimit(RLIMIT_AS, &_saved) != 0) return;
        rlimit lowered = _saved;
        lowered.rlim_cur = pages * std::uint64_t(::sysconf(_SC_PAGESIZE)) + headroom;
        if (_saved.rlim_cur != RLIM_INFINITY && lowered.rlim_cur > _saved.rlim_cur) return;
        _active = ::setrlimit(RLIMIT_AS, &lowered) == 0;
#endif
    }
    ~AddressSpaceLimit() {
        if (_active) ::setrlimit(RLIMIT_AS, &_saved);
    }
    bool active() const { return _active; }

private:
    rlimit _saved{};
    bool _active = false;
};

}  // namespace

// Series whose frame chunks announce sizes their file cannot hold, kept in
// tests/io/data under the name of their fault. Read with 1 GiB of address
// space to spare, each frame either fails with a YException naming the file
// or gives the pixels h5py reads (pixel sum and index-weighted sum).
TEST(Hdf5Iterator, ChunkSizesAreCheckedBeforeAllocation) {
    enum Outcome { Fails, Reads, ReadsOrFails };
    struct Case {
        const char* fault;
        std::uint64_t number;
        Outcome outcome;
        std::int64_t sum, weighted;
    };
    const Case cases[] = {
        // The chunk index entry of frame 1 announces 0xF0000000 stored bytes.
        {"h5_chunk_size_beyond_file", 1, Fails, 0, 0},
        {"h5_chunk_size_beyond_file", 2, Reads, 4510, 1728848},
        // The bitshuffle header of frame 1 announces blocks of 0x7E000000 bytes.
        {"h5_bitshuffle_block_beyond_chunk", 1, ReadsOrFails, 3850, 1495104},
        {"h5_bitshuffle_block_beyond_chunk", 2, Reads, 4510, 1728848},
    };
    const AddressSpaceLimit limit(std::uint64_t(1) << 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " #" + std::to_string(c.number));
        const std::string dir = std::string(HALVREN_IO_DATA_DIR) + "/" + c.fault;
        try {
            YImageSeries series(dir + "/fz_master.h5");
            const YImage image = series[unsigned(c.number)];
            EXPECT_NE(c.outcome, Fails);
            const std::vector<int> px = testutil::pixelsOf<int>(image);
            std::int64_t sum = 0, weighted = 0;
            for (std::size_t i = 0; i < px.size(); ++i) {
                sum += px[i];
                weighted += std::int64_t(i) * px[i];
            }
            EXPECT_EQ(sum, c.sum);
            EXPECT_EQ(weighted, c.weighted);
        } catch (const YException& e) {
            EXPECT_NE(c.outcome, Reads) << e.what();
            EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
        }
    }
}

TEST(ImageSeries, Facade) {
    iotest::ScratchDir dir;
    makeSeries(dir, "scan_", range(1, 9), 5);
    YImageSeries series;
    EXPECT_EQ(series.open(dir.file("scan_00005.cbf")), 5);
    const YAbstractImageIterator* files = &series.iterator();
    EXPECT_EQ(series.open(dir.file("scan_00007.cbf")), 7);
    EXPECT_EQ(&series.iterator(), files);
    EXPECT_EQ(series.first(), 1);
    EXPECT_EQ(series.last(), 9);
    EXPECT_EQ(series.pathToImage(3), dir.file("scan_00003.cbf"));
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { series.neXus(); }), "Invalid operation");

    nexus::YNeXusTree tree;
    {
        YHdf5Writer writer(dir.file("run.H5"), 10, tree);
        writer.write(numbered(1));
        writer.write(numbered(2));
    }
    EXPECT_EQ(series.open(dir.file("run_master.H5")), 1);
    EXPECT_EQ(series.size(), 2u);
    EXPECT_EQ(series.pathToImage(2), dir.file("run_master.H5"));
    EXPECT_EQ(firstPixel(series.at(2)), 2);

    YImageSeries stack(3);
    for (int i = 1; i <= 4; ++i) stack.pushBack(numbered(i));
    EXPECT_EQ(stack.size(), 3u);
    EXPECT_EQ(firstPixel(stack.front()), 2);
    EXPECT_EQ(testutil::messageOf<YRuntimeException>([&] { stack.pathToImage(0); }), "Invalid operation");
}

// A master whose metadata data sets were declared but never written: their
// nodes come with type and attributes but no values, whatever they announce.
TEST(Hdf5Series, UnwrittenMetadataIsNotMaterialised) {
    const std::string data = HALVREN_IO_DATA_DIR;
    struct Case {
        const char* dir;
        const char* path;
        datatypes::Type type;
    } cases[] = {
        {"unwritten_metadata_values", "/entry/instrument/big0", datatypes::UINT},
        {"unwritten_metadata_strings", "/entry/instrument/names", datatypes::CHAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const YHdf5Iterator series(data + "/" + c.dir + "/fz_master.h5");
        const nexus::YNeXusTree tree = series.neXus();
        const auto& value = tree.at(c.path).asData().data();
        EXPECT_TRUE(value.empty());
        EXPECT_EQ(value.type(), c.type);
    }
}

// A crafted master whose metadata string holds a fill time that is none of
// libhdf5's (254): read as one whose elements may be unset, to the value
// h5py reads from it; the series has no images (its data group is damaged).
// Runs under the sanitizers too: the fill time is never loaded as its enum.
TEST(Hdf5Series, AnUnknownFillTimeIsReadAsLeavingElementsUnset) {
    const std::string master = std::string(HALVREN_IO_DATA_DIR) + "/unknown_fill_time/fz_master.h5";
    const YHdf5Iterator series(master);
    const nexus::YNeXusTree tree = series.neXus();
    const auto& value = tree.at("/entry/instrument/detector/description").asData().data();
    ASSERT_EQ(value.type(), datatypes::CHAR);
    const std::string text(reinterpret_cast<const char*>(value.cdata()), value.typeBits() / 8 * value.size());
    EXPECT_EQ(text.substr(0, text.find('\0')), "Brenk 16M");
    EXPECT_EQ(testutil::messageOf<YException>([&] {
                  YImageSeries opened(master);
                  opened[1];
              }),
              "Image number 1 out of range");
}

// Damaged and crafted series end in a YException, never in a crash, a hang
// or gigabytes; failures of the metadata walk name the file. Inputs whose
// damage makes libhdf5 itself free wild pointers or read through NULL,
// whoever calls it (h5py too), cannot run here.
TEST(Hdf5Series, HostileFilesEndCleanly) {
#ifdef HALVREN_TEST_ASAN
    // libhdf5 reads past its own buffers, leaks and asks for the header sizes
    // these files claim while it parses them: not ours to report.
    GTEST_SKIP() << "libhdf5 misbehaves on these inputs under AddressSanitizer";
#endif
    const std::string data = HALVREN_IO_DATA_DIR;
    struct Case {
        const char* dir;
        const char* outcome;  // the start of the exception's text; null: any YException
    } cases[] = {
        {"damaged_child_header", "Image number 1 out of range"},
        {"attribute_name_longer_than_stored", "Failed to read the metadata of "},
        {"unterminated_heap_name", "Failed to read the metadata of "},
        {"damaged_attribute_on_images", "Image number 1 out of range"},
        {"unterminated_external_link", "Image number 1 out of range"},
        // libhdf5 answers the damaged sizes from memory of its own that the
        // file never filled: which check stops the read varies from run to run.
        {"damaged_attribute_sizes", nullptr},
        {"damaged_string_heap_object", "Failed to read the metadata of "},
        {"looping_global_heap", "Failed to read the metadata of "},
        {"unloadable_object_headers", "Image number 1 out of range"},
        {"damaged_dataset_header", "Image number 1 out of range"},
        {"damaged_metadata_headers", "Image number 1 out of range"},
        {"huge_object_header", "Image number 1 out of range"},
        {"huge_group_header", "Image number 1 out of range"},
        {"huge_top_group_header", "Image number 1 out of range"},
        {"unwritten_metadata_values", "Image number 1 out of range"},
        {"unwritten_metadata_strings", "Image number 1 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string master = data + "/" + c.dir + "/fz_master.h5";
        std::string outcome;
        try {
            YImageSeries series(master);
            series[1];
            outcome = "an image";
        } catch (const YException& e) {
            outcome = e.what();
        }
        if (c.outcome)
            EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
        else
            EXPECT_NE(outcome, "an image");
        if (outcome.rfind("Failed to read the", 0) == 0) {
            EXPECT_NE(outcome.find(master), std::string::npos);
        }
    }
}

// A master whose table of images fails (a gap in the older layout) leaves
// the series as it was: what failed is not kept, so the calls after it
// answer from the series open before instead of reading the file again.
TEST(ImageSeries, AFileThatFailsToOpenIsNotKept) {
    iotest::ScratchDir dir;
    makeSeries(dir, "scan_", range(1, 3), 5);
    {
        hdf5::YH5File file(dir.file("gap_master.h5"), "w");
        file.addGroup("/entry", true);
        for (const auto& [k, low, high] : {std::tuple{1, 1, 2}, std::tuple{2, 4, 5}}) {
            hdf5::YH5Data set = file.addDataset("/entry/data_" + std::to_string(k), hdf5::INT, 4, {2, 2, 3});
            const std::vector<int> values(12, low);
            set.write(values.data(), hdf5::INT, 4);
            set.addAttribute("NX_class", hdf5::STRING, 6, {}).write(std::string("NXdata"));
            set.addAttribute("image_nr_low", hdf5::INT, 4, {}).write(low);
            set.addAttribute("image_nr_high", hdf5::INT, 4, {}).write(high);
        }
    }
    YImageSeries series;
    ASSERT_EQ(series.open(dir.file("scan_00002.cbf")), 2);
    for (const char* bad : {"gap_master.h5", "missing_00001.cbf"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(series.open(dir.file(bad)), YException);
        EXPECT_FALSE(series.empty());
        EXPECT_EQ(series.first(), 1);
        EXPECT_EQ(series.last(), 3);
        EXPECT_EQ(series.pathToImage(3), dir.file("scan_00003.cbf"));
        EXPECT_EQ(firstPixel(series.at(3)), 3);
    }
}

// A master whose link messages of /entry/data libhdf5 fails to decode: the
// failure is clean once, and the file is never walked again by the series
// or the iterator that failed (a second walk frees wild pointers inside
// libhdf5). libhdf5 1.10 also releases a link table it never filled after
// that first, failed walk: whether that one survives depends on what the
// heap held before, so each part runs in a fresh process of its own, its
// allocations zero-filled (M_PERTURB). The file lies one folder deeper than
// the other damaged files, out of the fuzz targets' replay of those.
TEST(Hdf5Series, AMasterWhoseLinksFailIsNeverReadAgain) {
#ifdef HALVREN_TEST_ASAN
    GTEST_SKIP() << "libhdf5 frees uninitialised pointers on this input: AddressSanitizer fills allocations";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string master =
        std::string(HALVREN_IO_DATA_DIR) + "/libhdf5_frees_wild_pointers/damaged_data_links/fz_master.h5";
    const std::string failed = "Failed to read the image table of " + master + ": /entry/data: ";
    iotest::ScratchDir dir;
    makeSeries(dir, "scan_", range(1, 3), 5);
    // Each part runs this test anew in its child, with a folder of its own,
    // and ends there at once: the folder is removed first.
    const auto leave = [&dir](int code) {
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        std::_Exit(code);
    };
    const auto check = [&leave](bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "failed: %s\n", what);
        leave(1);
    };
    const auto throughTheSeries = [&] {
        ::mallopt(M_PERTURB, 0xff);
        {
            YImageSeries series;
            check(series.open(dir.file("scan_00002.cbf")) == 2, "the file series opens");
            const std::string message =
                testutil::messageOf<YImageCorruptedException>([&] { series.open(master); });
            check(message.rfind(failed, 0) == 0, "the open fails with the reason");
            check(!series.empty() && series.first() == 1 && series.last() == 3, "the series is as before");
            check(firstPixel(series.at(3)) == 3, "the series reads as before");
            series.update();
        }
        leave(0);
    };
    const auto throughTheIterator = [&] {
        ::mallopt(M_PERTURB, 0xff);
        {
            YHdf5Iterator h5(master);
            const std::string first = testutil::messageOf<YImageCorruptedException>([&] { h5.first(); });
            check(first.rfind(failed, 0) == 0, "the table fails with the reason");
            // Every call that needs the table gives that error again.
            const std::vector<std::function<void()>> calls = {[&] { h5.empty(); },  [&] { h5.size(); },
                                                              [&] { h5.last(); },   [&] { h5[1]; },
                                                              [&] { h5.update(); }, [&] { h5.front(); }};
            for (const auto& call : calls)
                check(testutil::messageOf<YImageCorruptedException>(call) == first, "the same error");
        }
        leave(0);
    };
    EXPECT_EXIT(throughTheSeries(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(throughTheIterator(), ::testing::ExitedWithCode(0), "");
}

// Frames of 4 MiB and more take the buffers of frames let go before. Readers
// on several threads, each keeping some frames while it reads on, see every
// pixel of each frame as written, never those of another frame.
TEST(Hdf5Series, FramesKeptWhileOthersAreReadKeepTheirPixels) {
    iotest::ScratchDir dir;
    const int w = 1030, h = 1030, n = 9;  // 4.05 MiB of UINT 32 per frame
    const auto pixel = [&](int frame, std::size_t i) { return std::uint32_t(frame * 7919u + i * 13u); };
    {
        YHdf5Writer writer(dir.file("keep.h5"), n, nexus::YNeXusTree(), image::YCompression::BS4LZ4);
        std::vector<std::uint32_t> px(std::size_t(w) * h);
        for (int k = 1; k <= n; ++k) {
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = pixel(k, i);
            writer.write(testutil::imageOf<std::uint32_t>(px, w, h));
        }
    }
    const auto wrongPixels = [&](const YImage& image, int frame) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(image.cdata());
        int wrong = 0;
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) wrong += p[i] != pixel(frame, i);
        return wrong;
    };
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            try {
                YImageSeries series(dir.file("keep_master.h5"));
                std::vector<std::pair<int, YImage>> kept;
                for (int pass = 0; pass < 2; ++pass) {
                    for (int k = 1; k <= n; ++k) {
                        const YImage image = series[unsigned(k)];
                        faults += wrongPixels(image, k);
                        if ((k + t + pass) % 3 == 0) kept.emplace_back(k, image);
                    }
                }
                for (const auto& [k, image] : kept) faults += wrongPixels(image, k);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(faults.load(), 0);
}

namespace {

// Runs code under h5py in a process of its own (sys.argv[1:] are args),
// bounded by the peer's alarm.
void runH5py(const std::string& body, std::vector<std::string> args) {
    std::string code = "import signal, sys, h5py, numpy as np\nsignal.alarm(60)\n" + body;
    std::string python = "python3", dashC = "-c";
    std::vector<char*> argv{python.data(), dashC.data(), code.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer failed";
}

}  // namespace

// Every data file is read as it is now, not only the last one: a complete
// data file kept open between reads and rewritten in place (h5py "r+"), or
// emptied and written anew ("w", as a next run under the same names), gives
// its new frames, never the old ones libhdf5 kept of it.
TEST(Hdf5Iterator, EveryDataFileIsReadAsItIsNow) {
    iotest::ScratchDir dir;
    writeLinkedSeries(dir, "re", {{2, 1, 2}, {2, 3, 4}});
    const std::string first = dir.file("re_data_000001.h5");
    YHdf5Iterator series(dir.file("re_master.h5"));
    EXPECT_EQ(firstPixel(series[3]), 3);
    EXPECT_EQ(firstPixel(series[2]), 2);  // data file 1 is complete: kept open
    runH5py("with h5py.File(sys.argv[1], 'r+') as f:\n    f['/entry/data/data'][...] = 40\n", {first});
    EXPECT_EQ(firstPixel(series[2]), 40);
    EXPECT_EQ(firstPixel(series[1]), 40);
    runH5py(
        "with h5py.File(sys.argv[1], 'w') as f:\n"
        "    d = f.create_dataset('/entry/data/data', data=np.full((2, 3, 4), 50, np.int32))\n"
        "    d.attrs['image_nr_low'] = np.int32(1)\n    d.attrs['image_nr_high'] = np.int32(2)\n",
        {first});
    EXPECT_EQ(firstPixel(series[1]), 50);
    EXPECT_EQ(firstPixel(series[2]), 50);
    EXPECT_EQ(firstPixel(series[4]), 4);
    series.update();
    EXPECT_EQ(series.last(), 4u);
    EXPECT_EQ(firstPixel(series[2]), 50);
}

// A series that this process's own writer still writes (its files open to
// write, with libhdf5's lock) opens and reads as written: that writer is no
// other one, and reading leaves its files as it has them.
TEST(Hdf5Series, ASeriesThisProcessWritesReadsWhileItsWriterIsIdle) {
    iotest::ScratchDir dir;
    YHdf5Writer writer(dir.file("own.h5"), 3, nexus::YNeXusTree(), image::YCompression::BS4LZ4);
    for (int k = 1; k <= 5; ++k) writer.write(numbered(k));
    const auto timesOf = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        return std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto master = timesOf("own_master.h5"), data = timesOf("own_data_000002.h5");
    YImageSeries series(dir.file("own_master.h5"));
    EXPECT_EQ(series.last(), 5);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(firstPixel(series[k]), k);
    EXPECT_EQ(timesOf("own_master.h5"), master);
    EXPECT_EQ(timesOf("own_data_000002.h5"), data);
    writer.write(numbered(6));
    series.update();
    EXPECT_EQ(series.last(), 6);
    EXPECT_EQ(firstPixel(series[6]), 6);
    writer.close();
}

// A compressed chunk whose header does not fit the frame, of a file that
// stays as it is, is corrupted data (never out of range): it fails at once,
// and the other frames read on.
TEST(Hdf5Series, ADamagedChunkIsCorruptedData) {
    iotest::ScratchDir dir;
    {
        YHdf5Writer writer(dir.file("dmg.h5"), 10, nexus::YNeXusTree(), image::YCompression::BS4LZ4);
        writer.write(numbered(1, 64, 80));
        writer.write(numbered(2, 64, 80));
    }
    // The chunks' headers: 64 x 80 INT 32 (20480 bytes) in blocks of 8192;
    // frame 2's is the later one.
    const std::string data = dir.file("dmg_data_000001.h5");
    std::string bytes;
    {
        std::ifstream in(data, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string header("\0\0\0\0\0\0\x50\0\0\0\x20\0", 12);
    const std::size_t offset = bytes.rfind(header);
    ASSERT_NE(offset, std::string::npos);
    ASSERT_NE(bytes.find(header), offset);
    {
        std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset) + 4);
        f.write("\x7f\xff\xff\xff", 4);  // announces more bytes than the frame holds
    }
    YHdf5Iterator series(dir.file("dmg_master.h5"));
    EXPECT_EQ(firstPixel(series[1]), 1);
    const std::string message = testutil::messageOf<YImageCorruptedException>([&] { series[2]; });
    EXPECT_NE(message.find("announces"), std::string::npos) << message;
    EXPECT_EQ(firstPixel(series[1]), 1);
}

namespace {

// A data file of one frame numbered number, each pixel value.
void writeOneFrame(const std::string& path, int number, int value) {
    hdf5::YH5File file(path, "w");
    file.addGroup("/entry/data", true);
    hdf5::YH5Data set = file.addDataset("/entry/data/data", hdf5::INT, 4, {1, 3, 4});
    const std::vector<int> values(12, value);
    set.write(values.data(), hdf5::INT, 4);
    set.addAttribute("image_nr_low", hdf5::INT, 4, {}).write(number);
    set.addAttribute("image_nr_high", hdf5::INT, 4, {}).write(number);
}

// The working folder and an environment variable changed for a scope.
struct InFolder {
    std::string before = fs::current_path().string();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
};
struct WithVariable {
    std::string name;
    std::optional<std::string> before;
    WithVariable(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) before = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~WithVariable() { before ? ::setenv(name.c_str(), before->c_str(), 1) : ::unsetenv(name.c_str()); }
};

}  // namespace

// Each link's data file is found where libhdf5 looks for it, as h5py opens
// it: an absolute name as it is, else the name (an absolute one without its
// folder) in each folder of HDF5_EXT_PREFIX, in the master's folder and in
// the working folder, the first where it is (a symbolic link counting where
// it leads); in the master's folder when it is nowhere. So in a long series,
// whose folders are listed once, as in a short one, whose names are looked
// up one by one.
TEST(Hdf5Iterator, EachLinkLeadsToItsFileWhereLibhdf5FindsIt) {
    iotest::ScratchDir dir;
    const fs::path root = fs::canonical(dir.path());
    const std::string run = (root / "run").string() + "/", work = (root / "work").string() + "/",
                      prefix = (root / "ext" / "prefix").string() + "/",
                      other = (root / "other").string() + "/";
    for (const std::string& folder : {run, work, prefix, other, run + "sub/"}) fs::create_directories(folder);
    const std::string odd = "odd\xff\n name.h5";
    const struct {
        const char* what;
        std::string link;                                          // the file name the link holds
        std::vector<std::pair<std::string, int>> copies;           // data files made: path, pixel value
        std::vector<std::pair<std::string, std::string>> aliases;  // symbolic links: path, target
        std::string found;                                         // the data file the series reads
        int value;                                                 // its pixels; 0: none can be read
    } cases[] = {
        {"in the master's folder and the working one",
         "both.h5",
         {{run + "both.h5", 11}, {work + "both.h5", 12}},
         {},
         run + "both.h5",
         11},
        {"in the working folder only", "here.h5", {{work + "here.h5", 21}}, {}, "here.h5", 21},
        {"nowhere", "nowhere.h5", {}, {}, run + "nowhere.h5", 0},
        {"a dangling symbolic link before a file",
         "dangling.h5",
         {{work + "dangling.h5", 41}},
         {{run + "dangling.h5", other + "gone.h5"}},
         "dangling.h5",
         41},
        {"a symbolic link to a file out of the folder",
         "alias.h5",
         {{other + "real.h5", 51}},
         {{run + "alias.h5", "../other/real.h5"}},
         run + "alias.h5",
         51},
        {"a folder below the master's",
         "sub/inner.h5",
         {{run + "sub/inner.h5", 61}},
         {},
         run + "sub/inner.h5",
         61},
        {"a folder beside the master's",
         "../other/beside.h5",
         {{other + "beside.h5", 71}},
         {},
         run + "../other/beside.h5",
         71},
        {"an absolute name",
         other + "absolute.h5",
         {{other + "absolute.h5", 81}, {run + "absolute.h5", 82}},
         {},
         other + "absolute.h5",
         81},
        {"an absolute name that is not there",
         root.string() + "/none/moved.h5",
         {{run + "moved.h5", 91}},
         {},
         run + "moved.h5",
         91},
        {"a name of odd bytes", odd, {{run + odd, 101}}, {}, run + odd, 101},
        {"in HDF5_EXT_PREFIX and the master's folder",
         "prefixed.h5",
         {{prefix + "prefixed.h5", 111}, {run + "prefixed.h5", 112}},
         {},
         prefix + "prefixed.h5",
         111},
        {"a folder by that name", "folder.h5", {}, {}, run + "folder.h5", 0},
    };
    fs::create_directory(run + "folder.h5");
    const InFolder inWork(work);
    const WithVariable extPrefix("HDF5_EXT_PREFIX",
                                 root.string() + "/empty:" + (root / "ext" / "prefix").string());
    // The links of a master: data_000001 to a first data file, then the
    // cases' (number k + 1 each), then a last data file.
    const auto writeMaster = [&](const std::string& name, const std::vector<std::size_t>& which) {
        hdf5::YH5File master(run + name, "w");
        hdf5::YH5Group data = master.addGroup("/entry/data", true);
        data.addAttribute("NX_class", hdf5::STRING, 6, {}).write(std::string("NXdata"));
        const auto link = [&](int number, const std::string& file) {
            char linkName[16];
            std::snprintf(linkName, sizeof linkName, "data_%06d", number);
            master.createExternalLink(file, "/entry/data/data", std::string("/entry/data/") + linkName);
        };
        link(1, "first.h5");
        for (std::size_t k : which) link(int(k) + 2, cases[k].link);
        link(int(std::size(cases)) + 2, "last.h5");
    };
    writeOneFrame(run + "first.h5", 1, 1);
    writeOneFrame(run + "last.h5", int(std::size(cases)) + 2, 2);
    std::vector<std::size_t> all;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        for (const auto& [path, value] : cases[k].copies) writeOneFrame(path, int(k) + 2, value);
        for (const auto& [path, target] : cases[k].aliases) fs::create_symlink(target, path);
        writeMaster("m" + std::to_string(k) + "_master.h5", {k});
        all.push_back(k);
    }
    writeMaster("all_master.h5", all);

    // inRun: the working folder is the master's, where the files found in
    // the working one are not.
    const auto check = [&](const std::string& master, const std::vector<std::size_t>& which,
                           bool inRun = false) {
        YHdf5Iterator series(run + master);
        ASSERT_EQ(series.last(), std::size(cases) + 2);
        for (std::size_t k : which) {
            SCOPED_TRACE(cases[k].what);
            const std::uint64_t number = k + 2;
            const bool inWork = cases[k].found[0] != '/';
            EXPECT_EQ(series.dataFile(number), inRun && inWork ? run + cases[k].found : cases[k].found);
            if (cases[k].value && !(inRun && inWork)) {
                EXPECT_EQ(firstPixel(series[number]), cases[k].value);
            } else {
                EXPECT_THROW(series[number], YException);
            }
        }
    };
    {
        SCOPED_TRACE("every case in one long series");
        check("all_master.h5", all);
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE("a short series");
        check("m" + std::to_string(k) + "_master.h5", {k});
    }

    // h5py follows each link through libhdf5 to the same file.
    const std::string opened = root.string() + "/opened.txt";
    runH5py(
        "with h5py.File(sys.argv[1], 'r') as f, open(sys.argv[2], 'wb') as out:\n"
        "    for k in range(2, int(sys.argv[3]) + 2):\n"
        "        try:\n"
        "            d = f['/entry/data/data_%06d' % k]\n"
        "            out.write(b'%d %d ' % (k, d[0, 0, 0]) + d.file.filename.encode('utf-8', "
        "'surrogateescape'))\n"
        "        except KeyError:\n"
        "            out.write(b'%d 0 -' % k)\n"
        "        out.write(b'\\0')\n",
        {run + "all_master.h5", opened, std::to_string(std::size(cases))});
    std::istringstream lines(iotest::readFile(opened));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line, '\0'));
        const std::size_t space = line.find(' '), second = line.find(' ', space + 1);
        EXPECT_EQ(line.substr(0, space), std::to_string(k + 2));
        EXPECT_EQ(line.substr(space + 1, second - space - 1), std::to_string(cases[k].value));
        if (cases[k].value) {
            EXPECT_TRUE(fs::equivalent(line.substr(second + 1), cases[k].found)) << line;
        }
    }
    const InFolder inRun(run);
    SCOPED_TRACE("working in the master's folder");
    check("all_master.h5", all, true);
    for (std::size_t k = 0; k < std::size(cases); ++k)
        check("m" + std::to_string(k) + "_master.h5", {k}, true);
}
