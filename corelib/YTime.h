#pragma once
// A small stopwatch: a start time in seconds and the time passed since then.

#include <chrono>
#include <locale>
#include <sstream>
#include <string>

namespace halvren {

class YTime {
public:
    YTime() noexcept : _start(now()) {}
    void reset() noexcept { _start = now(); }
    // Seconds since construction or the last reset.
    double elapsed() const noexcept { return now() - _start; }
    // The elapsed time with a unit: "2.5s", "250ms", "0us" (6 significant digits).
    std::string asciiTime() const {
        const double e = elapsed();
        std::ostringstream text;
        text.imbue(std::locale::classic());
        if (e >= 1.0) text << e << "s";
        else if (e >= 0.001) text << e * 1000.0 << "ms";
        else text << e * 1000000.0 << "us";
        return text.str();
    }
    // The tick counter in seconds: whole milliseconds of a monotonic clock,
    // 64 bits wide so that it never wraps while a timer runs.
    static double now() noexcept {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<double>(ms.count()) * 0.001;
    }

private:
    double _start;
};

}  // namespace halvren
