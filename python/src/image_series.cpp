// YImageSeries: an in-memory image stack, a numbered file series or an HDF5
// master file, behind one class. Images come out as new YImage objects that
// share their pixels with the source until written to. The library's series
// keeps no lock and even its reading calls move its files and caches along,
// so every call takes the series' own lock, without the interpreter lock.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <halvren/YNeXusTree.h>
#include <yimage/YImage.h>
#include <yimage/YImageSeries.h>
#include "YPyForms_p.h"
#include "YPyThreads_p.h"
#include "yimage_p.h"

namespace halvren::python {

namespace {

using imglib::YImageSeries;

// A series and the lock that lets one call at a time use it.
struct Series {
    template <class... A>
    explicit Series(A&&... a) : series(std::forward<A>(a)...) {}
    YImageSeries series;
    std::mutex busy;
};

const char* const seriesDoc =
    "YImageSeries(listsize: int = 0)\n"
    "YImageSeries(fileName: object)";
const char* const atDoc = "at(self, index: int) -> YImage";
const char* const blockingDoc = "blocking(self) -> bool";
const char* const emptyDoc = "empty(self) -> bool";
const char* const firstDoc = "first(self) -> int";
const char* const frontDoc = "front(self) -> YImage";
const char* const lastDoc = "last(self) -> int";
const char* const neXusDoc = "neXus(self) -> YNeXusTree";
const char* const seriesOpenDoc =
    "open(self, listsize: int = 0)\n"
    "open(self, fileName: object) -> int";
const char* const pathToImageDoc = "pathToImage(self, index: int) -> object";
const char* const popFrontDoc = "popFront(self)";
const char* const pushBackDoc = "pushBack(self, img: YImage)";
const char* const setBlockingDoc = "setBlocking(self, blocking: bool, timeout: int = 0)";
const char* const sizeDoc = "size(self) -> int";
const char* const updateDoc = "update(self)";

// A method without arguments.
void noArguments(const py::args& args, const py::kwargs& kwargs, const char* qualified, const char* doc) {
    if (!forms::bind(args, kwargs, {}, 0)) forms::refuse(qualified, doc);
}

unsigned indexArgument(const py::args& args, const py::kwargs& kwargs, const char* qualified,
                       const char* doc) {
    if (auto a = forms::bind(args, kwargs, {"index"}, 1))
        if (auto index = forms::index((*a)[0])) return *index;
    forms::refuse(qualified, doc);
}

// Runs f with the interpreter lock released; its result is converted after.
template <class F>
auto released(F&& f) {
    py::gil_scoped_release release;
    return f();
}

// Runs f on the series with its lock held and the interpreter lock released.
template <class F>
auto locked(Series& self, F&& f) {
    return withoutInterpreter(self.busy, [&] { return f(self.series); });
}

// The images of a series in the order of their numbers, from the first to the
// last. At the end the series is updated once, as update() does: images that
// appeared meanwhile (a growing file series or HDF5 file) come out next.
struct SeriesIterator {
    py::object owner;  // keeps the series alive
    Series* series;
    std::optional<long long> next;  // unset before the first image
    bool done = false;
};

// The image of number `next`, or nothing at the end of the series.
std::optional<YImage> nextImage(Series& self, std::optional<long long>& next) {
    return locked(self, [&](YImageSeries& s) -> std::optional<YImage> {
        if (!next) next = s.first();
        const auto within = [&] { return !s.empty() && *next <= static_cast<long long>(s.last()); };
        if (!within()) {
            s.update();
            if (!within()) return std::nullopt;
        }
        return s.at(static_cast<unsigned>(*next));
    });
}

std::unique_ptr<Series> constructSeries(const py::args& args, const py::kwargs& kwargs) {
    // 1. YImageSeries(listsize: int = 0)
    if (auto a = forms::bind(args, kwargs, {"listsize"}, 0)) {
        const std::optional<int> listsize = (*a)[0] ? forms::integer((*a)[0]) : 0;
        if (listsize) {
            const unsigned n = static_cast<unsigned>(*listsize);
            return released([n] { return std::make_unique<Series>(n); });
        }
    }
    // 2. YImageSeries(fileName: object)
    if (auto a = forms::bind(args, kwargs, {"fileName"}, 1)) {
        if (auto fileName = forms::text((*a)[0]))
            return released([&] { return std::make_unique<Series>(*fileName); });
    }
    forms::refuse("YImageSeries.YImageSeries", seriesDoc);
}

py::object open(Series& self, const py::args& args, const py::kwargs& kwargs) {
    // 1. open(self, listsize: int = 0)
    if (auto a = forms::bind(args, kwargs, {"listsize"}, 0)) {
        const std::optional<int> listsize = (*a)[0] ? forms::integer((*a)[0]) : 0;
        if (listsize) {
            locked(self, [&](YImageSeries& s) { s.open(*listsize); });
            return py::none();
        }
    }
    // 2. open(self, fileName: object) -> int
    if (auto a = forms::bind(args, kwargs, {"fileName"}, 1)) {
        if (auto fileName = forms::text((*a)[0])) {
            const int index = locked(self, [&](YImageSeries& s) { return s.open(*fileName); });
            return py::int_(index);
        }
    }
    forms::refuse("YImageSeries.open", seriesOpenDoc);
}

}  // namespace

void initImageSeries(py::module_& m) {
    py::class_<Series> cls(m, "YImageSeries", seriesDoc);
    cls.def(py::init(
        [](const py::args& args, const py::kwargs& kwargs) { return constructSeries(args, kwargs); }));

    cls.def(
        "at",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            const unsigned index = indexArgument(args, kwargs, "YImageSeries.at", atDoc);
            return locked(self, [&](YImageSeries& s) { return s.at(index); });
        },
        atDoc);
    cls.def(
        "blocking",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.blocking", blockingDoc);
            return locked(self, [](YImageSeries& s) { return s.blocking(); });
        },
        blockingDoc);
    cls.def(
        "empty",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.empty", emptyDoc);
            return locked(self, [](YImageSeries& s) { return s.empty(); });
        },
        emptyDoc);
    cls.def(
        "first",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.first", firstDoc);
            return locked(self, [](YImageSeries& s) { return s.first(); });
        },
        firstDoc);
    cls.def(
        "front",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.front", frontDoc);
            return locked(self, [](YImageSeries& s) { return s.front(); });
        },
        frontDoc);
    cls.def(
        "last",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.last", lastDoc);
            return locked(self, [](YImageSeries& s) { return s.last(); });
        },
        lastDoc);
    cls.def(
        "neXus",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.neXus", neXusDoc);
            return py::cast(locked(self, [](YImageSeries& s) { return s.neXus(); }));
        },
        neXusDoc);
    cls.def(
        "open",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) { return open(self, args, kwargs); },
        seriesOpenDoc);
    cls.def(
        "pathToImage",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            const unsigned index = indexArgument(args, kwargs, "YImageSeries.pathToImage", pathToImageDoc);
            return textToPy(locked(self, [&](YImageSeries& s) { return s.pathToImage(index); }));
        },
        pathToImageDoc);
    cls.def(
        "popFront",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.popFront", popFrontDoc);
            locked(self, [](YImageSeries& s) { s.popFront(); });
        },
        popFrontDoc);
    cls.def(
        "pushBack",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            const YImage* image = nullptr;
            if (auto a = forms::bind(args, kwargs, {"img"}, 1)) image = imageFromPy((*a)[0]);
            if (!image) forms::refuse("YImageSeries.pushBack", pushBackDoc);
            const Held<YImage> copy(*image);
            locked(self, [&](YImageSeries& s) { s.pushBack(*copy); });
        },
        pushBackDoc);
    cls.def(
        "setBlocking",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            if (auto a = forms::bind(args, kwargs, {"blocking", "timeout"}, 1)) {
                const std::optional<bool> blocking = forms::boolean((*a)[0]);
                const std::optional<int> timeout = (*a)[1] ? forms::integer((*a)[1]) : 0;
                if (blocking && timeout) {
                    locked(self, [&](YImageSeries& s) { s.setBlocking(*blocking, *timeout); });
                    return;
                }
            }
            forms::refuse("YImageSeries.setBlocking", setBlockingDoc);
        },
        setBlockingDoc);
    cls.def(
        "size",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.size", sizeDoc);
            return locked(self, [](YImageSeries& s) { return s.size(); });
        },
        sizeDoc);
    cls.def(
        "update",
        [](Series& self, const py::args& args, const py::kwargs& kwargs) {
            noArguments(args, kwargs, "YImageSeries.update", updateDoc);
            locked(self, [](YImageSeries& s) { s.update(); });
        },
        updateDoc);
    cls.def(
        "__len__", [](Series& self) { return locked(self, [](YImageSeries& s) { return s.size(); }); },
        "__len__(self) -> int");
    py::class_<SeriesIterator>(m, "YImageSeriesIterator",
                               "The images of a series, in the order of their numbers")
        .def(
            "__iter__", [](py::object self) { return self; }, "__iter__(self) -> YImageSeriesIterator")
        .def(
            "__next__",
            [](SeriesIterator& self) {
                std::optional<YImage> image;
                if (!self.done) image = nextImage(*self.series, self.next);
                if (!image) {
                    self.done = true;
                    throw py::stop_iteration();
                }
                ++*self.next;
                return std::move(*image);
            },
            "__next__(self) -> YImage");
    cls.def(
        "__iter__",
        [](py::object self) {
            return SeriesIterator{self, &self.cast<Series&>(), std::nullopt};
        },
        "__iter__(self) -> YImageSeriesIterator");
    // The series as a context manager: leaving the block drops the images and
    // files it holds, as open() with an empty stack does.
    cls.def(
        "__enter__", [](py::object self) { return self; }, "__enter__(self) -> YImageSeries");
    cls.def(
        "__exit__",
        [](Series& self, py::object, py::object, py::object) {
            locked(self, [](YImageSeries& s) { s.open(0); });
            return false;
        },
        py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
        "__exit__(self, exc_type: object, exc_value: object, traceback: object) -> bool");
    // "<YImageSeries 'path', 20 images>" for a file or HDF5 series (the path of
    // its first image or its master file), "<YImageSeries stack, 3 images>".
    cls.def(
        "__repr__",
        [](Series& self) {
            const auto [path, size] = locked(self, [](YImageSeries& s) {
                std::optional<std::string> path;
                try {
                    path = s.pathToImage(static_cast<unsigned>(s.first()));
                } catch (const YException&) {  // a stack has no files
                }
                return std::pair(path, s.size());
            });
            if (!path) return py::str("<YImageSeries stack, {} images>").format(size);
            return py::str("<YImageSeries {!r}, {} images>").format(textToPy(*path), size);
        },
        "__repr__(self) -> str");
    // Indexing: one Python int, not counted from the end.
    cls.def("__getitem__", [](Series& self, const py::object& key) {
        const auto index = forms::index(key);
        if (!index) forms::refuse("YImageSeries.__getitem__", "__getitem__(self, index: int) -> YImage");
        return locked(self, [&](YImageSeries& s) { return s[*index]; });
    });
}

}  // namespace halvren::python
