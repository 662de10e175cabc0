#pragma once
// Failures of the message queue between two processes.

#include <string>

#include <halvren/YException.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YMessageQueueException : public YException {
public:
    YMessageQueueException() noexcept;
    explicit YMessageQueueException(const std::string& message) noexcept;
    YMessageQueueException(const YMessageQueueException& other) noexcept;
    YMessageQueueException& operator=(const YMessageQueueException& other) noexcept;
    ~YMessageQueueException() noexcept override;
    const char* what() const noexcept override;
};

// The process at the other end of the channel is gone (ended, killed, or
// closed its end) while this one waited for it or meant to send to it.
class YIMAGE_EXPORT YPeerGoneException : public YMessageQueueException {
public:
    explicit YPeerGoneException(const std::string& message) noexcept;
    YPeerGoneException(const YPeerGoneException& other) noexcept;
    YPeerGoneException& operator=(const YPeerGoneException& other) noexcept;
    ~YPeerGoneException() noexcept override;
};

}  // namespace halvren::imglib
