// YMessageQueue: the channel between a script and another process. A Python
// object is a handle: its copies (the copy form of the constructor,
// copy.copy) share one library queue, which is closed and destroyed once,
// with its last handle. Every call holds its own reference to the queue, so a
// handle that goes away while another thread waits leaves the waiter's queue
// alive; close() from another thread ends such a wait with a YException.
// Waits give up the interpreter lock; in the main thread they end on Ctrl-C
// (KeyboardInterrupt, or what the SIGINT handler raised), the channel
// staying open. A receive waits at most `timeout` seconds when one is given
// (None: as long as the other end lives) and then raises YTimeoutException,
// which is also a TimeoutError; the other end gone raises YException.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <yimage/YDrawingPrimitive.h>
#include <yimage/YImage.h>
#include <yimage/YMessageQueue.h>
#include "YPyMessageQueue_p.h"
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

// Channel names are checked by the library, every byte of them.
using ChannelName = WholeText;

using imglib::YDrawingPrimitive;
using imglib::YMessageQueue;

namespace {

const char* const queueDoc =
    "YMessageQueue()\n"
    "YMessageQueue(name: str)\n"
    "YMessageQueue(YMessageQueue)";
const char* const queueOpenDoc = "open(self, name: str)";
const char* const queueCloseDoc = "close(self)";
const char* const sendDoc =
    "send(self, message: str)\n"
    "send(self, img: YImage)\n"
    "send(self, paintList: List)";
const char* const receiveDoc =
    "receive(self, timeout: float = None) -> object\n"
    "receive(self, img: YImage, timeout: float = None)";

// The one argument of a one-parameter form, given by position or by keyword
// `name`; null when the call does not have that shape.
py::object singleArgument(const py::tuple& args, const py::dict& kwargs, const char* name) {
    if (args.size() + kwargs.size() != 1) return py::object();
    if (args.size() == 1) return args[0];
    for (auto item : kwargs) {
        const auto key = textFromPy(item.first);
        if (key && *key == name) return py::reinterpret_borrow<py::object>(item.second);
    }
    return py::object();
}

MessageQueueHandle* constructQueue(const py::args& args, const py::kwargs& kwargs) {
    auto handle = std::make_unique<MessageQueueHandle>();
    if (args.empty() && kwargs.empty()) {
        py::gil_scoped_release unlocked;
        handle->queue = std::make_shared<YMessageQueue>();
        return handle.release();
    }
    if (py::object name = singleArgument(args, kwargs, "name")) {
        // A name of None is no text: the channel needs one.
        if (const auto channel = wholeTextFromPy(name)) {
            py::gil_scoped_release unlocked;
            auto queue = std::make_shared<YMessageQueue>();
            queue->open(*channel);
            handle->queue = std::move(queue);
            return handle.release();
        }
    }
    if (args.size() == 1 && kwargs.empty() && py::isinstance<MessageQueueHandle>(args[0])) {
        handle->queue = args[0].cast<const MessageQueueHandle&>().queue;
        return handle.release();
    }
    argumentError(queueDoc);
}

// The identity of the interpreter's main thread, the one that runs signal
// handlers; set when the module is loaded.
unsigned long mainThreadIdent = 0;

// Runs work() (a blocking call on the queue) without the interpreter lock.
// Called with the lock held; returns with it held. In the main thread the
// call runs on a worker while this thread runs the pending signal handlers
// every 50 ms: when one raises, the queue's waits are interrupted and the
// handler's exception is raised once the worker has left.
template <class Work>
void blockingCall(YMessageQueue& queue, Work work) {
    if (PyThread_get_thread_ident() != mainThreadIdent) {
        py::gil_scoped_release unlocked;
        work();
        return;
    }
    std::mutex m;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    bool interrupted = false;
    {
        py::gil_scoped_release unlocked;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(m);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            if (interrupted) {
                queue.interruptWaits();
                continue;
            }
            lock.unlock();
            {
                py::gil_scoped_acquire locked;
                interrupted = PyErr_CheckSignals() != 0;
            }
            if (interrupted) queue.interruptWaits();
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted) throw py::error_already_set();
    if (error) std::rethrow_exception(error);
}

// A list of drawing primitives as a library drawing list; any other element
// (None included) is refused before anything is sent.
YMessageQueue::DrawingList drawingListOf(py::handle list) {
    YMessageQueue::DrawingList drawing;
    const YRuntimeException wrongElement("List of elements of type YDrawingPrimitive expected");
    for (py::handle item : py::reinterpret_borrow<py::list>(list)) {
        if (item.is_none() || !py::isinstance<YDrawingPrimitive>(item)) throw wrongElement;
        drawing.pushBack(item.cast<const YDrawingPrimitive&>());
    }
    return drawing;
}

void send(const MessageQueueHandle& self, const py::args& args, const py::kwargs& kwargs) {
    const std::shared_ptr<YMessageQueue> queue = self.queue;
    if (py::object message = singleArgument(args, kwargs, "message")) {
        if (const auto text = textFromPy(message)) {
            blockingCall(*queue, [&] { queue->send(*text); });
            return;
        }
    }
    if (py::object img = singleArgument(args, kwargs, "img")) {
        if (const YImage* image = imageFromPy(img)) {
            // Pixels are shared copy-on-write: other threads may change the
            // script's image while this one waits.
            const Held<YImage> copy(*image);
            blockingCall(*queue, [&] { queue->send(*copy); });
            return;
        }
    }
    if (py::object paintList = singleArgument(args, kwargs, "paintList")) {
        if (PyList_Check(paintList.ptr())) {
            const YMessageQueue::DrawingList drawing = drawingListOf(paintList);
            blockingCall(*queue, [&] { queue->send(drawing); });
            return;
        }
    }
    argumentError(sendDoc);
}

// A time-out in seconds: None is none; a number must not be negative or
// NaN (infinity is none). False when the object is no time-out at all.
bool timeoutFromPy(py::handle value, YMessageQueue::Timeout& timeout) {
    if (value.is_none()) {
        timeout.reset();
        return true;
    }
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) return false;
    const double seconds = py::cast<double>(value);
    if (std::isnan(seconds) || seconds < 0)
        throw YBadParameterException("The time-out must be a number of seconds, not negative: " +
                                     std::string(py::str(value)));
    // Beyond about 292 years nanoseconds overflow: no limit.
    if (seconds >= 9.2e9) {
        timeout.reset();
    } else {
        timeout = std::chrono::nanoseconds(std::int64_t(seconds * 1e9));
    }
    return true;
}

