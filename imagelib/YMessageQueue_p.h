#pragma once
// What the message queue's tests ask of a queue object that its callers do
// not: never installed, reachable from the library's own tests and their
// peers only.

#include <cstddef>

#include <yimage/YImageExport.h>
#include <yimage/YMessageQueue.h>

namespace halvren::imglib::detail {

// The transfers of this process inside queue's channel now, those that wait
// included: tells another thread that a transfer has begun, so that close()
// or interruptWaits() ends it rather than comes before it.
YIMAGE_EXPORT std::size_t callsInside(const YMessageQueue& queue);

}  // namespace halvren::imglib::detail
