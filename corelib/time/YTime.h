#pragma once
// A stopwatch: the start time in seconds and the time passed since then, as a
// number or as a short text with a unit, the same in every locale.

#include <chrono>
#include <string>

#include <halvren/YNumberText.h>

namespace halvren {

class YTime {
public:
    YTime() noexcept : _start(now()) {}

    void reset() noexcept { _start = now(); }
    // Seconds since construction or the last reset.
    double elapsed() const noexcept { return now() - _start; }
    // The elapsed time in s, ms or us, 6 significant digits: "2.5s", "250ms", "0us".
    std::string asciiTime() const { return asciiTime(elapsed()); }
    static std::string asciiTime(double e) {
        if (e >= 1.0) return text::formatNumber(e) + "s";
        if (e >= 0.001) return text::formatNumber(e * 1000.0) + "ms";
        return text::formatNumber(e * 1000000.0) + "us";
    }

    // The monotonic clock in seconds.
    static double now() noexcept {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    double _start;
};

}  // namespace halvren
