#pragma once
// The viewer's name for the library's random generator (same seeding and
// output).

#include <yimage/YMersenneTwister.h>

using MersenneTwister = halvren::imglib::YMersenneTwister;
