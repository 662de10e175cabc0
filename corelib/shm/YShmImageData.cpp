/*
 * Holds the one instantiation of the shared-memory byte buffer, and the throw that
 * lockTimeoutsAsOurs makes when a segment's lock times out.
 */
#include <halvren/YShmImageData.h>

#include <string>

#include <halvren/YException.h>
#include "YBasicImageData_impl.h"

namespace halvren::image {

void detail::throwSegmentLockTimeout() {
    // Milliseconds become seconds; dividing by 1000.0 keeps the fraction, so 2500 gives 2.5.
    throw YTimeoutException(BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS / 1000.0,
                            "A lock of a shared-memory segment was not had within " +
                                std::to_string(BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS / 1000) +
                                " s: a process probably died holding it; the segment must be made anew");
}
template class YBasicImageData<YShmAllocator>;
}  // namespace halvren::image
