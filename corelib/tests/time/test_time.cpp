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
    // After a reset the stopwatch counts from then: never more than the time
    // around the reset and the reading, however long this thread was held.
    const auto before = std::chrono::steady_clock::now();
    t.reset();
    const double afterReset = t.elapsed();
    const double around = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LE(afterReset, around);
}
