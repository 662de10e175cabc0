// HDF5 series read in reader processes forked by the reader helper: frames
// equal to what this process's series and h5py (in a process of its own)
// read, with the metadata and the mask shared from frame to frame as in this
// process; the library's failures coming back as they were thrown, naming
// the file; a reader
// that dies, hangs or whose caller gives up costing one call an error that
// says so; and no reader or segment left behind, whatever ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/optional/optional_io.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>
#include <yimage/YImageSeries.h>
#include <yimage/YPixelMask.h>

#include "PrivateRunDirectory.h"
#include "PythonOracle.h"
#include "ReaderProcessPeer.h"
#include "ReaderTestKit.h"
#include "RoiTestImages.h"
#include "reader/ReaderHost.h"
#include "reader/ReaderProcess.h"

using halvren::imglib::YImage;
using halvren::imglib::YImageSeries;
using namespace ostrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateRunDirectory("ostrel_reader"));

using test::newReader;
using test::samePixels;

YImage frame(int n) { return test::numberedFrame(40, 30, n); }

const void* treeOf(const YImage& image) { return &std::as_const(image.optionalData().neXus()).root(); }

// The text of the exception f throws, with its type; empty when none.
template <class F>
std::pair<std::string, std::string> failureOf(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return {typeid(e).name(), e.what()};
    }
    return {};
}

// scan_master.h5: six frames, two per data file, with a mask of its own and
// a count time; plain_master.h5: three frames and no metadata (the shared
// all-zero mask).
class Readers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = PrivateRunDirectory::root / "reader_files";
        fs::create_directories(dir);
        YImage::OptionalData metadata;
        metadata.set_pixel_mask(
            test::imageOf<std::uint32_t>(40, 30, [](int x, int y) { return x == y ? 1 : 0; }));
        metadata.set_count_time(0.25f);
        {
            halvren::imglib::YHdf5Writer writer((dir / "scan.h5").string(), 2, metadata.neXus());
            for (int n = 1; n <= 6; ++n) writer.write(frame(n));
        }
        {
            halvren::imglib::YHdf5Writer writer((dir / "plain.h5").string(), 3,
                                                YImage::OptionalData().neXus());
            for (int n = 1; n <= 3; ++n) writer.write(frame(10 + n));
        }
        master = (dir / "scan_master.h5").string();
        plain = (dir / "plain_master.h5").string();
    }
    void TearDown() override { ReaderHost::setTimeLimit(ReaderHost::DEFAULT_TIME_LIMIT); }

    inline static fs::path dir;
    inline static std::string master, plain;
};

// The pixels copied from the reader's memory, and handed over in its
// segment where this process may not read that memory.
class ReadersBothWays : public Readers, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { test::ReaderProcessPeer::setPixelsInSegment(GetParam()); }
    void TearDown() override {
        test::ReaderProcessPeer::setPixelsInSegment(false);
        Readers::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(PixelsFrom, ReadersBothWays, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TheSegment" : "TheReadersMemory"; });

TEST_P(ReadersBothWays, ReadEveryFrameAsThisProcessAndH5pyDo) {
    ASSERT_TRUE(ReaderHost::active());
    ReaderProcess reader;
    YImageSeries local(0u);
    EXPECT_EQ(reader.open(master), local.open(master));
    EXPECT_EQ(reader.first(), 1);
    EXPECT_EQ(reader.last(), 6);
    EXPECT_EQ(reader.imagePath(), master);
    test::PythonOracle oracle;
    std::vector<std::string> raws;
    std::vector<YImage> frames;
    for (int n = 1; n <= 6; ++n) {
        const YImage mine = reader.at(unsigned(n)), theirs = local.at(unsigned(n));
        EXPECT_TRUE(samePixels(mine, theirs)) << n;
        EXPECT_EQ(mine.optionalData().imageDescription(), theirs.optionalData().imageDescription()) << n;
        EXPECT_EQ(mine.optionalData().neXusIndex(), n);
        EXPECT_EQ(mine.optionalData().count_time(), 0.25f);
        EXPECT_TRUE(samePixels(halvren::imglib::ownPixelMask(mine), halvren::imglib::ownPixelMask(theirs)));
        EXPECT_EQ(mine.optionalData().neXus().toXml(), theirs.optionalData().neXus().toXml()) << n;
        raws.push_back(oracle.write("frame_" + std::to_string(n), mine));
        frames.push_back(mine);
    }
    // The tree and the mask in it taken once, shared by every frame.
    for (const YImage& f : frames) {
        EXPECT_EQ(treeOf(f), treeOf(frames.front()));
        EXPECT_EQ(halvren::imglib::ownPixelMask(f).cdata(),
                  halvren::imglib::ownPixelMask(frames.front()).cdata());
    }
    const std::vector<std::string> same = oracle.run(R"(
import sys, h5py, numpy
with h5py.File(sys.argv[1], "r") as f:
    group = f["/entry/data"]
    stack = numpy.concatenate([group[k][()] for k in sorted(group.keys())])
print(" ".join(str(int(numpy.array_equal(numpy.fromfile(p, dtype=numpy.int32).reshape(30, 40), stack[i])))
               for i, p in enumerate(sys.argv[2:])))
)",
                                                     [&] {
                                                         std::vector<std::string> args{master};
                                                         args.insert(args.end(), raws.begin(), raws.end());
                                                         return args;
                                                     }());
    EXPECT_EQ(same, std::vector<std::string>(6, "1"));

    // Without a mask of its own: the all-zero mask this process shares for
    // the size, as its own series gives it.
    ReaderProcess zero;
    EXPECT_EQ(zero.open(plain), 1);
    const YImage a = zero.at(1), b = zero.at(3);
    local.open(plain);
    EXPECT_TRUE(samePixels(b, local.at(3)));
    EXPECT_EQ(halvren::imglib::ownPixelMask(a).cdata(), halvren::imglib::ownPixelMask(b).cdata());
    EXPECT_EQ(halvren::imglib::ownPixelMask(a).cdata(), halvren::imglib::ownPixelMask(local.at(2)).cdata());
}

// Frames of several copy pieces (the last one short), no pixel zero: a piece
// the reader gave back before it was copied, or a page of it given back
// too early, shows as zeros. Copied into new memory (the pages given back as
// the copy goes), into memory of a frame let go, and read again by a reader
// whose block has had pages given back.
TEST_F(Readers, LargeFramesComeWholeInNewAndInReusedMemory) {
    constexpr int W = 2100, H = 1500;  // 12.6 MB: three pieces and a part
    const auto large = [](int n) {
        return test::imageOf<std::int32_t>(W, H, [n](int x, int y) { return n * 7919 + y * W + x + 1; });
    };
    {
        halvren::imglib::YHdf5Writer writer((dir / "large.h5").string(), 3, YImage::OptionalData().neXus());
        for (int n = 1; n <= 3; ++n) writer.write(large(n));
    }
    const std::string path = (dir / "large_master.h5").string();
    ReaderProcess reader;
    ASSERT_EQ(reader.open(path), 1);
    std::vector<YImage> held;
    for (const unsigned n : {1u, 2u}) {  // each into memory of its own
        held.push_back(reader.at(n));
        EXPECT_TRUE(samePixels(held.back(), large(int(n)))) << n;
    }
    held.clear();
    for (const unsigned n : {3u, 1u, 3u}) {  // into the blocks let go
        const YImage again = reader.at(n);
        EXPECT_TRUE(samePixels(again, large(int(n)))) << n;
    }
}

TEST_F(Readers, LibraryFailuresComeBackAsTheyWereThrown) {
    fs::create_directories(dir / "folder.h5");
    {
        std::FILE* text = std::fopen((dir / "text.h5").c_str(), "w");
        std::fputs("not an HDF5 file\n", text);
        std::fclose(text);
    }
    for (const std::string& path :
         {(dir / "missing.h5").string(), (dir / "folder.h5").string(), (dir / "text.h5").string()}) {
        ReaderProcess reader;
        YImageSeries local(0u);
        auto here = failureOf([&] { local.open(path); });
        ASSERT_FALSE(here.first.empty()) << path;
        if (here.second.find(path) == std::string::npos)
            here.second = "Cannot open " + path + ": " + here.second;
        // libhdf5 tells the time of a failed open to the second: the two
        // opens may fall in different seconds.
        const auto withoutClock = [](std::pair<std::string, std::string> failure) {
            static const std::regex clock("time = [^\n]*\n");
            failure.second = std::regex_replace(failure.second, clock, "time = (a time)\n");
            return failure;
        };
        EXPECT_EQ(withoutClock(failureOf([&] { reader.open(path); })), withoutClock(here)) << path;
        EXPECT_FALSE(reader.isOpen());
    }
    ReaderProcess reader;
    YImageSeries local(master);
    reader.open(master);
    const pid_t pid = test::readersOf().back();
    auto outside = failureOf([&] { local.at(99); });
    outside.second = "Cannot read " + master + ": " + outside.second;
    EXPECT_EQ(failureOf([&] { reader.at(99); }), outside);
    // A failure of the library leaves the reader as it was.
    EXPECT_TRUE(samePixels(reader.at(2), frame(2)));
    EXPECT_EQ(test::readersOf().back(), pid);
}

TEST_F(Readers, AReaderThatDiesHangsOrIsGivenUpCostsOneCallAndTheNextStartsAnother) {
    ReaderProcess reader;
    std::vector<pid_t> before = test::readersOf();
    reader.open(master);
    pid_t pid = newReader(before);
    ASSERT_NE(pid, 0);

    // Killed by a signal: the call says by which, and while doing what (an
    // abort, which the sanitizers leave to its default action).
    ::kill(pid, SIGABRT);
    ASSERT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
    std::string error = failureOf([&] { reader.at(2); }).second;
    EXPECT_NE(error.find("Cannot read " + master + ": the reader process (process " + std::to_string(pid) +
                         ") was ended by signal 6 (SIGABRT) while reading frame 2; the file is "
                         "damaged: reading it crashes the HDF5 library"),
              std::string::npos)
        << error;
    before = test::readersOf();
    EXPECT_TRUE(samePixels(reader.at(2), frame(2)));
    pid = newReader(before);
    ASSERT_NE(pid, 0);

    // Hung past the limit: stopped, and the call fails once the limit has
    // passed.
    ReaderHost::setTimeLimit(300ms);
    ASSERT_TRUE(test::stopProcess(pid));
    const auto start = std::chrono::steady_clock::now();
    error = failureOf([&] { reader.at(3); }).second;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_NE(error.find("Cannot read " + master +
                         ": reading frame 3 took more than 0.3 s in the reader process, "
                         "which was stopped"),
              std::string::npos)
        << error;
    EXPECT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
    ReaderHost::setTimeLimit(1h);
    before = test::readersOf();
    EXPECT_TRUE(samePixels(reader.at(3), frame(3)));
    pid = newReader(before);

    // Given up by its caller: at once, not after the hour of the limit.
    ASSERT_TRUE(test::stopProcess(pid));
    std::atomic<bool> cancel{true};
    EXPECT_THROW(reader.at(4, &cancel), ReadCancelled);
    EXPECT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
    EXPECT_TRUE(samePixels(reader.at(4), frame(4)));
}

TEST_F(Readers, AReaderAndItsSegmentGoWithItsSeries) {
    pid_t first = 0;
    {
        ReaderProcess reader;
        std::vector<pid_t> before = test::readersOf();
        reader.open(master);
        first = newReader(before);
        reader.at(1);
        EXPECT_EQ(test::readerSegments({first}).size(), 1u);
        // Another series in a new reader; the one before ends once the new
        // one has opened its file, and stays when it fails.
        EXPECT_THROW(reader.open((dir / "missing.h5").string()), halvren::YException);
        EXPECT_FALSE(test::ended(first));
        EXPECT_TRUE(samePixels(reader.at(5), frame(5)));
        before = test::readersOf();
        reader.open(plain);
        const pid_t second = newReader(before);
        // Ended once the close has returned (it waits for no answer), its
        // segment removed as the helper reaps it.
        EXPECT_TRUE(test::waitUntil(
            [first] { return test::ended(first) && test::readerSegments({first}).empty(); }, 30s));
        EXPECT_TRUE(samePixels(reader.at(2), frame(12)));
        first = second;
    }
    EXPECT_TRUE(test::waitUntil(
        [first] { return test::ended(first) && test::readerSegments({first}).empty(); }, 30s));
}

// The peer program reads as the viewer does; killed, its helper ends its
// reader and removes its segment. A helper killed takes its readers with it
// and is reaped and replaced as it ends, with nothing asked; the next read
// comes from a reader of the new helper, which removes the segment they
// left.
TEST_F(Readers, NothingIsLeftWhenTheViewerOrItsHelperIsKilled) {
    struct Peer {
        FILE* in = nullptr;
        FILE* out = nullptr;
        pid_t pid = 0;
        Peer() {
            int toPeer[2], fromPeer[2];
            EXPECT_EQ(::pipe(toPeer), 0);
            EXPECT_EQ(::pipe(fromPeer), 0);
            pid = ::fork();
            if (pid == 0) {
                ::dup2(toPeer[0], 0);
                ::dup2(fromPeer[1], 1);
                ::execl(OSTREL_READER_PEER, "ostrel_reader_peer", nullptr);
                std::_Exit(127);
            }
            ::close(toPeer[0]);
            ::close(fromPeer[1]);
            in = ::fdopen(toPeer[1], "w");
            out = ::fdopen(fromPeer[0], "r");
        }
        ~Peer() {
            std::fclose(in);
            std::fclose(out);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::string ask(const std::string& line) {
            std::fprintf(in, "%s\n", line.c_str());
            std::fflush(in);
            char answer[4096] = "";
            if (!std::fgets(answer, sizeof answer, out)) return "(ended)";
            return answer;
        }
        std::pair<pid_t, pid_t> pids() {
            int helper = 0, reader = 0;
            std::sscanf(ask("pids").c_str(), "pids %d %d", &helper, &reader);
            return {helper, reader};
        }
    };

    {
        Peer viewer;
        EXPECT_EQ(viewer.ask("open " + master), "opened 1\n");
        EXPECT_EQ(viewer.ask("read 2"), "read 40 30\n");
        const auto pids = viewer.pids();
        const pid_t helper = pids.first, reader = pids.second;
        ASSERT_TRUE(helper > 0 && reader > 0);
        EXPECT_EQ(test::readerSegments({reader}).size(), 1u);
        ::kill(viewer.pid, SIGKILL);
        EXPECT_TRUE(test::waitUntil([&] { return test::ended(helper) && test::ended(reader); }, 30s));
        EXPECT_TRUE(test::readerSegments({reader}).empty());
    }
    {
        Peer viewer;
        EXPECT_EQ(viewer.ask("open " + master), "opened 1\n");
        EXPECT_EQ(viewer.ask("read 2"), "read 40 30\n");
        const auto pids = viewer.pids();
        const pid_t helper = pids.first, reader = pids.second;
        ::kill(helper, SIGKILL);
        EXPECT_TRUE(test::waitUntil([&] { return test::ended(reader); }, 30s));
        // No zombie of it, and a new helper (the program started again in
        // the helper's mode), while the peer asks nothing.
        EXPECT_TRUE(test::waitUntil([&] { return test::stateOf(helper) == 0; }, 30s))
            << "the killed helper's state: " << test::stateOf(helper);
        EXPECT_TRUE(test::waitUntil(
            [&] { return test::helperOf(viewer.pid) != 0 && test::helperOf(viewer.pid) != helper; }, 30s));
        // The read whose reader went with it is asked of the new one: its
        // frame, no error; never read in the program's own process. The
        // segment the killed reader left is gone by then.
        EXPECT_EQ(viewer.ask("read 3"), "read 40 30\n");
        const auto next = viewer.pids();
        EXPECT_NE(next.first, helper);
        EXPECT_NE(next.second, reader);
        EXPECT_EQ(test::commandOf(next.first), "ostrel readers");
        EXPECT_TRUE(next.second > 0 && !test::ended(next.second));
        EXPECT_TRUE(test::readerSegments({reader}).empty());
        // That helper ends with the viewer too, and its reader with it.
        ::kill(viewer.pid, SIGKILL);
        EXPECT_TRUE(
            test::waitUntil([&] { return test::ended(next.first) && test::ended(next.second); }, 30s));
        EXPECT_TRUE(test::waitUntil([&] { return test::readerSegments({next.second}).empty(); }, 30s));
    }
}

// A helper stopped (as by a reader it waits for in the kernel) or killed:
// the next load starts a new helper once the old one has had its limit, and
// its frame comes; another view's close is answered meanwhile, at once; the
// readers of the old helper go with it, and each view's next read is asked
// of a new reader, costing it no error.
class HelperGone : public Readers, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(BySignal, HelperGone, ::testing::Values(SIGSTOP, SIGKILL),
                         [](const auto& info) { return info.param == SIGSTOP ? "Stopped" : "Killed"; });

TEST_P(HelperGone, TheNextLoadHasAFrameFromANewHelperAndACloseNeverWaits) {
    // The helper's limit: the reader time limit, 5 s at least.
    ReaderHost::setTimeLimit(2s);
    const pid_t helper = test::helperOf();
    ASSERT_NE(helper, 0);
    auto closing = std::make_unique<ReaderProcess>();
    ReaderProcess survivor, rereader;
    std::vector<pid_t> before = test::readersOf();
    closing->open(plain);
    survivor.open(master);
    rereader.open(plain);
    ASSERT_TRUE(samePixels(survivor.at(1), frame(1)));
    const std::vector<pid_t> old = test::readersOf();
    ASSERT_EQ(test::readerSegments(old).size(), 1u);
    if (GetParam() == SIGSTOP)
        ASSERT_TRUE(test::stopProcess(helper));
    else
        ::kill(helper, SIGKILL);

    std::atomic<bool> loaded{false};
    std::string failure;
    YImage image;
    std::chrono::steady_clock::duration took{};
    std::thread load([&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            ReaderProcess view;
            EXPECT_EQ(view.open(master), 1);
            image = view.at(2);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        took = std::chrono::steady_clock::now() - start;
        loaded = true;
    });
    // The other view closes while the load waits for the helper (a killed
    // helper may be replaced before).
    EXPECT_TRUE(test::waitUntil([&] { return test::ReaderHostPeer::callsWaiting() > 0 || loaded; }, 30s));
    const auto start = std::chrono::steady_clock::now();
    closing.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    load.join();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(samePixels(image, frame(2)));
    EXPECT_LT(took, 5s + 10s);

    const pid_t next = test::helperOf();
    EXPECT_NE(next, 0);
    EXPECT_NE(next, helper);
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::ended(helper) && std::all_of(old.begin(), old.end(), test::ended); }, 30s));
    // Whoever replaced it has reaped it: no zombie of it stays.
    EXPECT_TRUE(test::waitUntil([&] { return test::stateOf(helper) == 0; }, 5s))
        << "the old helper's state: " << test::stateOf(helper);
    // The views whose readers went with the old helper read and re-read
    // from new ones.
    before = test::readersOf();
    YImage read;
    EXPECT_EQ(failureOf([&] { read = survivor.at(3); }).second, "");
    EXPECT_TRUE(samePixels(read, frame(3)));
    EXPECT_NE(newReader(before), 0);
    before = test::readersOf();
    EXPECT_EQ(failureOf([&] { rereader.update(); }).second, "");
    EXPECT_EQ(rereader.last(), 3);
    EXPECT_NE(newReader(before), 0);
    EXPECT_TRUE(test::waitUntil([&] { return test::readerSegments(old).empty(); }, 30s));
}

