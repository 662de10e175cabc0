#pragma once
// The image file a program was started with, opened as a series and its image
// read on a thread of its own while the window is being built; the first load
// task of that path takes the series over instead of reading the file again.
// At most one read waits at a time; one that nobody claims is dropped.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <yimage/YImage.h>

#include "reader/LoaderSeries.h"

namespace ostrel {

class ReadAhead {
public:
    // What the read left: the series opened on the path and the image the path
    // names, at index; read false when the read failed (the task then opens
    // the path itself and reports what it finds, as without a read ahead).
    struct Result {
        LoaderSeries series;
        halvren::imglib::YImage image;
        int index = -1;
        bool read = false;
    };

    // Starts reading path (native separators, as ImageLoader::Data names it)
    // on a thread of its own; a read started before and not claimed is dropped.
    static void start(const std::string& path);
    // The read started for path, handed out once; null when none was started
    // for this path or it was claimed already.
    static std::shared_ptr<ReadAhead> claim(const std::string& path);
    // Drops a read nobody claimed (waiting for it to end).
    static void drop();

    // Waits for the read to end and returns its result, for the claimant to
    // take from.
    Result& result();

    explicit ReadAhead(std::string path);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

private:
    const std::string _path;
    Result _result;
    // Raised by the destructor: a read in a reader process is given up.
    std::atomic<bool> _cancel{false};
    std::once_flag _joined;
    std::thread _thread;  // last: starts once the members it uses are made
};

}  // namespace ostrel
