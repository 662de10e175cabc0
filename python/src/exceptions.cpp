// The exception classes of the module and the one translation of library
// exceptions into them.

#include <cstring>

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
                                                     "YHttpException"};
PyObject* exceptionClasses[EXCEPTION_COUNT] = {};

// The message as text; bytes that are not UTF-8 (a file name, a reply body)
// are kept as backslash escapes rather than losing the whole message.
void raise(ExceptionIndex index, const char* message) {
    PyObject* text = PyUnicode_DecodeUTF8(message, Py_ssize_t(std::strlen(message)), "backslashreplace");
    if (!text) return;  // the decoding error stands
    PyErr_SetObject(exceptionClasses[index], text);
    Py_DECREF(text);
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
        raise(Y_NO_FILE_ACCESS, e.what());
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
        PyObject* base = i == STD_EXCEPTION ? PyExc_Exception
                         : i == Y_EXCEPTION ? exceptionClasses[STD_EXCEPTION]
                                            : exceptionClasses[Y_EXCEPTION];
        const std::string qualified = std::string("yimage.") + exceptionNames[i];
        PyObject* cls = PyErr_NewException(qualified.c_str(), base, nullptr);
        if (!cls) throw py::error_already_set();
        exceptionClasses[i] = cls;  // one reference kept for the translator
        m.attr(exceptionNames[i]) = py::reinterpret_borrow<py::object>(cls);
    }
    py::register_local_exception_translator(&translate);
}

}  // namespace halvren::python
