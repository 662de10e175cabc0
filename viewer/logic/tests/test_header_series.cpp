// The header series job: how an image path names its series, which files of
// the series on disk it rewrites with which start angle, its progress, its
// failures and its abort.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <yimage/YReadImage.h>

#include "header/WriteHeaderToFilesThread.h"
#include "model/PathText.h"
#include "test_cbf_header_support.h"

namespace {

using halvren::imglib::YImage;
using halvren::imglib::YImageOptionalData;
using ostrel::HeaderSeriesName;
using ostrel::WriteHeaderToFilesThread;
using namespace ostrel::test;

TEST(HeaderSeriesName, PartsOfAPath) {
    struct Case {
        std::string path, directory, prefix, extension;
        int digits, number;
    };
    const std::vector<Case> cases = {
        {"/data/x/run1_00050.cbf", "/data/x", "run1_", "cbf", 5, 50},
        {"/data/x/image.cbf", "/data/x", "image", "cbf", 0, 0},
        {"/data/x/00007.cbf", "/data/x", "", "cbf", 5, 7},
        {"/data/a.b/s_12.cbf.gz", "/data/a.b", "s_12.cbf", "gz", 0, 0},
        {"/data/x/s12_3.cbf", "/data/x", "s12_", "cbf", 1, 3},
        {"/f_000.cbf", "", "f_", "cbf", 3, 0},
        {"run_003.cbf", "run_003.cbf", "run_", "cbf", 3, 3},  // no directory: nothing is found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HeaderSeriesName name = HeaderSeriesName::parse(c.path);
        EXPECT_EQ(name.directory, c.directory);
        EXPECT_EQ(name.prefix, c.prefix);
        EXPECT_EQ(name.extension, c.extension);
        EXPECT_EQ(name.digits, c.digits);
        EXPECT_EQ(name.number, c.number);
    }
    EXPECT_EQ(HeaderSeriesName::parse("/d/run1_00050.cbf").fileName(7, 5), "/d/run1_00007.cbf");
    EXPECT_EQ(HeaderSeriesName::parse("/d/run1_00050.cbf").fileName(123456, 5), "/d/run1_123456.cbf");
    EXPECT_EQ(HeaderSeriesName::parse("/d/run1_00050.cbf").fileName(3, 0), "/d/run1_3.cbf");

    for (const std::string path : {"/data/x/image.", "/data/x/image", "/data.d/image", "", "/data/x/"}) {
        SCOPED_TRACE(path);
        try {
            WriteHeaderToFilesThread::create(path, YImageOptionalData());
            ADD_FAILURE() << "no exception";
        } catch (const halvren::YUnknownFormatException& e) {
            EXPECT_EQ(std::string(e.what()), "File format of " + path + " cannot be determined from ending");
        }
    }
    EXPECT_THROW(HeaderSeriesName::parse("/d/x_12345678901.cbf"), halvren::YUnknownFormatException);
}

// A job over a series in a private directory, its progress reports recorded
// in the worker thread as they come.
class HeaderSeries : public ::testing::Test {
protected:
    HeaderSeries() : dir("header_series") {}

    std::string file(int k) const {
        char name[32];
        std::snprintf(name, sizeof name, "run1_%05d.cbf", k);
        return dir.file(name);
    }
    // Files first to last by our writer, start angle 0.5 k, a wavelength.
    void writeSeries(int first, int last) {
        for (int k = first; k <= last; ++k) {
            YImageOptionalData md;
            md.set_rotation_angle(0.5f * float(k));
            md.set_rotation_angle_step(0.5f);
            md.set_wavelength(1.f);
            writeOurCbf(file(k), k, md);
        }
    }
    std::map<int, std::string> snapshot(int first, int last) const {
        std::map<int, std::string> files;
        for (int k = first; k <= last; ++k) files[k] = readBytes(file(k));
        return files;
    }

    // Runs a job for the image number current with the angle 10 and the
    // step 0.5; onProgress runs in the worker thread at each report.
    using Hook = std::function<void(WriteHeaderToFilesThread&, int, int)>;

    std::unique_ptr<WriteHeaderToFilesThread> run(int current, const Hook& onProgress = {}) {
        YImageOptionalData md;
        md.set_rotation_angle(10.f);
        md.set_rotation_angle_step(0.5f);
        md.set_beam_center_x(1231.5f);
        md.set_beam_center_y(1263.f);
        return runWith(file(current), md, onProgress);
    }
    std::unique_ptr<WriteHeaderToFilesThread> runWith(const std::string& path, const YImageOptionalData& md,
                                                      const Hook& onProgress = {}) {
        std::unique_ptr<WriteHeaderToFilesThread> job(WriteHeaderToFilesThread::create(path, md));
        reports.clear();
        QObject::connect(
            job.get(), &WriteHeaderToFilesThread::progress, job.get(),
            [this, onProgress, job = job.get()](int finished, int total) {
                {
                    std::lock_guard lock(reportsLock);
                    reports.emplace_back(finished, total);
                }
                if (onProgress) onProgress(*job, finished, total);
            },
            Qt::DirectConnection);
        job->start();
        EXPECT_TRUE(job->wait(20000));
        return job;
    }

