/*
 * Declares a common base that is both a std::runtime_error and a boost::exception, and the classes
 * derived directly from it. A handler can catch one kind of failure, the whole family through
 * YException, or treat them as standard exceptions. YTimeoutException alone adds data, the time it
 * was constructed with.
 */
#pragma once
// The error family of libHalvren and libYImage. Every failure crosses library
// boundaries as one of these classes; their type identity lives in libHalvren.

#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

#include <halvren/YExport.h>

namespace halvren {

class HALVREN_EXPORT YException : public std::runtime_error, public boost::exception {
public:
    YException() noexcept;
    explicit YException(const std::string& message) noexcept;
    YException(const YException& other) noexcept;
    YException& operator=(const YException& other) noexcept;
    // The first virtual function not defined in the class body: the source file that defines it is
    // where the vtable and type info are emitted, instead of in every user of the header.
    ~YException() noexcept override;
    const char* what() const noexcept override;
};

// Declares a class that differs from YException in type alone, so handlers tell failures apart by
// class and not by message text.
#define HALVREN_DECLARE_EXCEPTION(Name)                     \
    class HALVREN_EXPORT Name : public YException {         \
    public:                                                 \
        Name() noexcept;                                    \
        explicit Name(const std::string& message) noexcept; \
        Name(const Name& other) noexcept;                   \
        Name& operator=(const Name& other) noexcept;        \
        ~Name() noexcept override;                          \
        const char* what() const noexcept override;         \
    };

HALVREN_DECLARE_EXCEPTION(YNoFileAccessException)
HALVREN_DECLARE_EXCEPTION(YImageCorruptedException)
HALVREN_DECLARE_EXCEPTION(YUnknownFormatException)
HALVREN_DECLARE_EXCEPTION(YOutOfRangeException)
HALVREN_DECLARE_EXCEPTION(YRuntimeException)
HALVREN_DECLARE_EXCEPTION(YBadParameterException)
HALVREN_DECLARE_EXCEPTION(YNotImplementedException)

// An operation that ran out of time; carries the elapsed time in seconds.
class HALVREN_EXPORT YTimeoutException : public YException {
public:
    // Leaves the message empty, so what() returns an empty string and only elapsed() tells
    // anything.
    explicit YTimeoutException(double elapsed) noexcept;
    YTimeoutException(double elapsed, const std::string& message) noexcept;
    YTimeoutException(const YTimeoutException& other) noexcept;
    YTimeoutException& operator=(const YTimeoutException& other) noexcept;
    ~YTimeoutException() noexcept override;
    const char* what() const noexcept override;
    double elapsed() const noexcept;

private:
    double _elapsed;
};

}  // namespace halvren
