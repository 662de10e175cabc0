// The program's posix_memalign: large blocks advised onto huge pages, small
// ones left as they are, the C library's checks kept, and the definition the
// one that the libraries of the process call; the set-up of large blocks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bin/HugePageBlocks.h"

namespace {

// The flags (VmFlags of /proc/self/smaps) of the mapping holding address.
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return std::string();
}

bool advisedOntoHugePages(const void* address) {
    return mappingFlags(address).find(" hg ") != std::string::npos;
}

const void* firstHugePageIn(const void* block) {
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    return reinterpret_cast<const void*>((reinterpret_cast<std::uintptr_t>(block) + hugePage - 1) &
                                         ~(hugePage - 1));
}

bool kernelHasHugePages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

}  // namespace

TEST(HugePageBlocks, LargeBlocksGoOntoHugePagesAndSmallOnesStayAsTheyAre) {
    if (!ostrel::hugePageBlocksBuilt()) GTEST_SKIP() << "a sanitizer's allocator: no advice";
    if (!kernelHasHugePages()) GTEST_SKIP() << "no transparent huge pages in this kernel";
    // A block below the bound first: a fresh mapping of its own, whole huge
    // pages of it, and no advice.
    struct Case {
        std::size_t bytes, alignment;
        bool advised;
    };
    const Case cases[] = {
        {std::size_t(2) << 20, std::size_t(2) << 20, false},
        {ostrel::HUGE_PAGE_BLOCK_BYTES, 64, true},
        {std::size_t(4150) * 4371 * 4, 4096, true},  // a frame of 18 megapixels
        {std::size_t(6) << 20, std::size_t(2) << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes aligned to " << c.alignment);
        void* block = nullptr;
        ASSERT_EQ(posix_memalign(&block, c.alignment, c.bytes), 0);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u);
        std::memset(block, 0x5a, c.bytes);
        EXPECT_EQ(advisedOntoHugePages(firstHugePageIn(block)), c.advised);
        // An advised block from its first byte on.
        if (c.advised) {
            EXPECT_EQ(firstHugePageIn(block), block);
        }
        // Still the C library's block: realloc and free take it.
        auto* grown = static_cast<unsigned char*>(std::realloc(block, c.bytes + 4096));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(grown[c.bytes - 1], 0x5a);
        std::free(grown);
    }
}

TEST(HugePageBlocks, AlignmentsTheCLibraryRefusesAreRefused) {
    // A sanitizer's allocator reports these requests as errors of their own.
    if (!ostrel::hugePageBlocksBuilt()) GTEST_SKIP() << "a sanitizer's allocator";
    for (const std::size_t alignment : {std::size_t(0), std::size_t(3), std::size_t(4), std::size_t(24)}) {
        void* block = &block;
        errno = 0;
        EXPECT_EQ(posix_memalign(&block, alignment, std::size_t(8) << 20), EINVAL) << alignment;
        EXPECT_EQ(block, &block) << "the pointer is left as it was";
        EXPECT_EQ(errno, 0);
    }
    void* block = nullptr;
    EXPECT_EQ(posix_memalign(&block, 64, ~std::size_t(0) >> 1), ENOMEM);
}

TEST(HugePageBlocks, TheLibrariesOfTheProcessCallTheProgramsDefinition) {
    if (!ostrel::hugePageBlocksBuilt()) GTEST_SKIP() << "a sanitizer's allocator: the C library's is used";
    int (*own)(void**, std::size_t, std::size_t) noexcept = &posix_memalign;
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "posix_memalign"), reinterpret_cast<void*>(own));
}

TEST(HugePageBlocks, AfterTheSetUpBlocksOfTheBoundKeepMappingsOfTheirOwn) {
    if (!ostrel::hugePageBlocksBuilt()) GTEST_SKIP() << "a sanitizer's allocator";
    ostrel::setUpLargeBlocks();
    // Left to itself the C library would now keep blocks up to this size in
    // the heap.
    std::free(std::malloc(std::size_t(24) << 20));
    const std::size_t mapped = mallinfo2().hblks;
    for (const std::size_t bytes : {ostrel::HUGE_PAGE_BLOCK_BYTES, std::size_t(8) << 20}) {
        void* block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks, mapped + 1) << bytes;
        std::free(block);
        EXPECT_EQ(mallinfo2().hblks, mapped) << bytes << ": given back when freed";
    }
}
