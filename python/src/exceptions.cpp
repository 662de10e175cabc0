// The exception classes of the module and the one translation of library
// exceptions into them. Besides their place in the module's own tree, the
// classes derive from the built-in exception a Python caller expects: file
// access from OSError (a missing file from FileNotFoundError), out of range
// from IndexError, bad parameters, unknown formats and corrupted images from
// ValueError, time-outs from TimeoutError.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <yimage/YHttpException.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {
// Filled once when the module loads, in this order, and kept for the life of
// the process.
enum ExceptionIndex {
    STD_EXCEPTION,
    Y_EXCEPTION,
    Y_RUNTIME,
    Y_NO_FILE_ACCESS,
    Y_IMAGE_CORRUPTED,
    Y_UNKNOWN_FORMAT,
    Y_OUT_OF_RANGE,
    Y_BAD_PARAMETER,
    Y_TIMEOUT,
    Y_HTTP,
    Y_FILE_NOT_FOUND,
    EXCEPTION_COUNT
};
const char* const exceptionNames[EXCEPTION_COUNT] = {"StdException",
                                                     "YException",
                                                     "YRuntimeException",
                                                     "YNoFileAccessException",
                                                     "YImageCorruptedException",
                                                     "YUnknownFormatException",
                                                     "YOutOfRangeException",
                                                     "YBadParameterException",
                                                     "YTimeoutException",
                                                     "YHttpException",
                                                     "YFileNotFoundException"};
PyObject* exceptionClasses[EXCEPTION_COUNT] = {};

// The message as text; bytes that are not UTF-8 (a file name, a reply body)
// are kept as backslash escapes rather than losing the whole message.
void raise(ExceptionIndex index, const char* message) {
    PyObject* text = PyUnicode_DecodeUTF8(message, Py_ssize_t(std::strlen(message)), "backslashreplace");
    if (!text) return;  // the decoding error stands
    PyErr_SetObject(exceptionClasses[index], text);
    Py_DECREF(text);
}

// The built-in class each class also derives from; null for none.
PyObject* builtinBase(int index) {
    switch (index) {
        case Y_NO_FILE_ACCESS:
            return PyExc_OSError;
        case Y_IMAGE_CORRUPTED:
        case Y_UNKNOWN_FORMAT:
        case Y_BAD_PARAMETER:
            return PyExc_ValueError;
        case Y_OUT_OF_RANGE:
            return PyExc_IndexError;
        case Y_TIMEOUT:
            return PyExc_TimeoutError;
        case Y_FILE_NOT_FOUND:
            return PyExc_FileNotFoundError;
        default:
            return nullptr;
    }
}

// The file named by a file-access message and whether it was being written:
// "Error accessing NAME: REASON" and "Not a regular file (KIND): NAME"
// (reading), "No write access to NAME" and "Error writing NAME: REASON".
// Nothing for other messages.
std::optional<std::pair<std::string, bool>> fileOfMessage(const std::string& message) {
    static const std::string reading = "Error accessing ", opening = "No write access to ",
                             writing = "Error writing ", irregular = "Not a regular file (";
    // The name ends at the last ": " (no reason holds one).
    const auto beforeReason = [&](const std::string& start) -> std::optional<std::string> {
        const std::size_t colon = message.rfind(": ");
        if (colon == std::string::npos || colon <= start.size()) return std::nullopt;
        return message.substr(start.size(), colon - start.size());
    };
    if (message.starts_with(irregular)) {
        const std::size_t colon = message.find("): ");
        if (colon != std::string::npos) return std::pair(message.substr(colon + 3), false);
    }
    if (message.starts_with(opening)) return std::pair(message.substr(opening.size()), true);
    for (const bool written : {false, true}) {
        const std::string& start = written ? writing : reading;
        if (!message.starts_with(start)) continue;
        if (const auto name = beforeReason(start)) return std::pair(*name, written);
    }
    return std::nullopt;
}

// The errno of a "Not a regular file (KIND): NAME" message: EISDIR for a
// directory, EINVAL for what else is no regular file (a FIFO, a device, a
// socket); 0 for other messages.
int irregularError(const std::string& message) {
    static const std::string irregular = "Not a regular file (";
    if (!message.starts_with(irregular)) return 0;
    return message.compare(irregular.size(), 13, "a directory):") == 0 ? EISDIR : EINVAL;
}

// The errno whose text ends the message after its last ": " (the system's
// reason the message gives); 0 for none.
int reasonError(const std::string& message) {
    const std::size_t colon = message.rfind(": ");
    if (colon == std::string::npos) return 0;
    const std::string reason = message.substr(colon + 2);
    for (int error = 1; error < 256; ++error)
        if (reason == std::strerror(error)) return error;
    return 0;
}

