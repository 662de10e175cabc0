#pragma once
// Shared pieces of the fuzz targets. Every target defines
// LLVMFuzzerTestOneInput and lets only YException end an input quietly:
// anything else that escapes (another exception, a crash, a sanitizer
// report) is a finding.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <halvren/YBasicImageData.h>
#include <halvren/YException.h>

namespace halvren::fuzz {

// The input as a byte buffer the readers take.
inline image::YImageData toImageData(const std::uint8_t* data, std::size_t size) {
    image::YImageData bytes(static_cast<std::uint32_t>(size));
    if (size) std::memcpy(bytes.data(), data, size);
    return bytes;
}

// The decoded size a chunk's 12-byte header announces (big-endian, bytes 4
// to 7); 0 for an input too short to hold it.
inline std::uint32_t announcedChunkSize(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    return std::uint32_t(data[4]) << 24 | std::uint32_t(data[5]) << 16 | std::uint32_t(data[6]) << 8 |
           data[7];
}

// An input the library refused: quiet, unless HALVREN_FUZZ_VERBOSE is set
// in the environment (to see what a replayed input ends in).
inline void rejected(const YException& e) {
    static const bool verbose = std::getenv("HALVREN_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "  YException: %s\n", e.what());
}

// A directory of this process, removed when the process ends normally.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvren-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        _path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

inline const std::string& scratchDir() {
    static const ScratchDir dir;
    return dir.path();
}

// Writes the bytes as the file name in the scratch directory, through a
// temporary file renamed over it (a new file each time, so that no handle
// a library kept open sees the next input); returns its path.
inline std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchDir() + "/" + name;
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            std::perror(part.c_str());
            std::abort();
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace halvren::fuzz
