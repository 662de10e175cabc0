#pragma once
// The local file name of a received series, derived from the user's
// file-name pattern: the first master-file name that does not exist yet, so
// that no earlier series is overwritten.
//
// The pattern is a path. Its directory must be writable (probed with a unique
// file made there and removed at once). Its last component gives the base
// name and the extension ("h5" when it has none); a trailing "_master" is
// dropped, and a trailing "_" with decimal digits is the series number, whose
// width the following names keep. Names tried, in order:
//   dir/series            -> dir/series_master.h5, dir/series_001_master.h5, ...
//   dir/run_0042_master.h5 -> dir/run_0042_master.h5, dir/run_0043_master.h5, ...
//   dir/scan_7.h5         -> dir/scan_7_master.h5, ..., dir/scan_10_master.h5
// up to the number 99999.

#include <QString>

namespace ostrel {

struct SeriesFileName {
    QString fileName;  // the derived master-file name; empty on failure
    QString error;     // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Failures: "Directory not writable"; "Pattern " + pattern + " appears to
// often" (number above 99999, or every name up to it taken); a path that
// cannot be normalised gives the path utility's message.
SeriesFileName seriesFileName(const QString& pattern);

// The pattern the detector service starts with: "test_ostrel" in the user's
// own application data directory (QStandardPaths::AppLocalDataLocation),
// which is created with mode 0700 when missing.
QString defaultSeriesFileNamePattern();

}  // namespace ostrel
