// YBrenkDetector, YBrenkMonitor and YBrenkFileWriter: the detector's control,
// monitor and file-writer interfaces for scripts, one library call per method.
//
// Every request runs on a short-lived worker thread while the calling thread
// waits with the interpreter lock released. Every 50 ms the caller takes the
// lock back to run Python's signal handlers; when one raises (Ctrl-C gives
// KeyboardInterrupt) the request's abort flag is set, the library call is
// waited for, and the handler's exception is raised instead of the call's
// outcome. Library exceptions travel to the calling thread and are raised
// there through the module's translation.
//
// One library client holds one transfer handle: calls on one Python object
// take its lock first (on the worker, so the caller still sees signals while
// it waits), calls on separate objects run at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <yimage/YBrenkDetector.h>
#include <yimage/YBrenkFileWriter.h>
#include <yimage/YBrenkMonitor.h>
#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

// File and directory names given to the file writer are checked by the
// library, every byte of them.
using FileName = WholeText;

namespace {

using imglib::YBrenkDetector;
using imglib::YBrenkFileWriter;
using imglib::YBrenkMonitor;

// A library client and the lock that lets one call at a time use it.
template <class Client>
struct Remote {
    Remote(const std::string& host, int port) : client(host, port) {}
    Client client;
    std::mutex busy;
};

using DetectorRemote = Remote<YBrenkDetector>;
using MonitorRemote = Remote<YBrenkMonitor>;
using FileWriterRemote = Remote<YBrenkFileWriter>;

// Gives the interpreter lock up for the life of the object and takes it back
// at the end, also when an exception leaves the scope.
class UnlockedInterpreter {
public:
    UnlockedInterpreter() : _state(PyEval_SaveThread()) {}
    ~UnlockedInterpreter() { PyEval_RestoreThread(_state); }
    UnlockedInterpreter(const UnlockedInterpreter&) = delete;
    UnlockedInterpreter& operator=(const UnlockedInterpreter&) = delete;

