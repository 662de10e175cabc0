#pragma once
// The heap's small pool of released frame-sized blocks (YBlockMemory, in
// YBasicImageData.h), for a program that lets go of its frames for a while.

#include <halvren/YExport.h>

namespace halvren::image {

// Frees the released blocks kept for the next unfilled block of their size
// (blocks that images still hold stay theirs) and gives the C library's free
// pages back to the system.
HALVREN_EXPORT void releaseKeptBlocks() noexcept;

}  // namespace halvren::image