py::object receive(const MessageQueueHandle& self, const py::args& args, const py::kwargs& kwargs) {
    const std::shared_ptr<YMessageQueue> queue = self.queue;
    // The time-out by keyword, or by position after what it follows.
    py::tuple rest = args;
    py::dict named;
    for (auto item : kwargs) named[item.first] = item.second;
    YMessageQueue::Timeout timeout;
    if (named.contains("timeout")) {
        if (!timeoutFromPy(named["timeout"], timeout)) argumentError(receiveDoc);
        PyDict_DelItemString(named.ptr(), "timeout");
    } else if (!args.empty() && timeoutFromPy(args[args.size() - 1], timeout)) {
        rest = py::tuple(args[py::slice(0, py::ssize_t(args.size()) - 1, 1)]);
    }
    if (rest.empty() && named.empty()) {
        std::string text;
        blockingCall(*queue, [&] { text = queue->receive(timeout); });
        return textToPy(text);
    }
    if (py::object img = singleArgument(rest, named, "img")) {
        if (YImage* image = imageFromPy(img)) {
            // Received into an image of its own; the script's image changes
            // only once the interpreter lock is held again.
            YImage received;
            blockingCall(*queue, [&] { queue->receive(received, timeout); });
            *image = std::move(received);
            return py::none();
        }
    }
    argumentError(receiveDoc);
}

}  // namespace

void initMessageQueue(py::module_& m) {
    mainThreadIdent =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::class_<MessageQueueHandle> cls(m, "YMessageQueue", queueDoc);
    cls.def(py::init(
                [](const py::args& args, const py::kwargs& kwargs) { return constructQueue(args, kwargs); }))
        .def(
            "open",
            [](const MessageQueueHandle& self, const ChannelName& name) {
                const std::shared_ptr<YMessageQueue> queue = self.queue;
                py::gil_scoped_release unlocked;
                queue->open(name.value);
            },
            py::arg("name"), queueOpenDoc)
        .def(
            "close",
            [](const MessageQueueHandle& self) {
                // Waits until this process's calls on the queue have left.
                const std::shared_ptr<YMessageQueue> queue = self.queue;
                py::gil_scoped_release unlocked;
                queue->close();
            },
            queueCloseDoc)
        .def("send", &send, sendDoc)
        .def("receive", &receive, receiveDoc)
        // Copies are further handles on the same channel.
        .def("__copy__", [](const MessageQueueHandle& self) { return MessageQueueHandle{self.queue}; })
        .def("__deepcopy__",
             [](const MessageQueueHandle& self, py::handle) { return MessageQueueHandle{self.queue}; });
}

}  // namespace halvren::python
