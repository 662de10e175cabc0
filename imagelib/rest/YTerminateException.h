/*
 * Declares an exception that differs from YException by its type alone, so a handler for it must
 * stand before one for the base, which would catch it too.
 */
#pragma once
// An operation that was told to stop.

#include <string>

#include <halvren/YException.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YTerminateException : public YException {
public:
    YTerminateException() noexcept;
    explicit YTerminateException(const std::string& message) noexcept;
    YTerminateException(const YTerminateException& other) noexcept;
    YTerminateException& operator=(const YTerminateException& other) noexcept;
    ~YTerminateException() noexcept override;
    const char* what() const noexcept override;
};

}  // namespace halvren::imglib
