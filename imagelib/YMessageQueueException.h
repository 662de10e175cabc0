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

}  // namespace halvren::imglib
