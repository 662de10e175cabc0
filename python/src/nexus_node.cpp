// YNeXusNode and YNeXusGroup, and the one way nodes are handed to Python: each
// node has at most one live object, found through a table of the objects
// alive now, keyed by the node's address and confirmed by the node's liveness
// flag (a freed node's address may come back for a new node).

#include <unordered_map>
#include <utility>

#include "nexus_p.h"

namespace halvren::python {

namespace {
// One row of the table that keeps a node and its Python object one to one. wrapNodeAs writes and
// reads rows, selfOf goes back from a ref to its object through them, and the destructor of
// NodeRef removes them. The row owns nothing, so it must not outlast the object it names.
struct LiveObject {
    PyObject* object;  // borrowed: the entry goes when the object goes
    // The NodeRef inside that object. Its address tells whose row this is, and its token tells
    // whether the row still speaks of the node now at the key's address.
    const NodeRef* ref;
};
// Only touched with the interpreter lock held. Kept for the life of the
// process: objects may be released after the module's statics are gone.
std::unordered_map<const NeXusNode*, LiveObject>& liveObjects() {
    static auto* objects = new std::unordered_map<const NeXusNode*, LiveObject>();
    return *objects;
}

const char* const noParent = "YNeXusNode: No parent of top level element";
}  // namespace

NodeRef::NodeRef(NeXusNode& node, std::shared_ptr<const std::atomic<bool>> alive)
    : _node(&node), _alive(std::move(alive)), _path(node.path()) {}

// Removes the row only if it is this ref's own. Say node A is freed, node B gets its address and
// is wrapped: the row now names B's object, and when A's object dies later, the row must stay.
NodeRef::~NodeRef() {
    // A moved-from ref still has the old _node value but has lost its flag; it has no row to
    // remove.
    if (!_alive) return;  // moved from
    auto& objects = liveObjects();
    auto it = objects.find(_node);
    if (it != objects.end() && it->second.ref == this) objects.erase(it);
}

// Reads only the flag, never the node, so it may be called on a freed one. The result is good only
// until something frees the node, since nothing here holds it.
NeXusNode* NodeRef::live() const noexcept {
    return _alive && _alive->load(std::memory_order_acquire) ? _node : nullptr;
}

// The message uses the path saved by the constructor, because a freed node can't be asked for its
// own.
NeXusNode& NodeRef::node() const {
    if (NeXusNode* n = live()) return *n;
    throw YRuntimeException(
        "YNeXusNode: the node " + _path +
        " no longer exists (it was erased or replaced, or its tree was refilled or freed)");
}

// Looks the node up by address and takes the object found only if its token is the same flag;
// otherwise makes a new object and registers it. The caller must pick the Ref that fits the node's
// kind: neither the static casts in the Ref classes nor this lookup check it.
template <class Ref>
py::object wrapNodeAs(NeXusNode& node, py::handle keeper) {
    auto token = node.livenessToken();
    auto& objects = liveObjects();
    auto it = objects.find(&node);
    py::object object;
    // An old ref still owns its flag, so that flag's address can't be reused while the row exists;
    // equal tokens therefore mean the very same flag.
    if (it != objects.end() && it->second.ref->token() == token) {
        object = py::reinterpret_borrow<py::object>(it->second.object);
    } else {
        object = py::cast(Ref(node, std::move(token)), py::return_value_policy::move);
        if (!object) throw YRuntimeException("Internal Error: Converting to NeXus");
        // The ref must be taken from inside the Python object: the temporary given to the cast is
        // gone by now, and selfOf and the destructor compare this address.
        const NodeRef& ref = object.cast<const Ref&>();
        // Overwrites on purpose: a row left by a freed node at the same address may still be
        // there, and a plain insert would keep it.
        objects.insert_or_assign(&node, LiveObject{object.ptr(), &ref});
    }
    return adoptParent(std::move(object), keeper);
}
// The template's body is seen only in this file, so a further Ref class needs a line here and its
// extern twin in the header.
template py::object wrapNodeAs<GroupRef>(NeXusNode&, py::handle);
template py::object wrapNodeAs<DataRef>(NeXusNode&, py::handle);
template py::object wrapNodeAs<AttributeRef>(NeXusNode&, py::handle);

// Gives the keeper for nodes reached from this one. Raises for a freed node, through node(), and
// for a ref that is not the one registered.
py::object selfOf(const NodeRef& ref) {
    // A node object stays in the table for as long as its node lives.
    const auto& objects = liveObjects();
    auto it = objects.find(&ref.node());
    if (it == objects.end() || it->second.ref != &ref)
        throw YRuntimeException("Internal Error: Converting to NeXus");
    return py::reinterpret_borrow<py::object>(it->second.object);
}

// For callers that learn the kind only at run time; a value outside the three kinds ends in the
// exception below.
py::object wrapNode(NeXusNode& node, py::handle keeper) {
    switch (node.type()) {
        case nexus::GROUP:
            return wrapNodeAs<GroupRef>(node, keeper);
        case nexus::DATA:
            return wrapNodeAs<DataRef>(node, keeper);
        case nexus::ATTRIBUTE:
            return wrapNodeAs<AttributeRef>(node, keeper);
    }
    throw YRuntimeException("Internal Error: Unknown NeXus type");
}

void initNeXusNodes(py::module_& m) {
    // With one object per node, an attribute set on it from Python is found again when the node is
    // reached by another way, as long as the object lives.
    py::class_<NodeRef> node(m, "YNeXusNode", py::dynamic_attr());
    node.attr("GROUP") = static_cast<int>(nexus::GROUP);
    node.attr("DATA") = static_cast<int>(nexus::DATA);
    node.attr("ATTRIBUTE") = static_cast<int>(nexus::ATTRIBUTE);
    // Serves both str() and repr(), so even printing an object whose node is gone raises.
    const auto name = [](const NodeRef& self) { return textToPy(self.node().name()); };
    node.def(
            "name", [](const NodeRef& self) { return textToPy(self.node().name()); }, "name(self) -> object")
        .def(
            "path", [](const NodeRef& self) { return textToPy(self.node().path()); }, "path(self) -> object")
        .def(
            "type", [](const NodeRef& self) { return self.node().type(); }, "type(self) -> YNeXusType")
        .def(
            "parent",
            [](const NodeRef& self) {
                NeXusNode* parent = self.node().parent();
                if (!parent) throw YOutOfRangeException(noParent);
                // A parent object made here gets the child's object as its keeper; one that
                // already has a keeper retains it.
                return wrapNode(*parent, selfOf(self));
            },
            "parent(self) -> object")
        .def(
            "__unicode__", [](const NodeRef& self) { return textToPy(self.node().name()); },
            "__unicode__(self) -> object")
        .def(
            "__format__",
            [](const NodeRef& self, py::object /*format_spec*/) { return textToPy(self.node().name()); },
            py::arg("format_spec"))
        .def("__str__", name)
        .def("__repr__", name);

    using Group = py::class_<GroupRef, NodeRef>;
    // The methods below reach the node through group(), which checks that it lives on each call.
    Group group(m, "YNeXusGroup", py::dynamic_attr());
    group
        .def(
            "subGroups",
            [](const GroupRef& self) {
                return wrapNodeList<GroupRef>(self.group().subGroups(false), selfOf(self));
            },
            "subGroups(self) -> List")
        .def(
            "subGroup",
            [](const GroupRef& self, const Text& name) {
                return wrapNodeAs<GroupRef>(self.group().subGroup(name.value), selfOf(self));
            },
            py::arg("name"), "subGroup(self, name: object) -> object")
        .def(
            "datasets",
            [](const GroupRef& self) { return wrapNodeList<DataRef>(self.group().datasets(), selfOf(self)); },
            "datasets(self) -> List")
        .def(
            "dataset",
            [](const GroupRef& self, const Text& name) {
                return wrapNodeAs<DataRef>(self.group().dataset(name.value), selfOf(self));
            },
            py::arg("name"), "dataset(self, name: object) -> object")
        .def(
            "attributes",
            [](const GroupRef& self) {
                return wrapNodeList<AttributeRef>(self.group().attributes(), selfOf(self));
            },
            "attributes(self) -> List")
        .def(
            "attribute",
            [](const GroupRef& self, const Text& name) {
                return wrapNodeAs<AttributeRef>(self.group().attribute(name.value), selfOf(self));
            },
            py::arg("name"), "attribute(self, name: object) -> object")
        .def(
            "children",
            [](const GroupRef& self, bool recursive) {
                const auto nodes = self.group().children(recursive);
                const py::object keeper = selfOf(self);
                py::list out(nodes.size());
                // PyList_SET_ITEM takes over the reference, hence release().
                for (std::size_t i = 0; i < nodes.size(); ++i)
                    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                                    wrapNode(*nodes[i], keeper).release().ptr());
                return out;
            },
            py::arg("recursive") = false, "children(self, recursive: bool = False) -> List")
        .def(
            "childElement",
            [](const GroupRef& self, const Text& name) {
                return wrapNode(self.group().childElement(name.value), selfOf(self));
            },
            py::arg("name"), "childElement(self, name: object) -> object")
        .def(
            "addSubGroup",
            [](const GroupRef& self, const Text& name) {
                return wrapNodeAs<GroupRef>(*self.group().addSubGroup(name.value), selfOf(self));
            },
            py::arg("name"), "addSubGroup(self, name: object) -> object")
        .def(
            "addDataset",
            [](const GroupRef& self, const Text& name) {
                return wrapNodeAs<DataRef>(*self.group().addDataset(name.value, datatypes::NONE, 0),
                                           selfOf(self));
            },
            py::arg("name"), "addDataset(self, name: object) -> object")
        .def(
            "addAttribute",
            [](const GroupRef& self, const Text& name) {
                return wrapNodeAs<AttributeRef>(*self.group().addAttribute(name.value, datatypes::NONE, 0),
                                                selfOf(self));
            },
            py::arg("name"), "addAttribute(self, name: object) -> object")
        .def(
            "eraseChild", [](const GroupRef& self, const Text& name) { self.group().eraseChild(name.value); },
            py::arg("name"), "eraseChild(self, name: object)");
}

}  // namespace halvren::python