    // The start angle our reader finds in file k, NaN when none.
    float angleOf(const std::string& path) const {
        YImage image;
        halvren::imglib::readImage(image, path.c_str());
        return image.optionalData().rotation_angle().value_or(std::nanf(""));
    }
    static std::vector<std::pair<int, int>> counting(int total, int upTo) {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i <= upTo; ++i) out.emplace_back(i, total);
        return out;
    }
    // Everything after the header text: the binary section stays as it was.
    static std::string afterHeader(const std::string& bytes) {
        return bytes.substr(bytes.find("\r\n;\r\n\r\n"));
    }

    TempDir dir;
    std::mutex reportsLock;
    std::vector<std::pair<int, int>> reports;
};

TEST_F(HeaderSeries, HundredFilesAroundTheCurrentOne) {
    writeSeries(1, 100);
    const auto before = snapshot(1, 100);
    const auto job = run(50);
    EXPECT_EQ(reports, counting(100, 100));
    EXPECT_TRUE(job->failures().isEmpty());
    EXPECT_EQ(angleOf(file(1)), -14.5f);
    EXPECT_EQ(angleOf(file(50)), 10.f);
    EXPECT_EQ(angleOf(file(100)), 35.f);
    for (int k = 1; k <= 100; ++k) {
        SCOPED_TRACE(k);
        const std::string now = readBytes(file(k));
        EXPECT_EQ(afterHeader(now), afterHeader(before.at(k)));
        EXPECT_EQ(angleOf(file(k)), 10.f + 0.5f * float(k - 50));
        YImage image;
        halvren::imglib::readImage(image, file(k).c_str());
        EXPECT_TRUE(image.optionalData().wavelength() == 1.f);  // untouched line
        EXPECT_TRUE(image.optionalData().beam_center_x() == 1231.5f);
    }
    TempDir originals("header_series_originals");
    writeBytes(originals.file("1.cbf"), before.at(1));
    writeBytes(originals.file("100.cbf"), before.at(100));
    checkWithPeers(
        {{originals.file("1.cbf"), file(1), {"# Start_angle -14.5 deg", "# Beam_xy ( 1231.5, 1263) pixels"}},
         {originals.file("100.cbf"), file(100), {"# Start_angle 35 deg", "# Wavelength 1 A"}}});
    EXPECT_EQ(dir.names().size(), 100u);
}

TEST_F(HeaderSeries, RangeOnDisk) {
    // Files 10 to 100: the first file found is 10.
    writeSeries(10, 100);
    run(50);
    EXPECT_EQ(reports, counting(91, 91));
    EXPECT_EQ(angleOf(file(10)), -10.f);

    // A file 0 belongs to the series.
    writeSeries(0, 9);
    run(50);
    EXPECT_EQ(reports, counting(101, 101));
    EXPECT_EQ(angleOf(file(0)), -15.f);

    // A current number far beyond the files: an empty range.
    const auto before = snapshot(0, 100);
    YImageOptionalData md;
    md.set_rotation_angle(1.f);
    runWith(dir.file("run1_01000.cbf"), md);
    EXPECT_EQ(reports, counting(0, 0));
    EXPECT_EQ(snapshot(0, 100), before);

    // No file of the series: no report at all.
    runWith(dir.file("other_00005.cbf"), md);
    EXPECT_TRUE(reports.empty());
}

TEST_F(HeaderSeries, UnpaddedNumbersAndAStartAngleAlone) {
    for (int k = 1; k <= 12; ++k) {
        YImageOptionalData md;
        md.set_rotation_angle(float(k));
        writeOurCbf(dir.file("image" + std::to_string(k) + ".cbf"), k, md);
    }
    YImageOptionalData md;
    md.set_rotation_angle(7.25f);  // no step: the same angle everywhere
    const auto job = runWith(dir.file("image.cbf"), md);
    EXPECT_EQ(reports, counting(12, 12));
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(angleOf(dir.file("image" + std::to_string(k) + ".cbf")), 7.25f) << k;
}

