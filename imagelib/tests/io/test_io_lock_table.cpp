// How often reads of an HDF5 series look at the machine's table of locks
// (/proc/locks): this program counts the opens of that table by every
// library it loads, through its own open() (see below). A program of its
// own, so that no other test's opens pass through it.
#undef _FORTIFY_SOURCE  // open() is defined here, not wrapped inline

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <halvren/YH5Reread.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageSeries.h>
#include "image_test_util.h"
#include "io_test_support.h"
#include "lock_holder.h"

namespace {

std::atomic<int> tableOpens{0};

}  // namespace

// The open() of this program comes before the C library's for every library
// it loads (libHalvren's look at the table included): it counts the opens of
// the table and makes the system call itself.
extern "C" int open(const char* path, int flags, ...) {
    unsigned mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, unsigned);
        va_end(args);
    }
    if (std::strcmp(path, "/proc/locks") == 0) ++tableOpens;
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

using namespace halvren;
using namespace halvren::imglib;
using halvren::hdf5test::LockHolder;

// The reads of 64 KiB the table takes now, as YWriterLocks asks for it.
int tablePieces() {
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC, 0));
    if (fd < 0) return 0;
    std::vector<char> buffer(std::size_t(64) << 10);
    int pieces = 0;
    while (::read(fd, buffer.data(), buffer.size()) > 0) ++pieces;
    ::close(fd);
    return pieces;
}

}  // namespace

// A series written a moment ago (its master and both data files in
// question): its open and first frame look at the table once, for all its
// files, and once more at most where the table took several reads and the
// files were not in it (5,000 locks of single bytes held by another
// process); an update and a frame of files as the series read them look at
// it not at all.
TEST(Hdf5SeriesLocks, AnOpenAndItsFirstFrameLookAtTheLockTableOnce) {
    if (!hdf5::fileLockingOn()) GTEST_SKIP() << "file locking is off: no table is looked at";
    iotest::ScratchDir dir;
    const std::string unrelated = dir.file("unrelated.bin");
    iotest::writeFile(unrelated, std::string(16384, 'x'));
    const struct {
        const char* what;
        int locks;
    } cases[] = {{"the table as it is", 0}, {"5,000 other locks", 5000}};
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LockHolder> holder;
        if (c.locks) {
            holder = std::make_unique<LockHolder>(unrelated, LockHolder::singleBytes, c.locks);
            ASSERT_TRUE(holder->locked());
        }
        const std::string base = dir.file("s" + std::to_string(++k));
        {
            YHdf5Writer writer(base + ".h5", 2, nexus::YNeXusTree());
            for (int n = 1; n <= 4; ++n) writer.write(testutil::imageOf<int>(std::vector<int>(12, n), 4, 3));
        }
        const int pieces = tablePieces();
        const int before = tableOpens;
        YImageSeries series(base + "_master.h5");
        EXPECT_EQ(testutil::pixelsOf<int>(series[1]).at(0), 1);
        const int looks = tableOpens - before;
        const int pieces2 = tablePieces();
        EXPECT_GE(looks, 1);
        EXPECT_LE(looks, std::max(pieces, pieces2) > 1 ? 2 : 1) << pieces << " and " << pieces2 << " reads";
        if (c.locks) {
            EXPECT_GT(pieces, 1) << "the table of 5,000 locks took one read";
        }

        const int opened = tableOpens;
        series.update();
        EXPECT_EQ(series.last(), 4);
        EXPECT_EQ(testutil::pixelsOf<int>(series[4]).at(0), 4);
        EXPECT_EQ(tableOpens - opened, 0);
    }
}
