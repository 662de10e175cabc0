#pragma once
// The NeXus classes of the module. A node object refers to one node of a heap
// tree without owning it: it keeps the node's pointer and the node's liveness
// flag, and checks the flag before every use, so that a node freed behind its
// back (erased, replaced, its tree refilled or released, from Python or from
// C++) raises YRuntimeException instead of being touched.

#include <atomic>
#include <memory>
#include <string>

#include <halvren/YNeXusTree.h>
#include "yimage_p.h"

namespace halvren::python {

using NeXusNode = nexus::YNeXusNode;
using NeXusGroup = nexus::YNeXusGroup;
using NeXusAbstractData = nexus::YAbstractNeXusData<std::allocator<char>>;
using NeXusData = nexus::YNeXusData;
using NeXusAttribute = nexus::YNeXusAttribute;

class NodeRef {
public:
    NodeRef(NeXusNode& node, std::shared_ptr<const std::atomic<bool>> alive);
    NodeRef(NodeRef&& other) noexcept = default;
    NodeRef(const NodeRef&) = delete;
    NodeRef& operator=(const NodeRef&) = delete;
    ~NodeRef();

    // The node; YRuntimeException once it has been freed.
    NeXusNode& node() const;
    // The node while it lives, else null.
    NeXusNode* live() const noexcept;
    const std::shared_ptr<const std::atomic<bool>>& token() const noexcept { return _alive; }

private:
    NeXusNode* _node;
    std::shared_ptr<const std::atomic<bool>> _alive;
    std::string _path;  // for the message once the node is gone
};

struct GroupRef : NodeRef {
    using NodeRef::NodeRef;
    NeXusGroup& group() const { return static_cast<NeXusGroup&>(node()); }
};
struct AbstractDataRef : NodeRef {
    using NodeRef::NodeRef;
    NeXusAbstractData& value() const { return static_cast<NeXusAbstractData&>(node()); }
};
struct DataRef : AbstractDataRef {
    using AbstractDataRef::AbstractDataRef;
    NeXusData& data() const { return static_cast<NeXusData&>(node()); }
};
struct AttributeRef : AbstractDataRef {
    using AbstractDataRef::AbstractDataRef;
};

// The handing out of nodes: the one live object of a node when there is one,
// else a new object of the class Ref; its keeper is set to keeper unless it
// has one.
template <class Ref>
py::object wrapNodeAs(NeXusNode& node, py::handle keeper);
extern template py::object wrapNodeAs<GroupRef>(NeXusNode&, py::handle);
extern template py::object wrapNodeAs<DataRef>(NeXusNode&, py::handle);
extern template py::object wrapNodeAs<AttributeRef>(NeXusNode&, py::handle);
// By the node's kind at run time.
py::object wrapNode(NeXusNode& node, py::handle keeper);

template <class Ref, class List>
py::list wrapNodeList(const List& nodes, py::handle keeper) {
    py::list out(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                        wrapNodeAs<Ref>(*nodes[i], keeper).release().ptr());
    return out;
}

// The Python object that holds ref, a node object in use (its node lives).
py::object selfOf(const NodeRef& ref);
// The Python object of a tree.
inline py::object selfOf(const nexus::YNeXusTree& tree) {
    return py::cast(&tree, py::return_value_policy::reference);
}

void initNeXusNodes(py::module_& m);   // YNeXusNode, YNeXusGroup
void initNeXusValues(py::module_& m);  // YAbstractNeXusData, YNeXusData, YNeXusAttribute

}  // namespace halvren::python