// Why the file cannot be read or written now, as an errno value; 0 when it
// can (the failure lay elsewhere) or the name is empty. A file to write may
// be missing; then its directory must exist and be writable.
int accessError(const std::string& name, bool writing) {
    if (name.empty()) return 0;
    if (!writing) return ::access(name.c_str(), R_OK) == 0 ? 0 : errno;
    if (::access(name.c_str(), W_OK) == 0) return 0;
    if (errno != ENOENT) return errno;
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// A file-access failure as an OSError with errno and filename where the
// message names the file: a missing file (or directory on its path) as the
// class that is also FileNotFoundError. The errno is that of the reason the
// message gives, else that of what the path names now.
void raiseFileAccess(const char* message) {
    int error = 0;
    PyObject* fileName = nullptr;
    if (const auto file = fileOfMessage(message)) {
        error = irregularError(message);
        if (error == 0) error = reasonError(message);
        if (error == 0) error = accessError(file->first, file->second);
        fileName = PyUnicode_DecodeFSDefaultAndSize(file->first.data(), Py_ssize_t(file->first.size()));
        if (!fileName) PyErr_Clear();
    }
    const ExceptionIndex index = error == ENOENT || error == ENOTDIR ? Y_FILE_NOT_FOUND : Y_NO_FILE_ACCESS;
    PyObject* text = PyUnicode_DecodeUTF8(message, Py_ssize_t(std::strlen(message)), "backslashreplace");
    PyObject* value = text ? PyObject_CallOneArg(exceptionClasses[index], text) : nullptr;
    Py_XDECREF(text);
    if (!value) {
        Py_XDECREF(fileName);
        return;  // the error of the construction stands
    }
    if (error != 0) {
        PyObject* number = PyLong_FromLong(error);
        if (!number || PyObject_SetAttrString(value, "errno", number) < 0) PyErr_Clear();
        Py_XDECREF(number);
        PyObject* reason = PyUnicode_DecodeLocale(std::strerror(error), "surrogateescape");
        if (!reason || PyObject_SetAttrString(value, "strerror", reason) < 0) PyErr_Clear();
        Py_XDECREF(reason);
    }
    if (fileName && PyObject_SetAttrString(value, "filename", fileName) < 0) PyErr_Clear();
    Py_XDECREF(fileName);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
    Py_DECREF(value);
}

// A class attribute that the latest translated exception of its class sets.
void setClassAttribute(ExceptionIndex index, const char* name, py::object value) {
    if (PyObject_SetAttrString(exceptionClasses[index], name, value.ptr()) < 0) PyErr_Clear();
}

void translate(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const py::builtin_exception&) {
        throw;  // pybind11's own errors (TypeError, ...) keep their classes
    } catch (const py::error_already_set&) {
        throw;
    } catch (const YRuntimeException& e) {
        raise(Y_RUNTIME, e.what());
    } catch (const YNoFileAccessException& e) {
        raiseFileAccess(e.what());
    } catch (const YImageCorruptedException& e) {
        raise(Y_IMAGE_CORRUPTED, e.what());
    } catch (const YUnknownFormatException& e) {
        raise(Y_UNKNOWN_FORMAT, e.what());
    } catch (const YOutOfRangeException& e) {
        raise(Y_OUT_OF_RANGE, e.what());
    } catch (const YBadParameterException& e) {
        raise(Y_BAD_PARAMETER, e.what());
    } catch (const YTimeoutException& e) {
        setClassAttribute(Y_TIMEOUT, "elapsed", py::float_(e.elapsed()));
        raise(Y_TIMEOUT, e.what());
    } catch (const imglib::YHttpException& e) {
        setClassAttribute(Y_HTTP, "status", py::int_(e.status()));
        raise(Y_HTTP, e.what());
    } catch (const YException& e) {
        raise(Y_EXCEPTION, e.what());
    } catch (const std::exception& e) {
        raise(STD_EXCEPTION, e.what());
    }
}
}  // namespace

void initExceptions(py::module_& m) {
    for (int i = 0; i < EXCEPTION_COUNT; ++i) {
        PyObject* base = i == STD_EXCEPTION      ? PyExc_Exception
                         : i == Y_EXCEPTION      ? exceptionClasses[STD_EXCEPTION]
                         : i == Y_FILE_NOT_FOUND ? exceptionClasses[Y_NO_FILE_ACCESS]
                                                 : exceptionClasses[Y_EXCEPTION];
        // The module's own base comes first, so that its classes keep their
        // order in the method resolution.
        py::object bases = py::reinterpret_borrow<py::object>(base);
        if (PyObject* builtin = builtinBase(i)) bases = py::make_tuple(py::handle(base), py::handle(builtin));
        // An OSError with errno and filename shows them instead of its
        // message; these classes show the library's message, as all others.
        py::dict members;
        if (PyObject* builtin = builtinBase(i); builtin && PyObject_IsSubclass(builtin, PyExc_OSError) == 1)
            members["__str__"] = py::handle(PyExc_BaseException).attr("__str__");
        const std::string qualified = std::string("yimage.") + exceptionNames[i];
        PyObject* cls = PyErr_NewException(qualified.c_str(), bases.ptr(), members.ptr());
        if (!cls) throw py::error_already_set();
        exceptionClasses[i] = cls;  // one reference kept for the translator
        m.attr(exceptionNames[i]) = py::reinterpret_borrow<py::object>(cls);
    }
    py::register_local_exception_translator(&translate);
}

}  // namespace halvren::python
