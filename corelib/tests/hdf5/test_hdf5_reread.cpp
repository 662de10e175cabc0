// Reads of files a writer may change: the machine's table of locks as
// YWriterLocks tells it, and the rule of YH5Reread, its pauses counted
// through a sleep of the test's own (no time is measured).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YH5File.h>
#include <halvren/YH5Reread.h>
#include "../image_test_support.h"
#include "lock_holder.h"

namespace rereadtest {

using namespace halvren;
using namespace halvren::hdf5;
using halvren::hdf5test::LockHolder;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

}  // namespace rereadtest

namespace rereadtest {

class RereadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("halvren_reread_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        file = (dir / "f.h5").string();
        std::ofstream(file) << std::string(4096, 'x');
    }
    void TearDown() override {
        ::unsetenv("HDF5_USE_FILE_LOCKING");
        fs::remove_all(dir);
    }
    // One more byte at the file's end, as a writer adds it.
    void grow() const { std::ofstream(file, std::ios::app) << 'y'; }
    // The file as a series knew it before a writer added a byte: it is in
    // question now.
    YFileSnapshot knownShorter() const {
        YFileSnapshot s = YFileSnapshot::of(file);
        s.size -= 1;
        return s;
    }
    // A rule whose pauses are recorded, and after each the test's step runs.
    YH5Reread rule(std::function<void()> afterPause = {}) {
        return YH5Reread("Failed to read image 1 of m.h5: ", [this, afterPause](milliseconds pause) {
            pauses.push_back(pause);
            if (afterPause) afterPause();
        });
    }
    fs::path dir;
    std::string file;
    std::vector<milliseconds> pauses;
};

}  // namespace rereadtest

using namespace rereadtest;

// What the table says of the file (locks held by another process, each
// kind in H5Test.AReaderTakesNoLockAndTellsAFileItsWriterHolds), looked at
// once by one YWriterLocks: a lock taken after that first look is seen by
// the next look only. A table longer than one read (the kernel hands out a
// page a read) is read whole.
TEST_F(RereadTest, TheLockTableTellsAWritersLockOnceALook) {
    YWriterLocks look;
    EXPECT_FALSE(look.holds(file));
    LockHolder holder(file, LockHolder::exclusiveFlock);
    EXPECT_FALSE(look.holds(file)) << "the table is looked at once";
    EXPECT_TRUE(YWriterLocks().holds(file));

    const std::string other = (dir / "other.bin").string();
    std::ofstream(other) << std::string(8192, 'z');
    LockHolder many(other, LockHolder::singleBytes, 200);
    ASSERT_TRUE(many.locked());
    EXPECT_TRUE(YWriterLocks().holds(file)) << "a table of several reads";
    EXPECT_FALSE(YWriterLocks().holds(other)) << "locks of single bytes";
    ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    EXPECT_FALSE(YWriterLocks().holds(file)) << "file locking off";
    ::unsetenv("HDF5_USE_FILE_LOCKING");
    EXPECT_FALSE(YWriterLocks().holds((dir / "missing.h5").string()));
    YH5File(file + ".own.h5", "w");
    YH5File own(file + ".own.h5", "a");
    EXPECT_FALSE(YWriterLocks().holds(file + ".own.h5")) << "this process's own writer";
}

// A try whose file changes while it is read is read again, with pauses that
// grow to a bound, until the file stays as it is; a file that changes at
// every try fails after the tries' time, naming the file. The same with
// file locking off.
TEST_F(RereadTest, ATryThatMetAChangeIsReadAgainForABoundedTime) {
    for (const char* locking : {"TRUE", "FALSE"}) {
        SCOPED_TRACE(locking);
        ::setenv("HDF5_USE_FILE_LOCKING", locking, 1);
        pauses.clear();
        int tries = 0;
        YH5Reread settling = rule();
        const int got = settling.run([&] {
            settling.touch(file);
            if (++tries <= 3) grow();
            return tries;
        });
        EXPECT_EQ(got, 4);
        EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(5), milliseconds(10), milliseconds(20)}));

        pauses.clear();
        YH5Reread endless = rule();
        const std::string message = imagetest::messageOf<YRuntimeException>([&] {
            endless.run([&] {
                endless.touch(file);
                grow();
                return 0;
            });
        });
        EXPECT_EQ(message, "Failed to read image 1 of m.h5: " + file + " was written while it was read, " +
                               std::to_string(endless.tries()) + " times");
        ASSERT_FALSE(pauses.empty());
        EXPECT_EQ(endless.tries(), int(pauses.size()) + 1);
        for (std::size_t i = 1; i < pauses.size(); ++i) EXPECT_GE(pauses[i], pauses[i - 1]);
        EXPECT_EQ(pauses.back(), YH5Reread::longestPause);
        const milliseconds total = std::accumulate(pauses.begin(), pauses.end(), milliseconds(0));
        EXPECT_GE(total, YH5Reread::window);
        EXPECT_LT(total, YH5Reread::window + YH5Reread::longestPause);
    }
}