// A SIGTERM sent to the viewer's whole process group (`timeout`, a service
// manager, kill -TERM -pgid) reaches the helper and its readers too; it is
// the viewer's to take, which ends them itself: the helper stays, with no
// warning told, and the reader of an open series still reads.
TEST_F(Readers, ASigtermToTheProgramsGroupIsLeftToTheViewer) {
    const pid_t helper = test::helperOf();
    ASSERT_NE(helper, 0);
    ReaderProcess view;
    EXPECT_EQ(view.open(master), 1);
    const std::vector<pid_t> readers = test::readersOf();
    ASSERT_FALSE(readers.empty());
    testing::internal::CaptureStderr();
    ::kill(helper, SIGTERM);
    for (const pid_t reader : readers) ::kill(reader, SIGTERM);
    // Both take the signal before the requests that follow: it is pending
    // already as they are sent.
    std::string failure = failureOf([&] { EXPECT_TRUE(samePixels(view.at(2), frame(2))); }).second;
    EXPECT_EQ(failure, "");
    ReaderProcess another;
    failure = failureOf([&] { EXPECT_EQ(another.open(plain), 1); }).second;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(test::helperOf(), helper);
    for (const pid_t reader : readers) EXPECT_FALSE(test::ended(reader)) << reader;
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.find("WARNING"), std::string::npos) << told;
}

