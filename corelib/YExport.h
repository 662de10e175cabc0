#pragma once
// Symbols of libHalvren that other deliverables link against. The library is
// built with default visibility; the macro marks what must stay exported.
#define HALVREN_EXPORT __attribute__((visibility("default")))
