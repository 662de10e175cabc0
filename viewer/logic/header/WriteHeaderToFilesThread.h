#pragma once
// The job that writes edited header values into every CBF file of a numbered
// series (directory "/" prefix number "." extension) in a thread of its own:
// it finds the first and last number on disk around the current image's,
// rewrites each file of that range with a CbfHeaderWriter, the start angle
// advanced by the angle increment from file to file, and reports progress.
// A file that cannot be rewritten is counted and listed with its reason;
// the walk goes on.

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

#include <yimage/YBasicImageOptionalData.h>

#include "header/CbfHeaderWriter.h"

namespace ostrel {

// The numbered series an image path belongs to: "<directory>/<prefix><number
// of digits digits>.<extension>". The directory separator is "/".
struct HeaderSeriesName {
    std::string directory;
    std::string prefix;
    std::string extension;
    int digits = 0;
    int number = 0;

    // Splits path. Throws YUnknownFormatException ("File format of <path>
    // cannot be determined from ending") when its file name has no dot or
    // nothing after the last one.
    static HeaderSeriesName parse(const std::string& path);
    // The file of number k, k left-padded with '0' to width digits.
    std::string fileName(int k, int width) const;
};

class WriteHeaderToFilesThread : public QThread {
    Q_OBJECT

public:
    WriteHeaderToFilesThread();
    // The job must have finished (wait()) before it is destroyed.
    ~WriteHeaderToFilesThread() override;

    // A job for the series of the image at path, set up but not started;
    // data holds the values to write, its start angle that of the image at
    // path. The caller owns the job. Throws as HeaderSeriesName::parse.
    static WriteHeaderToFilesThread* create(const std::string& path,
                                            const halvren::imglib::YImageOptionalData& data);

    void setNeXuS(const halvren::imglib::YImageOptionalData& data, int currentNumber);
    void setImageSeries(const std::string& directory, const std::string& prefix, const std::string& extension,
                        int digits);
    // Stops the walk before its next file (from any thread).
    void abort();

    // A file of the range that could not be rewritten, and why ("Can't open
    // <path> for reading: Permission denied", CbfHeaderWriter::lastError),
    // one character a byte (the form of model/PathText.h), so that the names
    // keep their bytes.
    struct Failure {
        QString path;
        QString reason;
        bool operator==(const Failure& other) const { return path == other.path && reason == other.reason; }
    };
    // The failed files in walk order; read after the job has finished.
    QList<Failure> failures() const;

signals:
    // Files done (rewritten or failed) and files in the range.
    void progress(int finished, int total);

protected:
    void run() override;

private:
    mutable QMutex _mutex;
    std::unique_ptr<CbfHeaderWriter> _writer;
    std::string _directory;
    std::string _prefix;
    std::string _extension;
    int _digits = 0;
    halvren::imglib::YImageOptionalData _metadata;
    int _currentNumber = 0;
    std::atomic<bool> _abort{false};
    QList<Failure> _failed;  // under _mutex
};

}  // namespace ostrel
