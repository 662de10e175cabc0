#pragma once
// File-name and header-text helpers shared by the readers, the writers and the
// series: the first date in a header text, and POSIX path normalisation and
// splitting.

#include <boost/optional.hpp>
#include <cstddef>
#include <string>

#include <yimage/YImageExport.h>

namespace halvren::imglib::utils {

// The first date in the text (yyyy-mm-ddT..., yyyy/mm/dd ..., yyyy/Mon/dd ...),
// from its start to the end of its line (at most 1023 characters, one trailing
// carriage return removed); none when the text holds no date.
YIMAGE_EXPORT boost::optional<std::string> findDate(const char* text, std::size_t length);

// Makes the path absolute (relative paths are taken from the current working
// directory) and canonical: repeated "/" collapse, "/./" and "dir/../" are
// removed, a trailing "/" is dropped. A ".." that would climb above the root
// throws YNoFileAccessException "Error: " + path + " is not a valid path".
YIMAGE_EXPORT void normalizePath(std::string& path);

// Normalises path in place and splits it into the directory (the text before
// the last "/", so empty for a file in the root), the base name and the
// extension (the text after the last "." of the file name, without the ".").
YIMAGE_EXPORT void parseFileName(std::string& path, std::string& extension, std::string& base,
                                 std::string& directory);

}  // namespace halvren::imglib::utils
