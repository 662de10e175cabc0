#pragma once
// Objects shared between Python threads. The module's rule (also in its
// docstring): a call that changes an object keeps the interpreter lock, and a
// call that lets the lock go works only on what it owns: private copies, made
// while the lock is still held, of the objects it reads. Images and NeXus trees
// share their storage copy-on-write, so such a copy costs a reference count;
// a thread that changes the original meanwhile writes into storage of its own
// and the copy keeps the bytes it was made with (see ownNodes for the one
// way around that rule). An object whose calls must
// run without the lock and change it (an image series reads files) carries a
// mutex of its own, taken only after the interpreter lock is let go, so that
// no thread ever waits for one lock while it holds the other.

#include <mutex>
#include <optional>
#include <utility>

#include <halvren/YNeXusNode.h>
#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

// The node objects of the module change NeXus nodes in place, not through
// their tree, so a copy of an image whose tree shares those nodes would see
// the change while another thread reads it. While any node object is out,
// the copy takes nodes of its own (the tree's first change does that).
inline void ownNodes(YImage& image) {
    if (nexus::detail::neXusLivenessFlags.load(std::memory_order_acquire) != 0)
        static_cast<void>(image.optionalData().neXus().root());
}
template <class T>
void ownNodes(T&) {}

// A copy of an argument that may be null, made while the interpreter lock is
// held, for a call that runs without it.
template <class T>
class Held {
public:
    explicit Held(const T* source) {
        if (source) ownNodes(_copy.emplace(*source));
    }
    explicit Held(const T& source) : _copy(std::in_place, source) { ownNodes(*_copy); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    const T* get() const { return _copy ? &*_copy : nullptr; }
    const T& operator*() const { return *_copy; }
    const T* operator->() const { return &*_copy; }

private:
    std::optional<T> _copy;
};

// Runs f without the interpreter lock and with mutex held; f's result is
// converted to Python after both are back to where they were.
template <class F>
auto withoutInterpreter(std::mutex& mutex, F&& f) {
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> lock(mutex);
    return std::forward<F>(f)();
}

}  // namespace halvren::python
