#pragma once
// Tells a series that only grew from one that came back as another run under
// the same names: a detector's next run written into the same folder, its
// master and data files replaced or truncated and written anew. Frames that
// the view showed of the run before are then gone from disk, whatever their
// numbers.
//
// A series is taken as another run when, from one look to the next, its
// first number changed or its last went down, or, for an HDF5 series, the
// data file of its first frame or of its last frame as seen before is
// another file by its name now (another inode), or the first one, when a
// later data file held frames then, was written since. A writer that only
// adds frames adds them to the last data file (whose size may also go down
// as libhdf5 gives back room at its end) and starts new ones after it; each
// run writes the file of frame 1 anew. What is not seen: a next run that
// truncates a lone data file in place and has written as many frames as the
// run before held by the next look.

#include <sys/stat.h>

#include <string>

#include <yimage/YImageSeries.h>

namespace ostrel {

class SeriesRun {
public:
    // Takes the series as an open or a re-read left it; true when it is
    // another run than the one taken before (never for the first look, nor
    // after forget()).
    bool changed(const halvren::imglib::YImageSeries& series);
    // The next look starts afresh (another series was opened).
    void forget() { _seen = false; }

private:
    struct File {
        std::string path;
        struct stat st {};
        bool present = false;
    };
    static File look(const std::string& path);

    bool _seen = false;
    int _first = -1;
    int _last = -1;
    File _firstFile;
    File _lastFile;
};

}  // namespace ostrel
