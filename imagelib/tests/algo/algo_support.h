#pragma once
// What the pixel-algorithm tests share.
#include <halvren/YBasicImage.h>

namespace algotest {

// The empty mask: every pixel counts.
inline const halvren::image::YHeapImage noMask(static_cast<const int*>(nullptr));

}  // namespace algotest
