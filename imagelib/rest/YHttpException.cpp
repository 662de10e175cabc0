/*
 * Pairs an HTTP status with the message that YException holds. Copying and assignment carry both
 * parts, while what() gives the base's text alone, so a handler has to ask status() for the code.
 */
#include <yimage/YHttpException.h>

namespace halvren::imglib {

YHttpException::YHttpException(int status, const std::string& message) noexcept
    : YException(message), _status(status) {}
YHttpException::YHttpException(const YHttpException& other) noexcept
    : YException(other), _status(other._status) {}
YHttpException& YHttpException::operator=(const YHttpException& other) noexcept {
    YException::operator=(other);
    _status = other._status;
    return *this;
}
YHttpException::~YHttpException() noexcept = default;
const char* YHttpException::what() const noexcept { return YException::what(); }
int YHttpException::status() const noexcept { return _status; }

}  // namespace halvren::imglib
