#pragma once
// Test support for the NeXus tree: exception messages, path lists, and a run
// of an outside program on a text.

#include <functional>
#include <string>
#include <vector>

#include <halvren/YException.h>

namespace nexustest {

template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception> ") + e.what();
    }
    return "<no exception>";
}

// The paths of a listing of node pointers, in order.
template <class List>
std::vector<std::string> pathsOf(const List& list) {
    std::vector<std::string> out;
    for (const auto* node : list) out.push_back(node->path());
    return out;
}

// The paths visited by a walk from first to last.
template <class It>
std::vector<std::string> walk(It first, It last) {
    std::vector<std::string> out;
    for (; first != last; ++first) out.push_back(first->path());
    return out;
}

// Writes text to a temporary file, runs command with the file's path appended,
// and returns its standard output; exitCode receives its exit status.
std::string runOnText(const std::string& command, const std::string& text, int& exitCode);

}  // namespace nexustest
