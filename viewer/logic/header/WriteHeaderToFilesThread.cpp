#include "header/WriteHeaderToFilesThread.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QMutexLocker>

#include <algorithm>
#include <charconv>

#include <halvren/YException.h>

namespace ostrel {

using halvren::imglib::YImageOptionalData;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers above this are no series numbers: the walk adds the directory's
// entry count to them in int arithmetic.
constexpr int kLargestNumber = 999999999;

[[noreturn]] void unknownFormat(const std::string& path) {
    throw halvren::YUnknownFormatException("File format of " + path + " cannot be determined from ending");
}

// Entries of a plain listing of the directory: the names that do not start
// with '.', and "." and ".."; 0 when it cannot be listed.
int entryCount(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    long long count = 2;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return static_cast<int>(std::min<long long>(count, kLargestNumber));
}

bool exists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

HeaderSeriesName HeaderSeriesName::parse(const std::string& path) {
    // Backwards from the end: the extension dot, the digits before it, the
    // character before the digits, the directory separator.
    const std::size_t npos = std::string::npos;
    std::size_t dot = npos;
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') {
            dot = i;
            break;
        }
    }
    if (dot == npos || dot + 1 == path.size()) unknownFormat(path);
    std::size_t numberAt = dot;
    while (numberAt > 0 && isDigit(path[numberAt - 1])) --numberAt;
    // The separator: the character before the number when it is one, else
    // the last one before it.
    std::size_t separator = npos;
    if (numberAt > 0) {
        separator = path[numberAt - 1] == '/' ? numberAt - 1 : path.rfind('/', numberAt - 1);
    }

    HeaderSeriesName name;
    name.extension = path.substr(dot + 1);
    name.digits = static_cast<int>(dot - numberAt);
    if (name.digits > 0) {
        long long value = 0;
        const char* first = path.data() + numberAt;
        const auto [end, ec] = std::from_chars(first, path.data() + dot, value);
        if (ec != std::errc() || value > kLargestNumber)
            throw halvren::YUnknownFormatException("Image number of " + path + " is too large for a series");
        name.number = static_cast<int>(value);
    }
    if (separator == npos) {
        // No directory part: no directory to list, so no file is found.
        name.directory = path;
        name.prefix = path.substr(0, numberAt);
    } else {
        name.directory = path.substr(0, separator);
        name.prefix = path.substr(separator + 1, numberAt - separator - 1);
    }
    return name;
}

std::string HeaderSeriesName::fileName(int k, int width) const {
    std::string digitsText = std::to_string(k);
    if (static_cast<int>(digitsText.size()) < width)
        digitsText.insert(0, static_cast<std::size_t>(width) - digitsText.size(), '0');
    return directory + "/" + prefix + digitsText + "." + extension;
}

WriteHeaderToFilesThread::WriteHeaderToFilesThread() : QThread(nullptr), _writer(new CbfHeaderWriter) {}

WriteHeaderToFilesThread::~WriteHeaderToFilesThread() = default;

WriteHeaderToFilesThread* WriteHeaderToFilesThread::create(const std::string& path,
                                                           const YImageOptionalData& data) {
    const HeaderSeriesName name = HeaderSeriesName::parse(path);
    auto job = std::make_unique<WriteHeaderToFilesThread>();
    job->setNeXuS(data, name.number);
    job->setImageSeries(name.directory, name.prefix, name.extension, name.digits);
    return job.release();
}

void WriteHeaderToFilesThread::setNeXuS(const YImageOptionalData& data, int currentNumber) {
    QMutexLocker lock(&_mutex);
    _metadata = data;
    _currentNumber = currentNumber;
    _writer->setNeXuS(_metadata);
}

void WriteHeaderToFilesThread::setImageSeries(const std::string& directory, const std::string& prefix,
                                              const std::string& extension, int digits) {
    QMutexLocker lock(&_mutex);
    _directory = directory;
    _prefix = prefix;
    _extension = extension;
    _digits = digits;
}

void WriteHeaderToFilesThread::abort() { _abort = true; }

QList<WriteHeaderToFilesThread::Failure> WriteHeaderToFilesThread::failures() const {
    QMutexLocker lock(&_mutex);
    return _failed;
}

void WriteHeaderToFilesThread::run() {
    std::unique_lock<QMutex> lock(_mutex);
    CbfHeaderWriter writer(*_writer);
    HeaderSeriesName series{_directory, _prefix, _extension, _digits, _currentNumber};
    YImageOptionalData metadata = _metadata;
    _failed.clear();
    lock.unlock();
    const int c = series.number;

    // The directory's entry count bounds the search on both sides.
    const int n = entryCount(series.directory);

    int last = -1;
    for (long long k = static_cast<long long>(c) + n - 1; k >= 0; --k) {
        if (_abort) return;
        if (exists(series.fileName(static_cast<int>(k), series.digits))) {
            last = static_cast<int>(k);
            break;
        }
    }
    if (last < 0) return;

    // The first number on disk, and the width its name is written with.
    int first = std::max(c - n + 1, 0);
    int width = series.digits;
    for (bool found = false; !found && first <= last;) {
        for (int w = series.digits; w >= 0 && !found; --w) {
            if (_abort) return;
            if (exists(series.fileName(first, w))) {
                width = w;
                found = true;
            }
        }
        if (!found) ++first;
    }

    const int total = std::max(last - first + 1, 0);
    emit progress(0, total);
    const auto angle = metadata.rotation_angle();
    const auto step = metadata.rotation_angle_step();
    for (int j = first; j <= last; ++j) {
        if (_abort) return;
        const std::string name = series.fileName(j, width);
        if (angle && step) {
            // Single precision, as the header holds the values.
            metadata.set_rotation_angle(static_cast<float>(j - c) * *step + *angle);
            writer.setNeXuS(metadata);
        }
        if (!writer.write(name)) {
            // One character a byte: the names keep their bytes, UTF-8 or not.
            QMutexLocker failedLock(&_mutex);
            _failed.append(
                {QString::fromLatin1(name.data(), qsizetype(name.size())),
                 QString::fromLatin1(writer.lastError().data(), qsizetype(writer.lastError().size()))});
        }
        emit progress(j - first + 1, total);
    }
}

}  // namespace ostrel
