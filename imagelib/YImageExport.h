#pragma once
// Symbols of libYImage that other deliverables link against. The library is
// built with default visibility; the macro marks what must stay exported.
#define YIMAGE_EXPORT __attribute__((visibility("default")))
