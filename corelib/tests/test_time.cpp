/*
 * Checks that a timer counts up in seconds, prints its time in milliseconds and starts again after
 * reset().
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "YTime.h"

TEST(Time, ElapsedAndText) {
    halvren::YTime t;
    EXPECT_GE(t.elapsed(), 0.0);
    EXPECT_LT(t.elapsed(), 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double e = t.elapsed();
    // 0.029 s is 1 ms below the 30 ms slept.
    EXPECT_GE(e, 0.029);
    EXPECT_TRUE(std::regex_match(t.asciiTime(), std::regex("[0-9.]+ms"))) << t.asciiTime();
    t.reset();
    EXPECT_LT(t.elapsed(), e);
}
