#pragma once
// Path rules of the NeXus tree, shared by every allocator form.

#include <cstdint>
#include <string>
#include <string_view>

namespace halvren::nexus::detail {

// name resolved against base: absolute when it starts with "/", else joined
// to base with "/"; runs of "/" collapse and a trailing "/" is dropped
// (except for "/" itself). An empty name throws YRuntimeException.
std::string concatenatePath(std::string_view base, std::string_view name);

// The path of a child named name below parent; a name that is empty or holds
// "/" throws YRuntimeException "Invalid child name".
std::string strictChildPath(std::string_view parent, std::string_view name);

// 0 unless candidate lies below node; 1 for a direct child, 2 for a
// grandchild, and so on.
std::int32_t isChildOf(std::string_view candidate, std::string_view node) noexcept;

// The parent path of an absolute path other than "/".
std::string_view parentPath(std::string_view path) noexcept;

}  // namespace halvren::nexus::detail
