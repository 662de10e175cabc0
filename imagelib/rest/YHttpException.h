#pragma once
// A detector reply whose status lies outside 200 to 299: the status and the
// reply body as the message.

#include <string>

#include <halvren/YException.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YHttpException : public YException {
public:
    YHttpException(int status, const std::string& message) noexcept;
    YHttpException(const YHttpException& other) noexcept;
    YHttpException& operator=(const YHttpException& other) noexcept;
    ~YHttpException() noexcept override;
    const char* what() const noexcept override;
    int status() const noexcept;

private:
    int _status;
};

}  // namespace halvren::imglib
