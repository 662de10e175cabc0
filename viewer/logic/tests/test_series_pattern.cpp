// The local file name of a series from the user's pattern: numbering, the
// writability probe, the limits, and the per-user default directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "detector/SeriesFileName.h"

using ostrel::seriesFileName;

namespace {

// The static argc and argv stay valid as long as the application object, which holds on to them
// and is never deleted. The initialiser of the static pointer runs once, so further calls return
// the same object. The two names set here become the HALVREN/OSTREL part of the path that
// DefaultPatternLiesInAPrivateUserDirectory expects.
QCoreApplication* application() {
    static int argc = 1;
    static char name[] = "test_viewer_series_pattern";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        auto* a = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("HALVREN");
        QCoreApplication::setApplicationName("OSTREL");
        return a;
    }();
    return app;
}

class TempDir {
public:
    TempDir() {
        static std::atomic<int> serial{0};
        // The process id keeps test processes that run side by side apart, and the serial number
        // keeps the objects within one process apart.
        _path = std::filesystem::temp_directory_path() /
                ("ostrel_series_pattern_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(_path);
    }
    // The overload with an error code is used because a destructor must not throw; a directory
    // that cannot be removed is left behind without failing the test.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    std::string path() const { return _path.string(); }
    // The stream is a temporary that closes at the end of the statement, so the file is on disk
    // when touch returns. No parent directories are made, so the name has to lie directly in the
    // directory.
    void touch(const std::string& name) const { std::ofstream(_path / name) << "x"; }
    // Looks at one level and does not descend, and a directory counts as a name just as a file
    // does. The set makes the comparison independent of the order in which the file system lists
    // entries.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(_path))
            out.insert(e.path().filename().string());
        return out;
    }

private:
    std::filesystem::path _path;
};

struct PatternCase {
    const char* name;
    std::string pattern;                // below the directory
    std::vector<std::string> existing;  // files made first
    std::string expected;               // the derived name below the directory; "" for an error
    // The value "*" stands for the message that quotes the full pattern, which cannot be written
    // in the table because the directory is known at run time.
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatternCase. A failing case then shows its name rather than a dump of the struct.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class SeriesPattern : public ::testing::TestWithParam<PatternCase> {
protected:
    static void SetUpTestSuite() { application(); }
};

}  // namespace

TEST_P(SeriesPattern, FirstFreeName) {
    const PatternCase& c = GetParam();
    TempDir dir;
    for (const std::string& f : c.existing) dir.touch(f);
    const QString pattern = QString::fromStdString(dir.path() + "/" + c.pattern);
    const ostrel::SeriesFileName result = seriesFileName(pattern);
    if (c.expected.empty()) {
        EXPECT_FALSE(result.ok());
        // The message is compared word for word, so a change of its wording in seriesFileName has
        // to be repeated here.
        EXPECT_EQ(result.error.toStdString(),
                  c.error == "*" ? "Pattern " + pattern.toStdString() + " appears to often" : c.error);
        EXPECT_TRUE(result.fileName.isEmpty());
    } else {
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.fileName.toStdString(), dir.path() + "/" + c.expected);
        // Asking again, with nothing written in between, gives the same name.
        EXPECT_EQ(seriesFileName(pattern).fileName, result.fileName);
    }
    // The probe file never stays behind.
    const std::set<std::string> made(c.existing.begin(), c.existing.end());
    // The comparison covers the whole directory: it also fails if seriesFileName creates the file
    // it names, or a directory on the way to it.
    EXPECT_EQ(dir.names(), made);
}

namespace {

// Both ends are included, and the width is a minimum: numbered("scan", 7, 9, 1) gives scan_7,
// scan_8 and scan_9, each followed by _master.h5.
std::vector<std::string> numbered(const std::string& base, int from, int to, int width) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) {
        std::string digits = std::to_string(n);
        // The test must come before the subtraction, which is unsigned and would wrap to a huge
        // count for digits longer than the width. With width 3, the number 7 gets two zeros and
        // becomes 007.
        if (int(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
        out.push_back(base + "_" + digits + "_master.h5");
    }
    return out;
}

}  // namespace

