#pragma once
// Helpers the image tests share.
#include <functional>
#include <memory>
#include <string>

namespace imagetest {

// The allocator of the heap images the tests make.
inline const std::allocator<char> heap;

// The text of the E that f throws, or "<no exception>".
template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace imagetest
