/*
 * Implements an exception family rooted in YException, which keeps its message in
 * std::runtime_error and adds a boost::exception part. Derived constructors and assignments go
 * through YException, so the handling of the Boost part is decided there alone. One macro
 * generates the classes that add no state; YTimeoutException is written out because it also
 * carries a number.
 */
#include <halvren/YException.h>

namespace halvren {

// The Boost part always starts empty: nothing of another object's error
// information or throw location is carried over.
YException::YException() noexcept : std::runtime_error(std::string()), boost::exception() {}
YException::YException(const std::string& message) noexcept
    : std::runtime_error(message), boost::exception() {}
YException::YException(const YException& other) noexcept : std::runtime_error(other), boost::exception() {}
// Replaces the message only. The target's Boost part is neither overwritten nor cleared, whereas a
// copy-constructed object starts with an empty one.
YException& YException::operator=(const YException& other) noexcept {
    std::runtime_error::operator=(other);
    return *this;
}
YException::~YException() noexcept = default;
const char* YException::what() const noexcept { return std::runtime_error::what(); }

// Bodies for one class declared with HALVREN_DECLARE_EXCEPTION. Both lists must name the same
// classes: a class declared but not defined here fails to link where it is used.
#define HALVREN_DEFINE_EXCEPTION(Name)                                       \
    Name::Name() noexcept : YException() {}                                  \
    Name::Name(const std::string& message) noexcept : YException(message) {} \
    Name::Name(const Name& other) noexcept : YException(other) {}            \
    Name& Name::operator=(const Name& other) noexcept {                      \
        YException::operator=(other);                                        \
        return *this;                                                        \
    }                                                                        \
    Name::~Name() noexcept = default;                                        \
    const char* Name::what() const noexcept { return std::runtime_error::what(); }

HALVREN_DEFINE_EXCEPTION(YNoFileAccessException)
HALVREN_DEFINE_EXCEPTION(YImageCorruptedException)
HALVREN_DEFINE_EXCEPTION(YUnknownFormatException)
HALVREN_DEFINE_EXCEPTION(YOutOfRangeException)
HALVREN_DEFINE_EXCEPTION(YRuntimeException)
HALVREN_DEFINE_EXCEPTION(YBadParameterException)
HALVREN_DEFINE_EXCEPTION(YNotImplementedException)

YTimeoutException::YTimeoutException(double elapsed) noexcept : YException(), _elapsed(elapsed) {}
YTimeoutException::YTimeoutException(double elapsed, const std::string& message) noexcept
    : YException(message), _elapsed(elapsed) {}
YTimeoutException::YTimeoutException(const YTimeoutException& other) noexcept
    : YException(other), _elapsed(other._elapsed) {}
// The base assignment knows nothing of _elapsed; without its own copy, the new message would stand
// beside the old time.
YTimeoutException& YTimeoutException::operator=(const YTimeoutException& other) noexcept {
    YException::operator=(other);
    _elapsed = other._elapsed;
    return *this;
}
YTimeoutException::~YTimeoutException() noexcept = default;
const char* YTimeoutException::what() const noexcept { return std::runtime_error::what(); }
double YTimeoutException::elapsed() const noexcept { return _elapsed; }

}  // namespace halvren