// While no helper can start, HDF5 files are refused, saying why (never read
// in this process), and come back once one can.
TEST_F(Readers, WhileNoHelperCanStartFilesAreRefusedSayingWhy) {
    const pid_t helper = test::helperOf();
    ASSERT_NE(helper, 0);
    test::ReaderHostPeer::setHelperProgram("/nonexistent/ostrel");
    // The warning comes as the helper ends, before anything is asked.
    testing::internal::CaptureStderr();
    ::kill(helper, SIGKILL);
    ASSERT_TRUE(test::waitUntil([helper] { return test::ended(helper); }, 30s));
    for (int attempt = 0; attempt < 2; ++attempt) {
        ReaderProcess reader;
        const std::string error = failureOf([&] { reader.open(master); }).second;
        EXPECT_EQ(error,
                  "Cannot open " + master +
                      ": No reader process can start: a new reader helper cannot start: No such file or "
                      "directory")
            << attempt;
        EXPECT_TRUE(ReaderHost::active());
        EXPECT_EQ(test::helperOf(), 0);
    }
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        warning.find("WARNING: The reader helper (process " + std::to_string(helper) +
                     ") has ended; it was ended with its readers, and a new reader helper cannot start: "
                     "No such file or directory; HDF5 files cannot be read until one can"),
        std::string::npos)
        << warning;
    test::ReaderHostPeer::setHelperProgram(nullptr);
    ReaderProcess reader;
    EXPECT_EQ(reader.open(master), 1);
    EXPECT_TRUE(samePixels(reader.at(2), frame(2)));
    EXPECT_NE(test::helperOf(), 0);
}

