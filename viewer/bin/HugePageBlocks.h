#pragma once
// Large aligned blocks of the program on transparent huge pages. The OpenGL
// driver takes the storage of a texture (a frame's pixels, its mask) with
// posix_memalign and clears it before the pixels go in: every 4 KiB page of
// such a fresh block costs a page fault, which (on virtual machines above
// all) makes most of the time a large frame takes to show. The program's
// own posix_memalign, which every library of the process calls instead of
// the C library's, starts any block of HUGE_PAGE_BLOCK_BYTES or more on a
// 2 MiB boundary and asks the kernel to back its whole 2 MiB pages (all of
// it but the last part) with huge pages, as libHalvren does for its frame
// blocks. The memory is still the C library's: free() and
// realloc() take it as always. Built without it under a sanitizer, whose
// allocator must see every block.

#include <cstddef>

namespace ostrel {

inline constexpr std::size_t HUGE_PAGE_BLOCK_BYTES = std::size_t(4) << 20;

// The program's first step: blocks of HUGE_PAGE_BLOCK_BYTES or more in
// mappings of their own, always (given back to the system when freed, and
// aligned ones on huge pages). The C library would otherwise raise this
// bound to the largest such block freed, up to 32 MiB, and keep the next
// ones in the heap. A program that measures what the viewer's users get
// starts the same way.
void setUpLargeBlocks() noexcept;

// Whether this build's posix_memalign gives the advice.
bool hugePageBlocksBuilt() noexcept;

}  // namespace ostrel
