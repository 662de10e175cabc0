// YImageWriter: one image to one CBF or TIFF file. The wrapper's own part is
// the table between format names and the writer's formats. Setters keep the
// interpreter lock; write lets it go and works on copies of writer and image.

#include <memory>

#include <yimage/YImage.h>
#include <yimage/YImageWriter.h>
#include "YPyForms_p.h"
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {

using imglib::YImageWriter;

const char* const imageWriterDoc =
    "YImageWriter(fileName: object, format: object = None)\n"
    "YImageWriter(YImageWriter)";
const char* const fileNameDoc = "fileName(self) -> object";
const char* const formatDoc = "format(self) -> object";
const char* const setFileNameDoc = "setFileName(self, fileName: object)";
const char* const setFormatDoc = "setFormat(self, format: object)";
const char* const imageWriteDoc =
    "write(self, image: YImage)\n"
    "write(image: YImage, fileName: object, format: object = None)";

// Format names are compared exactly: only these lower-case texts count.
YImageWriter::Format formatOf(const std::string& name) {
    if (name == "cbf") return YImageWriter::CBF;
    if (name == "tif" || name == "tiff") return YImageWriter::TIF;
    throw YRuntimeException("Invalid format string: " + name);
}

const char* formatName(YImageWriter::Format format) {
    switch (format) {
        case YImageWriter::NONE:
            return "none";
        case YImageWriter::CBF:
            return "cbf";
        default:
            return "tif";
    }
}

// A "format: object = None" parameter: left out or None gives NONE, a text
// goes through the table; anything else does not fit the form.
std::optional<std::optional<std::string>> optionalFormat(const py::object& o) {
    if (forms::absentOrNone(o)) return std::optional<std::string>();
    if (auto name = forms::text(o)) return std::optional<std::string>(*name);
    return std::nullopt;
}

YImageWriter* imageWriterFromPy(const py::object& o) {
    if (!o || !py::isinstance<YImageWriter>(o)) return nullptr;
    return &o.cast<YImageWriter&>();
}

std::unique_ptr<YImageWriter> constructImageWriter(const py::args& args, const py::kwargs& kwargs) {
    // 1. YImageWriter(fileName: object, format: object = None)
    if (auto a = forms::bind(args, kwargs, {"fileName", "format"}, 1)) {
        auto fileName = forms::text((*a)[0]);
        auto name = optionalFormat((*a)[1]);
        if (fileName && name) {
            const YImageWriter::Format format = *name ? formatOf(**name) : YImageWriter::NONE;
            py::gil_scoped_release release;
            return std::make_unique<YImageWriter>(*fileName, format);
        }
    }
    // 2. YImageWriter(YImageWriter)
    if (auto a = forms::bind(args, kwargs, {"other"}, 1, false)) {
        if (const YImageWriter* other = imageWriterFromPy((*a)[0]))
            return std::make_unique<YImageWriter>(*other);
    }
    forms::refuse("YImageWriter.YImageWriter", imageWriterDoc);
}

// Reached as a method of a writer (the first argument is the writer) or
// through the class (the first argument is the image).
void write(const py::args& args, const py::kwargs& kwargs) {
    // 1. write(self, image: YImage)
    if (args.size() > 0) {
        if (const YImageWriter* self = imageWriterFromPy(args[0])) {
            const py::args rest =
                py::reinterpret_steal<py::args>(PyTuple_GetSlice(args.ptr(), 1, args.size()));
            if (!rest) throw py::error_already_set();
            if (auto a = forms::bind(rest, kwargs, {"image"}, 1)) {
                if (const YImage* image = imageFromPy((*a)[0])) {
                    // The file name and format as they are now: another
                    // thread may set them while this one writes.
                    const YImageWriter writer(*self);
                    const Held<YImage> copy(*image);
                    py::gil_scoped_release release;
                    writer.write(*copy);
                    return;
                }
            }
        }
    }
    // 2. write(image: YImage, fileName: object, format: object = None)
    if (auto a = forms::bind(args, kwargs, {"image", "fileName", "format"}, 2)) {
        const YImage* image = imageFromPy((*a)[0]);
        auto fileName = forms::text((*a)[1]);
        auto name = optionalFormat((*a)[2]);
        if (image && fileName && name) {
            const YImageWriter::Format format = *name ? formatOf(**name) : YImageWriter::NONE;
            YImageWriter::write(*image, *fileName, format);
            return;
        }
    }
    forms::refuse("YImageWriter.write", imageWriteDoc);
}

}  // namespace

void initImageWriter(py::module_& m) {
    py::class_<YImageWriter> cls(m, "YImageWriter", imageWriterDoc);
    cls.def(py::init(
        [](const py::args& args, const py::kwargs& kwargs) { return constructImageWriter(args, kwargs); }));

    cls.def(
        "fileName",
        [](const YImageWriter& self, const py::args& args, const py::kwargs& kwargs) {
            if (!forms::bind(args, kwargs, {}, 0)) forms::refuse("YImageWriter.fileName", fileNameDoc);
            return textToPy(self.fileName());
        },
        fileNameDoc);
    cls.def(
        "format",
        [](const YImageWriter& self, const py::args& args, const py::kwargs& kwargs) {
            if (!forms::bind(args, kwargs, {}, 0)) forms::refuse("YImageWriter.format", formatDoc);
            return textToPy(formatName(self.format()));
        },
        formatDoc);
    cls.def(
        "setFileName",
        [](YImageWriter& self, const py::args& args, const py::kwargs& kwargs) {
            if (auto a = forms::bind(args, kwargs, {"fileName"}, 1)) {
                if (auto fileName = forms::text((*a)[0])) {
                    self.setFileName(*fileName);
                    return;
                }
            }
            forms::refuse("YImageWriter.setFileName", setFileNameDoc);
        },
        setFileNameDoc);
    cls.def(
        "setFormat",
        [](YImageWriter& self, const py::args& args, const py::kwargs& kwargs) {
            if (auto a = forms::bind(args, kwargs, {"format"}, 1)) {
                if (auto name = forms::text((*a)[0])) {
                    self.setFormat(formatOf(*name));
                    return;
                }
            }
            forms::refuse("YImageWriter.setFormat", setFormatDoc);
        },
        setFormatDoc);
    // One function for both forms, so that the class-level call reaches it too.
    cls.def(
        "write", [](const py::args& args, const py::kwargs& kwargs) { write(args, kwargs); }, imageWriteDoc);
}

}  // namespace halvren::python
