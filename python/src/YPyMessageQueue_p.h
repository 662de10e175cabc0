#pragma once
// The object behind a Python YMessageQueue, named here so that the test
// module of the Python tests (python/tests/peer/) can reach the library
// queue of a handle it is given.

#include <memory>

#include <yimage/YMessageQueue.h>

namespace halvren::python {

// A handle: its copies share one library queue, closed and destroyed with
// the last of them.
struct MessageQueueHandle {
    std::shared_ptr<imglib::YMessageQueue> queue;
};

}  // namespace halvren::python
