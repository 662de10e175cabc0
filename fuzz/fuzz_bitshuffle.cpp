// Fuzz target: bitshuffle/LZ4 chunks (the 12-byte header, then the blocks)
// through YCompression with elements of 4 bytes, or of 2 bytes when the
// announced size is no multiple of 4 (no chunk of 4-byte elements). The output holds what the header
// announces up to 4 MiB, so that larger announcements meet the capacity
// check; 2 MiB and more take the threaded path.

#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include "fuzz_support.h"

using namespace halvren;
using image::YCompression;

namespace {
constexpr std::uint32_t kMaxOutput = 4u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t announced = fuzz::announcedChunkSize(data, size);
    std::uint32_t capacity = std::min(announced, kMaxOutput);
    std::vector<unsigned char> out(capacity ? capacity : 1);
    const auto filter = (announced & 2) ? YCompression::BS2LZ4 : YCompression::BS4LZ4;
    try {
        YCompression::decode(filter, data, static_cast<std::uint32_t>(size), out.data(), capacity);
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