// A trailing number counts up from its own value and keeps its width, so run_0042 moves to
// run_0043, while scan_7 with 7 to 9 taken grows to scan_10. Without an underscore before the
// digits there is no number: 2024 is a plain name and continues as 2024_001. The highest number is
// 99999, so run_99997 with three files taken ends in the error. In the last case "file" is a
// regular file, and no directory can exist below it.
INSTANTIATE_TEST_SUITE_P(
    Rules, SeriesPattern,
    ::testing::Values(
        PatternCase{"plain", "series", {}, "series_master.h5", ""},
        PatternCase{"plainTaken", "series", {"series_master.h5"}, "series_001_master.h5", ""},
        PatternCase{"plainTakenTwice",
                    "series",
                    {"series_master.h5", "series_001_master.h5"},
                    "series_002_master.h5",
                    ""},
        PatternCase{"numberedMaster", "run_0042_master.h5", {}, "run_0042_master.h5", ""},
        PatternCase{
            "numberedMasterTaken", "run_0042_master.h5", {"run_0042_master.h5"}, "run_0043_master.h5", ""},
        PatternCase{"widthOneGrows", "scan_7.h5", numbered("scan", 7, 9, 1), "scan_10_master.h5", ""},
        PatternCase{"allDigits", "2024", {}, "2024_master.h5", ""},
        PatternCase{"allDigitsTaken", "2024", {"2024_master.h5"}, "2024_001_master.h5", ""},
        PatternCase{"underscoreNoDigits", "run_", {}, "run__master.h5", ""},
        PatternCase{"digitsNoUnderscore", "run5", {}, "run5_master.h5", ""},
        PatternCase{"zeroIsANumber", "run_000", {}, "run_000_master.h5", ""},
        PatternCase{"zeroIsANumberTaken", "run_000", {"run_000_master.h5"}, "run_001_master.h5", ""},
        PatternCase{"extensionKept", "frames.nxs", {}, "frames_master.nxs", ""},
        PatternCase{"masterOnly", "x_master", {}, "x_master.h5", ""},
        PatternCase{"lastNumberFree", "run_99999", {}, "run_99999_master.h5", ""},
        PatternCase{"lastNumberTaken", "run_99999", {"run_99999_master.h5"}, "", "*"},
        PatternCase{"numberTooLarge", "run_100000", {}, "", "*"},
        PatternCase{"numberFarTooLarge", "run_123456789012345678901234567890", {}, "", "*"},
        PatternCase{"numbersUsedUp", "run_99997", numbered("run", 99997, 99999, 5), "", "*"},
        PatternCase{"belowARegularFile", "file/sub/series", {"file"}, "", "Directory not writable"}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST(SeriesPatternPaths, PathThatClimbsAboveTheRootIsReported) {
    application();
    const ostrel::SeriesFileName result = seriesFileName("/../series");
    EXPECT_FALSE(result.ok());
    // The wording is left open here; the test asks for some message and an empty file name.
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(result.fileName.isEmpty());
    EXPECT_FALSE(seriesFileName("").ok());
}

TEST(SeriesPatternPaths, DefaultPatternLiesInAPrivateUserDirectory) {
    application();
    TempDir home;
    // Nothing has created this directory yet, so the call below has to make the whole path down to
    // HALVREN/OSTREL itself.
    const std::string data = home.path() + "/data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const QString pattern = ostrel::defaultSeriesFileNamePattern();
    ::unsetenv("XDG_DATA_HOME");
    const std::string directory = data + "/HALVREN/OSTREL";
    EXPECT_EQ(pattern.toStdString(), directory + "/test_ostrel");
    struct stat st {};
    // An assertion rather than an expectation: after a failed stat the mode would still be zero
    // and the checks below would say nothing.
    ASSERT_EQ(::stat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions, which must give the owner full
    // access and nobody else anything.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // It is a usable pattern.
    const ostrel::SeriesFileName result = seriesFileName(pattern);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.fileName.toStdString(), directory + "/test_ostrel_master.h5");
}
