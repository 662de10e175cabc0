// YHdf5Writer: an image series written as HDF5 master and data files. The
// writer is a handle: copies (the copy form of the constructor, copy.copy)
// write into the same files, and the files are closed once. The library's
// writer lets one call at a time use its files, from any thread.

#include <memory>

#include <halvren/YCompression.h>
#include <halvren/YNeXusTree.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImage.h>
#include "YPyForms_p.h"
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {

using image::YCompression;
using imglib::YHdf5Writer;

const char* const hdf5WriterDoc =
    "YHdf5Writer()\n"
    "YHdf5Writer(fileName: object, numImagePerFile: int, neXus: YNeXusTree = None, filter: object = None)\n"
    "YHdf5Writer(YHdf5Writer)";
const char* const hdf5CloseDoc = "close(self)";
const char* const flushDoc = "flush(self)";
const char* const hdf5OpenDoc =
    "open(self, fileName: object, numImagePerFile: int, neXus: YNeXusTree = None, filter: object = None)";
const char* const hdf5WriteDoc = "write(self, img: YImage)";

// Filter names are compared exactly: only these lower-case texts count.
YCompression::FILTER filterOf(const std::optional<std::string>& name) {
    if (!name || *name == "none") return YCompression::NONE;
    if (*name == "lz4") return YCompression::LZ4;
    if (*name == "bs2lz4") return YCompression::BS2LZ4;
    if (*name == "bs4lz4") return YCompression::BS4LZ4;
    throw YRuntimeException("Unknown compression filter: " + *name);
}

// The arguments of the opening forms, checked but not yet interpreted.
struct OpenArguments {
    std::string fileName;
    int numImagePerFile;
    const nexus::YNeXusTree* neXus;  // null for none
    std::optional<std::string> filter;
};

std::optional<OpenArguments> openArguments(const py::args& args, const py::kwargs& kwargs) {
    auto a = forms::bind(args, kwargs, {"fileName", "numImagePerFile", "neXus", "filter"}, 2);
    if (!a) return std::nullopt;
    OpenArguments out;
    auto fileName = forms::text((*a)[0]);
    auto count = forms::integer((*a)[1]);
    if (!fileName || !count) return std::nullopt;
    out.fileName = std::move(*fileName);
    out.numImagePerFile = *count;
    const py::object& tree = (*a)[2];
    if (forms::absentOrNone(tree))
        out.neXus = nullptr;
    else if (py::isinstance<nexus::YNeXusTree>(tree))
        out.neXus = &tree.cast<nexus::YNeXusTree&>();
    else
        return std::nullopt;
    const py::object& filter = (*a)[3];
    if (!forms::absentOrNone(filter)) {
        out.filter = forms::text(filter);
        if (!out.filter) return std::nullopt;
    }
    return out;
}

// Maps the filter name (refusing an unknown one before any file is touched),
// hands the writer a copy of the tree (sharing its nodes until either
// changes) and opens it; the writer closes what it had open first.
void openH5Writer(YHdf5Writer& writer, const OpenArguments& a) {
    const YCompression::FILTER filter = filterOf(a.filter);
    nexus::YNeXusTree tree;
    if (a.neXus) tree = *a.neXus;
    writer.open(a.fileName, a.numImagePerFile, tree, filter);
}

YHdf5Writer* hdf5WriterFromPy(const py::object& o) {
    if (!o || !py::isinstance<YHdf5Writer>(o)) return nullptr;
    return &o.cast<YHdf5Writer&>();
}

std::unique_ptr<YHdf5Writer> constructHdf5Writer(const py::args& args, const py::kwargs& kwargs) {
    // 1. YHdf5Writer()
    if (args.size() == 0 && kwargs.size() == 0) return std::make_unique<YHdf5Writer>();
    // 2. YHdf5Writer(fileName, numImagePerFile, neXus = None, filter = None)
    if (auto a = openArguments(args, kwargs)) {
        auto writer = std::make_unique<YHdf5Writer>();
        openH5Writer(*writer, *a);
        return writer;
    }
    // 3. YHdf5Writer(YHdf5Writer): another handle on the same writer
    if (auto a = forms::bind(args, kwargs, {"other"}, 1, false)) {
        if (const YHdf5Writer* other = hdf5WriterFromPy((*a)[0]))
            return std::make_unique<YHdf5Writer>(*other);
    }
    forms::refuse("YHdf5Writer.YHdf5Writer", hdf5WriterDoc);
}

}  // namespace

void initHdf5Writer(py::module_& m) {
    py::class_<YHdf5Writer> cls(m, "YHdf5Writer", hdf5WriterDoc);
    cls.def(py::init(
        [](const py::args& args, const py::kwargs& kwargs) { return constructHdf5Writer(args, kwargs); }));

    cls.def(
        "close",
        [](YHdf5Writer& self, const py::args& args, const py::kwargs& kwargs) {
            if (!forms::bind(args, kwargs, {}, 0)) forms::refuse("YHdf5Writer.close", hdf5CloseDoc);
            py::gil_scoped_release release;
            self.close();
        },
        hdf5CloseDoc);
    cls.def(
        "flush",
        [](YHdf5Writer& self, const py::args& args, const py::kwargs& kwargs) {
            if (!forms::bind(args, kwargs, {}, 0)) forms::refuse("YHdf5Writer.flush", flushDoc);
            py::gil_scoped_release release;
            self.flush();
        },
        flushDoc);
    cls.def(
        "open",
        [](YHdf5Writer& self, const py::args& args, const py::kwargs& kwargs) {
            const auto a = openArguments(args, kwargs);
            if (!a) forms::refuse("YHdf5Writer.open", hdf5OpenDoc);
            openH5Writer(self, *a);
        },
        hdf5OpenDoc);
    cls.def(
        "write",
        [](YHdf5Writer& self, const py::args& args, const py::kwargs& kwargs) {
            const YImage* image = nullptr;
            if (auto a = forms::bind(args, kwargs, {"img"}, 1)) image = imageFromPy((*a)[0]);
            if (!image) forms::refuse("YHdf5Writer.write", hdf5WriteDoc);
            const Held<YImage> copy(*image);
            py::gil_scoped_release release;
            self.write(*copy);
        },
        hdf5WriteDoc);
    // copy.copy gives another handle on the same writer, as the copy form does.
    cls.def("__copy__", [](const YHdf5Writer& self) { return YHdf5Writer(self); });
}

}  // namespace halvren::python