// A helper that exits with a failure status (a replacement that cannot
// start) is reaped as it ends, and started again only by the next read,
// never over and over.
TEST_F(Readers, AHelperThatCannotStartIsStartedAgainOnlyByTheNextRead) {
    // Standard error in a file while the test runs, read as it is written.
    struct Told {
        const std::string path = (PrivateRunDirectory::root / "told.txt").string();
        const int saved = ::dup(2);
        Told() {
            const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(f, 2);
            ::close(f);
        }
        ~Told() {
            ::dup2(saved, 2);
            ::close(saved);
        }
        std::string text() const {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    };
    const pid_t helper = test::helperOf();
    ASSERT_NE(helper, 0);
    std::string text;
    pid_t failing = 0;
    {
        const Told told;
        test::ReaderHostPeer::setHelperProgram("/bin/false");
        ::kill(helper, SIGKILL);
        // The killed one is replaced at once, by a program that fails.
        const std::regex replaced(
            "has ended; it was ended with its readers, and a new one \\(process ([0-9]+)\\)");
        std::smatch found;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                text = told.text();
                return std::regex_search(text, found, replaced);
            },
            30s))
            << text;
        failing = found.empty() ? 0 : pid_t(std::stoi(found[1]));
        EXPECT_TRUE(test::waitUntil(
            [&] {
                text = told.text();
                return text.find("with exit status 1;") != std::string::npos;
            },
            30s))
            << text;
        test::ReaderHostPeer::setHelperProgram(nullptr);
    }
    EXPECT_NE(text.find("WARNING: The reader helper (process " + std::to_string(failing) +
                        ") has ended with exit status 1; it was ended with its readers, and a new one starts "
                        "with the next HDF5 read"),
              std::string::npos)
        << text;
    EXPECT_TRUE(test::waitUntil([&] { return test::stateOf(failing) == 0 && test::helperOf() == 0; }, 30s));
    ReaderProcess reader;
    EXPECT_EQ(reader.open(master), 1);
    EXPECT_TRUE(samePixels(reader.at(2), frame(2)));
    EXPECT_NE(test::helperOf(), 0);
}

