#include <gtest/gtest.h>

#include <thread>

#include <halvren/YTime.h>

using halvren::YTime;

TEST(YTime, AsciiTimePicksTheUnitAndSixDigits) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {2.5, "2.5s"},          {1.0, "1s"},  {1234.5678, "1234.57s"},        {0.25, "250ms"}, {0.001, "1ms"},
        {0.0009999, "999.9us"}, {0.0, "0us"}, {-4294967.0, "-4.29497e+12us"},
    };
    for (const auto& c : cases) EXPECT_EQ(YTime::asciiTime(c.seconds), c.text) << c.seconds;
}

TEST(YTime, ElapsedStartsAtZeroAndResets) {
    YTime t;
    const double first = t.elapsed();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(t.elapsed(), 0.019);
    t.reset();
    EXPECT_LT(t.elapsed(), 0.019);
}
