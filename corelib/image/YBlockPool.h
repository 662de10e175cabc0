#pragma once
// The heap's small pool of released frame-sized blocks (YBlockMemory, in
// YBasicImageData.h), for a program that lets go of its frames for a while.

#include <halvren/YExport.h>

namespace halvren::image {

// Frees the released blocks kept for the next unfilled block of their size
// (blocks that images still hold stay theirs), lets every registered holder
// drop what no image uses any more, and gives the C library's free pages back
// to the system.
HALVREN_EXPORT void releaseKeptBlocks() noexcept;

// Registers a cache of frame-sized blocks (for example the library's shared
// masks) whose release releaseKeptBlocks calls first; release must drop only
// what no image holds and must not throw. Registering one twice is harmless.
HALVREN_EXPORT void addKeptBlockHolder(void (*release)() noexcept);

}  // namespace halvren::image