// A reply's pixels are taken only with the extents, type and length of an
// image, and only from a reader that has them.
TEST_F(Readers, PixelsAreCopiedOnlyAsAnImageOfTheReplyAndFromAReaderThatHasThem) {
    const auto reply = [](std::uint32_t width, std::uint32_t height, std::int32_t type, std::uint32_t bits,
                          std::uint64_t bytes) {
        reader::ReaderReply r{};
        r.width = width;
        r.height = height;
        r.type = type;
        r.typeBits = bits;
        r.pixelBytes = bytes;
        return r;
    };
    using namespace halvren::datatypes;
    EXPECT_EQ(reader::framePixelBytes(reply(40, 30, INT, 32, 4800)), 4800u);
    EXPECT_EQ(reader::framePixelBytes(reply(4150, 4371, FLOAT, 64, 4150ull * 4371 * 8)), 4150ull * 4371 * 8);
    const reader::ReaderReply refused[] = {
        reply(40, 30, INT, 32, 4801),                 // a length not the image's
        reply(40, 30, INT, 32, 4799),                 //
        reply(0, 30, INT, 32, 0),                     // no pixels
        reply(40, 0, INT, 32, 0),                     //
        reply(40, 30, 6, 32, 4800),                   // no type of the library
        reply(40, 30, -1, 32, 4800),                  //
        reply(40, 30, INT, 12, 1800),                 // not whole bytes
        reply(40, 30, INT, 0, 0),                     //
        reply(40, 30, INT, 128, 19200),               // wider than any type
        reply(1u << 31, 1, UINT, 8, 1ull << 31),      // an extent beyond an int
        reply(16384, 8192, UINT, 32, 1ull << 29),     // 2^32 bits
        reply(0x7fffffff, 0x7fffffff, FLOAT, 64, 0),  // a length beyond 64 bits
    };
    for (const auto& r : refused)
        EXPECT_THROW(reader::framePixelBytes(r), halvren::YRuntimeException)
            << r.width << " x " << r.height << " type " << r.type << " of " << r.typeBits << ", "
            << r.pixelBytes << " bytes";

    // A reader is a copy of its helper, the program forked at the start or
    // started again: the word of the probe lies where the helper says. In
    // a copy of this process's layout, what lies here lies there.
    const ReaderHost::Reader reader = ReaderHost::startReader();
    ASSERT_GT(reader.pid, 0);
    EXPECT_TRUE(reader::mayReadMemoryOf(reader.pid, reader.probe));
    std::uint64_t word = 0, mine = 0;
    EXPECT_EQ(reader::copyFromReader(reader.pid, reader.probe, reinterpret_cast<char*>(&word), sizeof word),
              0);
    std::memcpy(&mine, reinterpret_cast<const void*>(std::uintptr_t(reader::memoryProbe())), sizeof mine);
    EXPECT_EQ(word, mine);
    if (reader.probe == reader::memoryProbe()) {
        static const char words[] = "the same in every reader process";
        char copy[sizeof words] = {};
        EXPECT_EQ(
            reader::copyFromReader(reader.pid, reinterpret_cast<std::uintptr_t>(words), copy, sizeof words),
            0);
        EXPECT_STREQ(copy, words);
    }
    char copy[16] = {};
    EXPECT_EQ(reader::copyFromReader(reader.pid, 4096, copy, sizeof copy), EFAULT);
    EXPECT_EQ(reader::copyFromReader(reader.pid, ~std::uint64_t(0) - 8, copy, sizeof copy), EFAULT);
    // A reader gone: nothing to read.
    ::close(reader.socket);
    const pid_t pid = reader.pid;
    EXPECT_NE(ReaderHost::endReader(reader, true), -1);
    ASSERT_TRUE(test::waitUntil([pid] { return test::ended(pid); }, 30s));
    EXPECT_FALSE(reader::mayReadMemoryOf(pid, reader.probe));
    EXPECT_EQ(reader::copyFromReader(pid, reader.probe, copy, sizeof word), ESRCH);
}