// A try that failed is read again while a writer holds its file, until the
// writer lets go (here at the first pause), or fails as locked when it
// never does. A failure that meets no change and no writer's lock (none, a
// lock of part of the file, this process's own writer, file locking off)
// stands at once; so does an out-of-range error before any file is read.
TEST_F(RereadTest, AFailedTryIsReadAgainOnlyWhileAWriterHoldsItsFile) {
    const auto failing = [&](YH5Reread& r, const std::function<bool()>& fails) {
        return [&r, fails, this] {
            r.touch(file);
            if (fails()) throw YImageCorruptedException("damaged chunk");
            return 7;
        };
    };
    {
        auto holder = std::make_unique<LockHolder>(file, LockHolder::exclusiveFlock);
        ASSERT_TRUE(holder->locked());
        YH5Reread r = rule([&] { holder.reset(); });
        EXPECT_EQ(r.run(failing(r, [&] { return holder != nullptr; })), 7);
        EXPECT_EQ(pauses.size(), 1u);
    }
    {
        pauses.clear();
        LockHolder holder(file, LockHolder::exclusiveFlock);
        YH5Reread r = rule();
        EXPECT_EQ(imagetest::messageOf<YRuntimeException>([&] { r.run(failing(r, [] { return true; })); }),
                  YH5File::lockedMessage(file));
        EXPECT_FALSE(pauses.empty());
    }
    const struct {
        const char* what;
        std::function<std::shared_ptr<void>()> setUp;
    } standing[] = {
        {"no lock", [] { return nullptr; }},
        {"a lock of bytes 0 to 99",
         [this] { return std::make_shared<LockHolder>(file, LockHolder::posixRangeLock); }},
        {"this process's own writer",
         [this] {
             const std::string own = file + ".own.h5";
             YH5File(own, "w");
             std::error_code ignored;
             fs::remove(file, ignored);
             fs::create_symlink(own, file);
             return std::make_shared<YH5File>(own, "a");
         }},
        {"file locking off",
         [this] {
             ::setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
             return std::make_shared<LockHolder>(file, LockHolder::exclusiveFlock);
         }},
    };
    for (const auto& c : standing) {
        SCOPED_TRACE(c.what);
        pauses.clear();
        const std::shared_ptr<void> held = c.setUp();
        YH5Reread r = rule();
        EXPECT_EQ(
            imagetest::messageOf<YImageCorruptedException>([&] { r.run(failing(r, [] { return true; })); }),
            "damaged chunk");
        EXPECT_TRUE(pauses.empty());
    }
    ::unsetenv("HDF5_USE_FILE_LOCKING");
    LockHolder holder(file, LockHolder::exclusiveFlock);
    YH5Reread r = rule();
    EXPECT_EQ(imagetest::messageOf<YOutOfRangeException>(
                  [&] { r.run([]() -> int { throw YOutOfRangeException("past"); }); }),
              "past");
    EXPECT_TRUE(pauses.empty());
}

// A try that stood looks nothing up for a file as the series knew it; a
// file that is not (in question) stands when no writer holds it, and is read
// again while one does. A file a try leaves out (the caller read what it
// could without it) decides nothing.
TEST_F(RereadTest, AFileInQuestionStandsUnlessAWriterHoldsIt) {
    const YFileSnapshot now = YFileSnapshot::of(file);
    const YFileSnapshot before = knownShorter();
    auto holder = std::make_unique<LockHolder>(file, LockHolder::exclusiveFlock);
    {
        YH5Reread r = rule();
        EXPECT_EQ(r.run([&] { return r.touch(file, now).size; }), now.size) << "as known: nothing looked up";
        EXPECT_TRUE(pauses.empty());
    }
    {
        YH5Reread r = rule();
        EXPECT_EQ(r.run([&] {
            r.touch(file, before);
            r.leaveOut(file);
            return 1;
        }),
                  1);
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(r.heldFiles(), std::vector<std::string>{file});
        EXPECT_TRUE(r.stood().empty());
    }
    {
        YH5Reread r = rule([&] { holder.reset(); });
        EXPECT_EQ(r.run([&] { return r.touch(file, before).size; }), now.size);
        EXPECT_EQ(pauses.size(), 1u);
        ASSERT_EQ(r.stood().size(), 1u);
        EXPECT_EQ(r.stood()[0].second, now);
    }
    pauses.clear();
    YH5Reread r = rule();
    EXPECT_EQ(r.run([&] { return r.touch(file, before).size; }), now.size);
    EXPECT_TRUE(pauses.empty());
}

// A file in question that the caller found unreadable (a writer empties it
// and writes it anew, with or without a lock) is read again through the
// window, as one a writer holds: until it reads, or else its failure
// stands as it is. A file as the series knew it fails at once.
TEST_F(RereadTest, AFileInQuestionFoundUnreadableIsReadAgainUntilItReads) {
    const YFileSnapshot now = YFileSnapshot::of(file);
    const YFileSnapshot before = knownShorter();
    for (const char* locking : {"TRUE", "FALSE"}) {
        SCOPED_TRACE(locking);
        ::setenv("HDF5_USE_FILE_LOCKING", locking, 1);
        const auto unreadable = [&](YH5Reread& r, const YFileSnapshot& known,
                                    const std::function<bool()>& fails) {
            return [&r, known, fails, this] {
                r.touch(file, known);
                if (fails()) {
                    EXPECT_EQ(r.failedInQuestion(file), known != YFileSnapshot::of(file));
                    throw YImageCorruptedException("no superblock");
                }
                return 7;
            };
        };
        pauses.clear();
        int tries = 0;
        YH5Reread settles = rule();
        EXPECT_EQ(settles.run(unreadable(settles, before, [&] { return ++tries < 3; })), 7);
        EXPECT_EQ(pauses.size(), 2u);

        pauses.clear();
        YH5Reread never = rule();
        EXPECT_EQ(imagetest::messageOf<YImageCorruptedException>(
                      [&] { never.run(unreadable(never, before, [] { return true; })); }),
                  "no superblock");
        const milliseconds total = std::accumulate(pauses.begin(), pauses.end(), milliseconds(0));
        EXPECT_GE(total, YH5Reread::window);

        pauses.clear();
        YH5Reread known = rule();
        EXPECT_EQ(imagetest::messageOf<YImageCorruptedException>(
                      [&] { known.run(unreadable(known, now, [] { return true; })); }),
                  "no superblock");
        EXPECT_TRUE(pauses.empty());
    }
}
