/*
 * Two nested exception types that add no data: construction, assignment and what() pass up to
 * YException, and a handler for YMessageQueueException also catches YPeerGoneException.
 */
#include <yimage/YMessageQueueException.h>

namespace halvren::imglib {

YMessageQueueException::YMessageQueueException() noexcept : YException() {}
// Because of noexcept, an exception escaping the base constructor ends the program through
// std::terminate.
YMessageQueueException::YMessageQueueException(const std::string& message) noexcept : YException(message) {}
YMessageQueueException::YMessageQueueException(const YMessageQueueException& other) noexcept
    : YException(other) {}
YMessageQueueException& YMessageQueueException::operator=(const YMessageQueueException& other) noexcept {
    YException::operator=(other);
    return *this;
}
YMessageQueueException::~YMessageQueueException() noexcept = default;
const char* YMessageQueueException::what() const noexcept { return YException::what(); }

YPeerGoneException::YPeerGoneException(const std::string& message) noexcept
    : YMessageQueueException(message) {}
YPeerGoneException::YPeerGoneException(const YPeerGoneException& other) noexcept
    : YMessageQueueException(other) {}
YPeerGoneException& YPeerGoneException::operator=(const YPeerGoneException& other) noexcept {
    // Runs the chain of assignments up to YException; without this call the target would keep its
    // old base state.
    YMessageQueueException::operator=(other);
    return *this;
}
YPeerGoneException::~YPeerGoneException() noexcept = default;

}  // namespace halvren::imglib