TEST(ReaderTimeLimit, IsReadInSecondsAndOnlyZeroTurnsTheReadersOff) {
    const struct {
        const char* text;
        long long ms;
        bool warned;
    } cases[] = {
        {"0", 0, false},          {"0.0004", 1, false},  {"2.5", 2500, false},
        {"3600", 3600000, false}, {"-1", 10000, true},   {"1e9", 10000, true},
        {"2,5", 10000, true},     {"soon", 10000, true}, {"", 10000, true},
    };
    for (const auto& c : cases) {
        // The reader's name, and the older one, read when it is not set.
        for (const char* name : {"OSTREL_READER_TIME_LIMIT", "OSTREL_PROBE_TIME_LIMIT"}) {
            ::setenv(name, c.text, 1);
            testing::internal::CaptureStderr();
            const auto limit = ReaderHost::timeLimitFromEnvironment();
            const std::string warning = testing::internal::GetCapturedStderr();
            EXPECT_EQ(limit.count(), c.ms) << name << " " << c.text;
            EXPECT_EQ(!warning.empty(), c.warned) << name << " " << c.text << ": " << warning;
            if (c.warned) {
                EXPECT_NE(warning.find(name), std::string::npos) << warning;
            }
            ::unsetenv(name);
        }
    }
    ::setenv("OSTREL_READER_TIME_LIMIT", "2", 1);
    ::setenv("OSTREL_PROBE_TIME_LIMIT", "3", 1);
    EXPECT_EQ(ReaderHost::timeLimitFromEnvironment(), 2s);
    ::unsetenv("OSTREL_READER_TIME_LIMIT");
    ::unsetenv("OSTREL_PROBE_TIME_LIMIT");
    EXPECT_EQ(ReaderHost::timeLimitFromEnvironment(), ReaderHost::DEFAULT_TIME_LIMIT);
}

}  // namespace

int main(int argc, char** argv) {
    // First, while this program has one thread.
    ostrel::ReaderHost::start(ostrel::ReaderHost::DEFAULT_TIME_LIMIT);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ostrel::ReaderHost::stop();
    return code;
}
