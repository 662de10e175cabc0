#pragma once
// The check of a managed segment's header before Boost uses it. A segment
// another process damaged would otherwise make the opener spin for good (a
// state word that never says "made"), read or write far outside the segment
// (sizes and tree links) or fail inside a lock (a lock of a kind no segment
// uses). Only the header is checked, not the blocks behind it.

#include <string>

#include <halvren/YExport.h>

namespace halvren::shm {

// Throws YRuntimeException naming the segment and the first fault found
// unless the POSIX shared-memory object of the name (without the leading
// "/"), mapped read-only for the check, begins with the header of a finished
// segment (YShmSegment) of its size. A missing object is no fault here: the
// open that follows says so.
HALVREN_EXPORT void checkSegmentObject(const std::string& name);

}  // namespace halvren::shm
