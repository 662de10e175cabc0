/*
 * Joins, compares and shortens slash-separated paths as plain text; the depth and parent functions
 * rely on paths without doubled slashes or a trailing one, except the root itself.
 */
#include <halvren/YException.h>
#include "YNeXusPath_p.h"

namespace halvren::nexus::detail {

std::string concatenatePath(std::string_view base, std::string_view name) {
    if (name.empty()) throw YRuntimeException("Empty path to child");
    std::string out;
    out.reserve(base.size() + name.size() + 1);
    // Skips a slash that follows one already written, even across parts: base "/a/" with name
    // "b//c/" gives "/a/b/c/" before the trim below.
    auto append = [&out](std::string_view part) {
        for (char c : part)
            if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
    };
    if (name.front() != '/') {
        append(base);
        append("/");
    }
    append(name);
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string strictChildPath(std::string_view parent, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        throw YRuntimeException("Invalid child name");
    std::string out;
    out.reserve(parent.size() + name.size() + 1);
    out.append(parent);
    if (parent != "/") out.push_back('/');
    out.append(name);
    return out;
}

std::int32_t isChildOf(std::string_view candidate, std::string_view node) noexcept {
    if (candidate.size() <= node.size() || candidate.substr(0, node.size()) != node) return 0;
    std::size_t from = node.size();
    if (node != "/") {
        // Without this test "/ab" would count as below "/a".
        if (candidate[from] != '/') return 0;
        ++from;
    }
    std::int32_t depth = 1;
    // One plus the slashes left: "/a/b/c" below "/a" gives 2.
    for (std::size_t i = from; i < candidate.size(); ++i) depth += candidate[i] == '/';
    return depth;
}

// The root is its own parent, so a climb must stop at "/"; other results view into the storage of
// path.
std::string_view parentPath(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string_view::npos) return "/";
    return path.substr(0, slash);
}

}  // namespace halvren::nexus::detail
