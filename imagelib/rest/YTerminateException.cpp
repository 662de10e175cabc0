/*
 * Passes construction, copying, assignment and the text of what() straight to YException. The type
 * holds no data of its own, so assignment has just the base part to copy before it returns.
 */
#include <yimage/YTerminateException.h>

namespace halvren::imglib {

YTerminateException::YTerminateException() noexcept : YException() {}
YTerminateException::YTerminateException(const std::string& message) noexcept : YException(message) {}
YTerminateException::YTerminateException(const YTerminateException& other) noexcept : YException(other) {}
YTerminateException& YTerminateException::operator=(const YTerminateException& other) noexcept {
    YException::operator=(other);
    return *this;
}
YTerminateException::~YTerminateException() noexcept = default;
const char* YTerminateException::what() const noexcept { return YException::what(); }

}  // namespace halvren::imglib
