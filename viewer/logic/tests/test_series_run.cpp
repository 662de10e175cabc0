// A series that grew told from a detector's next run under the same names:
// h5py in a process of its own writes an HDF5 series of two data files (the
// first full with 4 frames, the second with 2), then changes it as a writer
// going on or a next run would; SeriesRun looks at the series before and
// after its re-read.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cctype>
#include <string>

#include <yimage/YImageSeries.h>

#include "reader/SeriesRun.h"

namespace {

// argv: base, step. "start" writes the series; the other steps change it.
const char* const WRITER = R"(
import os, sys, h5py, numpy
base, step = sys.argv[1], sys.argv[2]
name = os.path.basename(base)
def frames(run, low, n):
    return numpy.stack([numpy.full((8, 12), 1000 * run + k, dtype=numpy.int32) for k in range(low, low + n)])
def data(j, run, low, n, mode="w"):
    with h5py.File("%s_data_%06d.h5" % (base, j), mode) as d:
        if mode == "r+":
            d["entry/data/data"][:] = frames(run, low, n)
            return
        d.create_group("entry/data").attrs["NX_class"] = numpy.bytes_("NXdata")
        ds = d.create_dataset("entry/data/data", data=frames(run, low, n), maxshape=(None, 8, 12), chunks=(1, 8, 12))
        ds.attrs["image_nr_low"] = numpy.int32(low)
        ds.attrs["image_nr_high"] = numpy.int32(low + n - 1)
def master(files, rename=False):
    target = base + "_master.h5" + (".part" if rename else "")
    links = {"data_%06d" % j: "%s_data_%06d.h5" % (name, j) for j in range(1, files + 1)}
    with h5py.File(target, "w") as m:
        for path, kind in (("entry", "NXentry"), ("entry/data", "NXdata")):
            m.create_group(path).attrs["NX_class"] = numpy.bytes_(kind)
        for link, file in links.items():
            m["entry/data"][link] = h5py.ExternalLink(file, "/entry/data/data")
    if rename:
        os.replace(target, base + "_master.h5")
if step == "start":
    data(1, 1, 1, 4)
    data(2, 1, 5, 2)
    master(2)
elif step == "append":
    with h5py.File("%s_data_000002.h5" % base, "r+") as d:
        ds = d["entry/data/data"]
        ds.resize(3, axis=0)
        ds[2] = frames(1, 7, 1)[0]
        ds.attrs["image_nr_high"] = numpy.int32(7)
elif step == "new data file":
    with h5py.File("%s_data_000002.h5" % base, "r+") as d:
        ds = d["entry/data/data"]
        ds.resize(4, axis=0)
        ds[2:] = frames(1, 7, 2)
        ds.attrs["image_nr_high"] = numpy.int32(8)
    data(3, 1, 9, 1)
    master(3, rename=True)
elif step == "next run, shorter":
    master(1)
    data(1, 2, 1, 3)
elif step == "next run, files made anew":
    for j in (1, 2):
        os.remove("%s_data_%06d.h5" % (base, j))
    os.remove(base + "_master.h5")
    data(1, 2, 1, 4)
    data(2, 2, 5, 2)
    master(2)
elif step == "first data file rewritten":
    data(1, 2, 1, 4, "r+")
)";

// Returns after the Python process has ended, so its files are closed before the test reads them.
// A failure is recorded here together with the step and the script's error output; the caller's
// ASSERT_TRUE then stops the test.
bool write(const std::string& base, const std::string& step) {
    QProcess python;
    // With -c the script is the program text, and the arguments after it arrive as sys.argv[1] and
    // sys.argv[2], the base path and the step.
    python.start("/usr/bin/python3",
                 {"-c", WRITER, QString::fromStdString(base), QString::fromStdString(step)});
    // waitForFinished also returns false when the process could not be started or is still running
    // after 30 seconds.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << step << ": " << python.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

struct Case {
    // Has to match one of the step strings in WRITER exactly: a string that matches none changes
    // no file and still exits with code 0.
    const char* step;
    // What SeriesRun::changed must return at the first look after the step.
    bool anotherRun;
    // The highest image number the series must report after its update.
    int last;
};

class SeriesRuns : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(SeriesRuns, AreToldFromGrowth) {
    const Case c = GetParam();
    QTemporaryDir dir;
    const std::string base = dir.filePath("run").toStdString();
    ASSERT_TRUE(write(base, "start"));
    halvren::imglib::YImageSeries series;
    ASSERT_EQ(series.open(base + "_master.h5"), 1);
    ostrel::SeriesRun run;
    // There is no earlier look to compare with, so the first one reports no change, and the later
    // calls are measured against it.
    EXPECT_FALSE(run.changed(series)) << "the first look";
    EXPECT_FALSE(run.changed(series)) << "nothing changed";
    // Four frames in the first data file and two in the second.
    ASSERT_EQ(series.last(), 6);

    ASSERT_TRUE(write(base, c.step));
    // The update has to come before changed, which is asked about the series as re-read and not
    // about the files directly.
    series.update();
    EXPECT_EQ(series.last(), c.last);
    EXPECT_EQ(run.changed(series), c.anotherRun);
    // Told once: the next look compares with this one.
    EXPECT_FALSE(run.changed(series));
    // Another series opened starts afresh.
    run.forget();
    // After forget this look counts as a first one again, whatever the step did.
    EXPECT_FALSE(run.changed(series));
}

// Appending one frame gives 4 + 3 = 7, and filling the second file and adding a third gives 4 + 4
// + 1 = 9; both are growth. The shorter run leaves one file of 3 frames. The last two steps keep
// the last image at 6, so the image count cannot tell them from an unchanged series. Their pixel
// values do differ, 2000 + k instead of 1000 + k, and "first data file rewritten" writes them into
// the existing file in place.
INSTANTIATE_TEST_SUITE_P(Steps, SeriesRuns,
                         ::testing::Values(Case{"append", false, 7}, Case{"new data file", false, 9},
                                           Case{"next run, shorter", true, 3},
                                           Case{"next run, files made anew", true, 6},
                                           Case{"first data file rewritten", true, 6}),
                         [](const auto& info) {
                             // GoogleTest does not accept spaces or commas in test names, so these
                             // are dropped and "next run, shorter" becomes nextrunshorter. Two
                             // steps must not shrink to the same name.
                             std::string name;
                             for (const char* p = info.param.step; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });
