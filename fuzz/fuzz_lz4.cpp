// Fuzz target: LZ4 chunks (the 12-byte header, then the blocks) through
// YCompression. The output holds what the header announces up to 4 MiB, so
// that larger announcements meet the capacity check.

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
    std::uint32_t capacity = std::min(fuzz::announcedChunkSize(data, size), kMaxOutput);
    std::vector<unsigned char> out(capacity ? capacity : 1);
    try {
        YCompression::lz4Decode(data, static_cast<std::uint32_t>(size), out.data(), capacity);
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
