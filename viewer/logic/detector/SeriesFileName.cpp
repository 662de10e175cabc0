/*
 * Turns a pattern into the first free master-file name, and supplies a default pattern. The
 * pattern is split, its directory probed, its base name stripped of suffix and number, and the
 * numbers are then tried upwards until a name is free. Failures come back as text in the result.
 * The name is only looked up, not created, so a later call can return the same one until that file
 * exists.
 */
#include "detector/SeriesFileName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <yimage/YImageUtils.h>

namespace ostrel {

namespace {

constexpr int maxNumber = 99999;

// A unique file made in the directory and removed at once.
bool directoryWritable(const std::string& directory) {
    std::string probe = directory + "/.halvren_ostrel_brenk_service_test.XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    // mkstemp needs a writable, zero-terminated buffer and replaces the X's in place, so unlink
    // below gets the real name.
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(name.data());
    return true;
}

// Pads but never cuts: padded(7, 3) gives "007", padded(1000, 3) gives "1000".
std::string padded(int n, int width) {
    std::string digits = std::to_string(n);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

}  // namespace

SeriesFileName seriesFileName(const QString& pattern) {
    SeriesFileName result;
    std::string path = pattern.toLocal8Bit().toStdString();
    if (path.empty()) {
        result.error = QStringLiteral("Empty file name pattern");
        return result;
    }
    std::string extension, base, directory;
    try {
        halvren::imglib::utils::parseFileName(path, extension, base, directory);
    } catch (const std::exception& e) {
        result.error = QString::fromLocal8Bit(e.what());
        return result;
    }

    if (!directoryWritable(directory)) {
        result.error = QStringLiteral("Directory not writable");
        return result;
    }

    if (extension.empty()) extension = "h5";
    // This suffix has to go before the digits are sought: "run_0042_master" ends in a letter,
    // "run_0042" in its number.
    const std::string master = "_master";
    if (base.size() >= master.size() && base.compare(base.size() - master.size(), master.size(), master) == 0)
        base.erase(base.size() - master.size());

    // A trailing "_" and digits is the series number; its width is kept.
    bool numbered = false;
    int width = 3;
    int first = 0;
    std::size_t digits = 0;
    while (digits < base.size() && base[base.size() - 1 - digits] >= '0' &&
           base[base.size() - 1 - digits] <= '9')
        ++digits;
    // A base of digits alone, such as "0042", has no "_" before them and stays a plain name.
    if (digits > 0 && digits < base.size() && base[base.size() - 1 - digits] == '_') {
        numbered = true;
        width = static_cast<int>(digits);
        // The value, saturated above the largest number (no overflow).
        long long value = 0;
        for (std::size_t i = base.size() - digits; i < base.size(); ++i) {
            value = value * 10 + (base[i] - '0');
            // Stopping at the first value above the limit keeps long digit runs from overflowing,
            // while leading zeros count only towards the width.
            if (value > maxNumber) break;
        }
        base.erase(base.size() - digits - 1);
        if (value > maxNumber) {
            result.error = QStringLiteral("Pattern %1 appears to often").arg(pattern);
            return result;
        }
        first = static_cast<int>(value);
    }

    const std::string stem = directory + "/" + base;
    // "run_0042" starts at 42 with width 4; an unnumbered base starts at 0, whose candidate
    // carries no number, and goes on with "_001".
    for (int n = first; n <= maxNumber; ++n) {
        const std::string candidate = (!numbered && n == 0)
                                          ? stem + "_master." + extension
                                          : stem + "_" + padded(n, width) + "_master." + extension;
        const QString name = QString::fromLocal8Bit(candidate.c_str());
        if (!QFile::exists(name)) {
            result.fileName = name;
            return result;
        }
    }
    result.error = QStringLiteral("Pattern %1 appears to often").arg(pattern);
    return result;
}

QString defaultSeriesFileNamePattern() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (directory.isEmpty()) directory = QDir::homePath();
    // Create the missing components, each for the user alone.
    const QStringList parts = QDir::cleanPath(directory).split(QLatin1Char('/'));
    QString partial;
    for (const QString& part : parts) {
        // An absolute path splits into an empty first part, which becomes the root "/"; "/home/u"
        // then grows as "/home" and "/home/u".
        if (part.isEmpty()) {
            if (partial.isEmpty()) partial = QStringLiteral("/");
            continue;
        }
        partial = partial.endsWith(QLatin1Char('/')) ? partial + part : partial + QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(partial);
        // EEXIST is the normal case for the upper components, which keep their mode. After another
        // failure the deeper ones are not tried, yet the pattern is still returned.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            std::cerr << "Cannot create " << native.constData() << std::endl;
            break;
        }
    }
    return QDir::cleanPath(directory) + QStringLiteral("/test_ostrel");
}

}  // namespace ostrel