    // Runs Python's pending signal handlers with the lock held; false when
    // one of them raised (the Python error is then set).
    bool signalsHandled() {
        PyEval_RestoreThread(_state);
        const bool ok = PyErr_CheckSignals() == 0;
        _state = PyEval_SaveThread();
        return ok;
    }

private:
    PyThreadState* _state;
};

// Runs work(abortFlag) as described at the top of the file. Called with the
// interpreter lock held; returns with it held.
void runInterruptible(std::mutex& busy, const std::function<void(const std::atomic<bool>&)>& work) {
    std::atomic<bool> abortFlag{false};
    std::mutex m;
    std::condition_variable finished;
    bool done = false;
    bool interrupted = false;
    std::exception_ptr error;
    {
        UnlockedInterpreter unlocked;
        std::thread worker([&] {
            try {
                const std::lock_guard<std::mutex> one(busy);
                work(abortFlag);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(m);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        while (!done) {
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            if (interrupted) continue;
            lock.unlock();
            if (!unlocked.signalsHandled()) {
                interrupted = true;
                abortFlag = true;
            }
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted) throw py::error_already_set();
    if (error) std::rethrow_exception(error);
}

// The result of call(abortFlag) on the client of remote, run interruptibly.
template <class Client, class F>
auto request(Remote<Client>& remote, F call) {
    using Result = std::invoke_result_t<F, Client&, const std::atomic<bool>&>;
    Client& client = remote.client;
    if constexpr (std::is_void_v<Result>) {
        runInterruptible(remote.busy, [&](const std::atomic<bool>& abortFlag) { call(client, abortFlag); });
    } else {
        std::optional<Result> out;
        runInterruptible(remote.busy,
                         [&](const std::atomic<bool>& abortFlag) { out.emplace(call(client, abortFlag)); });
        return std::move(*out);
    }
}

// A monitor tuple: the image (owned by the new Python object), the series
// number and the image number.
py::tuple monitorTuple(std::tuple<YImage, int, int>&& taken) {
    py::object image;
    try {
        image = py::cast(std::move(std::get<0>(taken)));
    } catch (const py::error_already_set&) {
        throw YRuntimeException("Internal error: converting image to python object");
    } catch (const py::cast_error&) {
        throw YRuntimeException("Internal error: converting image to python object");
    }
    return py::make_tuple(image, std::get<1>(taken), std::get<2>(taken));
}

// The bytes of a name up to its first zero byte, as bytes.
py::bytes nameBytes(const std::string& name) { return py::bytes(name.c_str(), std::strlen(name.c_str())); }

// The constructor and the time bound, common to the three classes.
template <class Client>
void addCommon(py::class_<Remote<Client>>& cls) {
    using R = Remote<Client>;
    cls.def(py::init([](const Text& host, int port) { return new R(host.value, port); }), py::arg("host"),
            py::arg("port") = 80);
    cls.def(
        "setTimeout", [](R& self, double seconds) { self.client.setTimeout(seconds); }, py::arg("seconds"),
        "setTimeout(self, seconds: float)");
    cls.def(
        "timeout", [](R& self) { return self.client.timeout(); }, "timeout(self) -> float");
    cls.def(
        "setDeadline", [](R& self, double seconds) { self.client.setDeadline(seconds); }, py::arg("seconds"),
        "setDeadline(self, seconds: float)");
    cls.def(
        "deadline", [](R& self) { return self.client.deadline(); }, "deadline(self) -> float");
}

void initDetectorClass(py::module_& m) {
    using R = DetectorRemote;
    using C = YBrenkDetector;
    using Flag = const std::atomic<bool>&;
    py::class_<R> cls(m, "YBrenkDetector", "YBrenkDetector(host: object, port: int = 80)");
    addCommon(cls);
    cls.def(
        "abort", [](R& self) { request(self, [](C& c, Flag f) { c.abort(f); }); }, "abort(self)");
    cls.def(
        "arm", [](R& self) { request(self, [](C& c, Flag f) { c.arm(f); }); }, "arm(self)");
    cls.def(
        "countTime", [](R& self) { return request(self, [](C& c, Flag f) { return c.countTime(f); }); },
        "countTime(self) -> object");
    cls.def(
        "disarm", [](R& self) { request(self, [](C& c, Flag f) { c.disarm(f); }); }, "disarm(self)");
    cls.def(
        "frameTime", [](R& self) { return request(self, [](C& c, Flag f) { return c.frameTime(f); }); },
        "frameTime(self) -> object");
    cls.def(
        "host", [](R& self) { return textToPy(self.client.host()); }, "host(self) -> object");
    cls.def(
        "initialize", [](R& self) { request(self, [](C& c, Flag f) { c.initialize(f); }); },
        "initialize(self)");
    cls.def(
        "isError", [](R& self) { return request(self, [](C& c, Flag f) { return c.isError(f); }); },
        "isError(self) -> bool");
    cls.def(
        "nImages", [](R& self) { return request(self, [](C& c, Flag f) { return c.nImages(f); }); },
        "nImages(self) -> object");
    cls.def(
        "photonEnergy", [](R& self) { return request(self, [](C& c, Flag f) { return c.photonEnergy(f); }); },
        "photonEnergy(self) -> object");
    cls.def(
        "port", [](R& self) { return self.client.port(); }, "port(self) -> int");
    cls.def(
        "setCountTime",
        [](R& self, double time) { request(self, [time](C& c, Flag f) { c.setCountTime(time, f); }); },
        py::arg("time"), "setCountTime(self, time: float)");
    cls.def(
        "setFrameTime",
        [](R& self, double time) { request(self, [time](C& c, Flag f) { c.setFrameTime(time, f); }); },
        py::arg("time"), "setFrameTime(self, time: float)");
    cls.def(
        "setNImages",
        [](R& self, int nImages) { request(self, [nImages](C& c, Flag f) { c.setNImages(nImages, f); }); },
        py::arg("nImages"), "setNImages(self, nImages: int)");
    cls.def(
        "setPhotonEnergy",
        [](R& self, double energy) {
            request(self, [energy](C& c, Flag f) { c.setPhotonEnergy(energy, f); });
        },
        py::arg("energy"), "setPhotonEnergy(self, energy: float)");
    cls.def(
        "status", [](R& self) { return textToPy(request(self, [](C& c, Flag f) { return c.status(f); })); },
        "status(self) -> object");
    cls.def(
        "trigger", [](R& self) { request(self, [](C& c, Flag f) { c.trigger(f); }); }, "trigger(self)");
    cls.def(
        "version", [](R& self) { return textToPy(request(self, [](C& c, Flag f) { return c.version(f); })); },
        "version(self) -> object");
}

void initMonitorClass(py::module_& m) {
    using R = MonitorRemote;
    using C = YBrenkMonitor;
    using Flag = const std::atomic<bool>&;
    py::class_<R> cls(m, "YBrenkMonitor", "YBrenkMonitor(host: object, port: int = 80)");
    addCommon(cls);
    cls.def(
        "bufferSize", [](R& self) { return request(self, [](C& c, Flag f) { return c.bufferSize(f); }); },
        "bufferSize(self) -> int");
    cls.def(
        "enabled", [](R& self) { return request(self, [](C& c, Flag f) { return c.enabled(f); }); },
        "enabled(self) -> bool");
    cls.def(
        "monitor",
        [](R& self, int timeout) {
            return request(self, [timeout](C& c, Flag f) { return c.monitor(timeout, f); });
        },
        py::arg("timeout") = 0, "monitor(self, timeout: int = 0) -> YImage");
    cls.def(
        "monitorAll",
        [](R& self, int timeout) {
            return monitorTuple(request(self, [timeout](C& c, Flag f) { return c.monitorAll(timeout, f); }));
        },
        py::arg("timeout") = 0, "monitorAll(self, timeout: int = 0) -> object");
    cls.def(
        "next",
        [](R& self, int timeout) {
            return request(self, [timeout](C& c, Flag f) { return c.next(timeout, f); });
        },
        py::arg("timeout") = 0, "next(self, timeout: int = 0) -> YImage");
    cls.def(
        "nextAll",
        [](R& self, int timeout) {
            return monitorTuple(request(self, [timeout](C& c, Flag f) { return c.nextAll(timeout, f); }));
        },
        py::arg("timeout") = 0, "nextAll(self, timeout: int = 0) -> object");
    cls.def(
        "setBufferSize",
        [](R& self, int bufferSize) {
            request(self, [bufferSize](C& c, Flag f) { c.setBufferSize(bufferSize, f); });
        },
        py::arg("bufferSize"), "setBufferSize(self, bufferSize: int)");
    cls.def(
        "setEnabled",
        [](R& self, bool enabled) { request(self, [enabled](C& c, Flag f) { c.setEnabled(enabled, f); }); },
        py::arg("enabled"), "setEnabled(self, enabled: bool)");
    cls.def(
        "version", [](R& self) { return textToPy(request(self, [](C& c, Flag f) { return c.version(f); })); },
        "version(self) -> object");
}

void initFileWriterClass(py::module_& m) {
    using R = FileWriterRemote;
    using C = YBrenkFileWriter;
    using Flag = const std::atomic<bool>&;
    py::class_<R> cls(m, "YBrenkFileWriter", "YBrenkFileWriter(host: object, port: int = 80)");
    addCommon(cls);
    // The full announced length, a 64-bit value (not cut to 32 bits).
    cls.def(
        "download",
        [](R& self, const FileName& fileName, const FileName& targetDir) {
            const std::int64_t length =
                request(self, [&](C& c, Flag f) { return c.download(fileName.value, targetDir.value, f); });
            return py::int_(length);
        },
        py::arg("fileName"), py::arg("targetDir"),
        "download(self, fileName: object, targetDir: object) -> int");
    cls.def(
        "enabled", [](R& self) { return request(self, [](C& c, Flag f) { return c.enabled(f); }); },
        "enabled(self) -> bool");
    cls.def(
        "listFiles",
        [](R& self) {
            const std::vector<std::string> names = request(self, [](C& c, Flag f) { return c.listFiles(f); });
            py::list out(names.size());
            for (std::size_t i = 0; i < names.size(); ++i) out[i] = nameBytes(names[i]);
            return out;
        },
        "listFiles(self) -> object");
    cls.def(
        "remove",
        [](R& self, const FileName& fileName) {
            request(self, [&](C& c, Flag f) { c.remove(fileName.value, f); });
        },
        py::arg("fileName"), "remove(self, fileName: object)");
    cls.def(
        "setEnabled",
        [](R& self, bool enabled) { request(self, [enabled](C& c, Flag f) { c.setEnabled(enabled, f); }); },
        py::arg("enabled"), "setEnabled(self, enabled: bool)");
    cls.def(
        "version", [](R& self) { return textToPy(request(self, [](C& c, Flag f) { return c.version(f); })); },
        "version(self) -> object");
}

}  // namespace

void initDetector(py::module_& m) {
    initDetectorClass(m);
    initMonitorClass(m);
    initFileWriterClass(m);
}

}  // namespace halvren::python
