// The job that writes edited header values into every CBF file of the series
// of the view's current image (the job itself lives in header/).

#include "model/OstrelService_p.h"

#include "header/WriteHeaderToFilesThread.h"

namespace ostrel {

WriteHeaderToFilesThread* OstrelService::writeHeaderToFilesThread(const OptionalData& header) const {
    return WriteHeaderToFilesThread::create(_d->imageLoaded() ? _d->imagePath : std::string(), header);
}

}  // namespace ostrel