TEST_F(HeaderSeries, FailedMembersAreListedTheOthersWritten) {
    writeSeries(1, 40);
    writeBytes(file(20), "not a CBF file\r\n;\r\n;\r\n");
    fs::remove(file(30));
    fs::create_directory(file(30));
    const auto job = run(25, [&](WriteHeaderToFilesThread&, int finished, int) {
        if (finished == 10) fs::remove(file(35));  // vanishes while the job runs
    });
    EXPECT_EQ(reports, counting(40, 40));
    // Each with its reason.
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    EXPECT_EQ(
        job->failures(),
        (QList<WriteHeaderToFilesThread::Failure>{
            {q(file(20)), q("Can't rewrite " + file(20) +
                            ": it has no header text field (no \"_array_data.header_contents\" before its "
                            "binary section)")},
            {q(file(30)), q("Can't open " + file(30) + " for reading: not a regular file (a directory)")},
            {q(file(35)), q("Can't open " + file(35) + " for reading: No such file or directory")}}));
    for (int k = 1; k <= 40; ++k)
        if (k != 20 && k != 30 && k != 35) {
            EXPECT_EQ(angleOf(file(k)), 10.f + 0.5f * float(k - 25)) << k;
        }
    EXPECT_EQ(readBytes(file(20)), "not a CBF file\r\n;\r\n;\r\n");
    EXPECT_EQ(dir.names().size(), 39u);  // no temporary file left
}

// Names are bytes: in a folder whose name is not valid UTF-8 the series is
// written, and a failure names its file by the bytes of its name, in the
// list (one character a byte) and on standard error alike.
TEST_F(HeaderSeries, FailuresKeepTheBytesOfTheirNames) {
    const std::string folder = dir.file("bytes\xff\xfe");
    ASSERT_TRUE(fs::create_directory(folder));
    const auto at = [&](int k) { return folder + "/run1_0000" + std::to_string(k) + ".cbf"; };
    for (int k = 1; k <= 3; ++k) writeOurCbf(at(k), k, YImageOptionalData());
    writeBytes(at(2), "not a CBF file\r\n;\r\n;\r\n");
    YImageOptionalData md;
    md.set_rotation_angle(10.f);
    md.set_rotation_angle_step(0.5f);
    testing::internal::CaptureStderr();
    const auto job = runWith(at(1), md);
    const std::string reason = "Can't rewrite " + at(2) +
                               ": it has no header text field (no \"_array_data.header_contents\" before its "
                               "binary section)";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: " + reason + "\n");
    EXPECT_EQ(
        job->failures(),
        (QList<WriteHeaderToFilesThread::Failure>{{ostrel::pathChars(at(2)), ostrel::pathChars(reason)}}));
    EXPECT_EQ(angleOf(at(3)), 11.f);
}

// Aborted at the report of file 30: files 1 to 30 are rewritten, the others
// are untouched.
TEST_F(HeaderSeries, AbortPartWay) {
    writeSeries(1, 100);
    const auto before = snapshot(1, 100);
    run(50, [](WriteHeaderToFilesThread& job, int finished, int) {
        if (finished == 30) job.abort();
    });
    EXPECT_EQ(reports, counting(100, 30));
    for (int k = 1; k <= 30; ++k) EXPECT_EQ(angleOf(file(k)), 10.f + 0.5f * float(k - 50)) << k;
    for (int k = 31; k <= 100; ++k) EXPECT_EQ(readBytes(file(k)), before.at(k)) << k;
}

// A series fabio wrote: only the angle lines change.
TEST_F(HeaderSeries, SeriesWrittenByFabio) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int k = 1; k <= 5; ++k)
        files.emplace_back(dir.file("img_000" + std::to_string(k) + ".cbf"),
                           "# Detector: PEER|# Start_angle 1.0000 deg.|# Angle_increment 0.1000 deg.|");
    writeFabioCbfs(files);
    TempDir originals("header_series_fabio_originals");
    for (const auto& [path, header] : files) fs::copy_file(path, originals.file(fs::path(path).filename()));
    YImageOptionalData md;
    md.set_rotation_angle(20.f);
    md.set_rotation_angle_step(0.25f);
    runWith(dir.file("img_0003.cbf"), md);
    EXPECT_EQ(reports, counting(5, 5));
    std::vector<PeerCheck> checks;
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "img_000" + std::to_string(k) + ".cbf";
        const std::string line =
            "# Start_angle " + halvren::text::formatNumber(20. + 0.25 * (k - 3)) + " deg";
        std::string expected = readBytes(originals.file(name));
        expected.replace(expected.find("# Start_angle 1.0000 deg."), 25, line);
        expected.replace(expected.find("# Angle_increment 0.1000 deg."), 29, "# Angle_increment 0.25 deg");
        EXPECT_EQ(readBytes(dir.file(name)), expected);
        checks.push_back({originals.file(name), dir.file(name), {line, "# Angle_increment 0.25 deg"}});
    }
    checkWithPeers(checks);
}

}  // namespace
