// YNeXusTree: the heap NeXus tree. A tree object owns its tree (made by the
// constructor or handed over by a series) or views one held by image
// metadata; copies share the nodes until one of them is changed through
// root, at or newPath.

#include "nexus_p.h"

namespace halvren::python {

namespace {
using Tree = nexus::YNeXusTree;

const char* const treeDoc =
    "YNeXusTree()\n"
    "YNeXusTree(other: YNeXusTree)";
const char* const newPathDoc = "newPath(self, path: object, type: YNeXusType) -> object";

Tree constructTree(const py::args& args, const py::kwargs& kwargs) {
    if (args.size() == 0 && kwargs.size() == 0) return Tree();
    py::handle other;
    if (args.size() == 1 && kwargs.size() == 0)
        other = args[0];
    else if (args.size() == 0 && kwargs.size() == 1 && kwargs.contains("other"))
        other = kwargs["other"];
    if (other && !other.is_none() && py::isinstance<Tree>(other)) return Tree(other.cast<const Tree&>());
    argumentError(treeDoc);
}

// A member of YNeXusType or a plain integer.
nexus::YNeXusType typeArgument(py::handle type) {
    if (py::isinstance<nexus::YNeXusType>(type)) return type.cast<nexus::YNeXusType>();
    const Number n = classifyNumber(type);
    if (n.kind != Number::INTEGER) argumentError(newPathDoc);
    return static_cast<nexus::YNeXusType>(n.i);
}

// True when the path names an element below the root: it holds something
// besides slashes.
bool namesAnElement(const std::string& path) { return path.find_first_not_of('/') != std::string::npos; }
}  // namespace

void initNeXus(py::module_& m) {
    initNeXusNodes(m);
    initNeXusValues(m);

    py::class_<Tree> cls(m, "YNeXusTree", py::dynamic_attr(), treeDoc);
    cls.def(
        py::init([](const py::args& args, const py::kwargs& kwargs) { return constructTree(args, kwargs); }));
    cls.def(
           "root", [](Tree& tree) { return wrapNodeAs<GroupRef>(tree.root(), selfOf(tree)); },
           "root(self) -> object")
        .def(
            "at", [](Tree& tree, const Text& path) { return wrapNode(tree.at(path.value), selfOf(tree)); },
            py::arg("path"), "at(self, path: object) -> object")
        .def(
            "newPath",
            [](Tree& tree, const Text& path, py::object type) {
                const nexus::YNeXusType kind = typeArgument(type);
                if (!path.value.empty() && !namesAnElement(path.value))
                    throw YRuntimeException("YNeXusTree::newPath(): the path " + path.value +
                                            " names no element below the root");
                return wrapNode(tree.newPath(path.value, kind), selfOf(tree));
            },
            py::arg("path"), py::arg("type"), newPathDoc)
        .def(
            "contains",
            [](const Tree& tree, const NodeRef* node) {
                // A freed node belongs to no tree, whatever now lives at its address.
                const NeXusNode* live = node ? node->live() : nullptr;
                return live != nullptr && tree.contains(live);
            },
            py::arg("node"), "contains(self, node: YNeXusNode) -> bool")
        .def(
            "toXml", [](const Tree& tree) { return textToPy(tree.toXml()); }, "toXml(self) -> object")
        .def(
            "fromXml", [](Tree& tree, const Text& xmlString) { tree.fromXml(xmlString.value); },
            py::arg("xmlString"), "fromXml(self, xmlString: object)");
}

}  // namespace halvren::python
