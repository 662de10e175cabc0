/*
 * Keeps a hierarchy as a flat map from absolute path to node, and finds parents, children and
 * subtrees by path order instead of links. The nodes of one tree share the map through a counted
 * _MapRef; the map points to the nodes, which are freed explicitly by _free. Creation goes through
 * _make, whose constructors enter the new node in the map. Lookup and listing use _run, the
 * stretch of keys below a node. Value nodes add an image that setValue replaces as a whole and
 * asType reads back. The macros at the end instantiate one allocator form and the copies between
 * forms.
 */
#pragma once
// Member bodies of the NeXus node classes; included only by instantiation files.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <halvren/YAbstractNeXusData.h>
#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YNeXusAttribute.h>
#include <halvren/YNeXusData.h>
#include <halvren/YNeXusGroup.h>
#include <halvren/YNeXusNode.h>
#include "YBasicImage_impl.h"
#include "YNeXusPath_p.h"

namespace halvren::nexus {

namespace detail {

// A path buffer in alloc holding the bytes of s, without terminator.
template <class Alloc>
image::YBasicImageData<Alloc> makePath(std::string_view s, const Alloc& alloc) {
    image::YBasicImageData<Alloc> path(static_cast<std::uint32_t>(s.size()), alloc);
    if (!s.empty()) std::memcpy(path.data(), s.data(), s.size());
    return path;
}

// The key just after every path that extends p with "/": "/" is followed by "0".
inline std::string runEnd(std::string_view p) {
    std::string s(p);
    s.push_back('0');
    return s;
}
inline std::string runStart(std::string_view p) {
    std::string s(p);
    s.push_back('/');
    return s;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Path map and its shares

template <class Alloc>
YBasicNeXusNode<Alloc>::_MapBlock::_MapBlock(const Alloc& alloc)
    : uses(1), deleter(Rebind<_MapBlock>(alloc)), map(_StringLess(), Rebind<MapValue>(alloc)) {}

// Destroys and frees a block whose count has reached zero. This deleter must not be the one stored
// in the block, since that dies with it; release() passes a copy.
template <class Alloc>
void YBasicNeXusNode<Alloc>::_ShPtrDeleter::operator()(PointerTo<_MapBlock> map) const {
    Rebind<_MapBlock> a(_alloc);
    std::to_address(map)->~_MapBlock();
    std::allocator_traits<Rebind<_MapBlock>>::deallocate(a, map, 1);
}

template <class Alloc>
YBasicNeXusNode<Alloc>::_MapRef::_MapRef(const _MapRef& other) noexcept : _block(other._block) {
    if (_block) _block->uses.fetch_add(1);
}

template <class Alloc>
void YBasicNeXusNode<Alloc>::_MapRef::release() noexcept {
    if (!_block) return;
    PointerTo<_MapBlock> block = _block;
    // The reference lets go before the count drops, so a second release() does nothing.
    _block = PointerTo<_MapBlock>();
    if (block->uses.fetch_sub(1) == 1) {
        // The deleter is copied out because the original is a member of the block about to be
        // destroyed.
        const _ShPtrDeleter deleter(block->deleter);
        deleter(block);
    }
}

// Makes an empty map block in alloc. Its count starts at 1, for the _MapRef returned here.
template <class Alloc>
typename YBasicNeXusNode<Alloc>::_MapRef YBasicNeXusNode<Alloc>::_newNodeMap(const Alloc& alloc) {
    Rebind<_MapBlock> a(alloc);
    PointerTo<_MapBlock> block = std::allocator_traits<Rebind<_MapBlock>>::allocate(a, 1);
    try {
        ::new (static_cast<void*>(std::to_address(block))) _MapBlock(alloc);
    } catch (...) {
        // The constructor did not finish, so there is no object to destroy and just the memory
        // goes back.
        std::allocator_traits<Rebind<_MapBlock>>::deallocate(a, block, 1);
        throw;
    }
    return _MapRef(block);
}

// ---------------------------------------------------------------------------
// Node objects

template <class Alloc>
template <class N, class... Args>
N* YBasicNeXusNode<Alloc>::_make(const Alloc& alloc, Args&&... args) {
    // Nodes are made in the tree's allocator rather than with new, because _destroy gives them
    // back the same way. The raw pointer returned owns nothing: a node lives until _free is called
    // for it, normally through its map entry.
    Rebind<N> a(alloc);
    PointerTo<N> p = std::allocator_traits<Rebind<N>>::allocate(a, 1);
    N* raw = std::to_address(p);
    try {
        ::new (static_cast<void*>(raw)) N(std::forward<Args>(args)...);
    } catch (...) {
        // A throwing constructor leaves no node behind, merely its memory, which is returned here.
        std::allocator_traits<Rebind<N>>::deallocate(a, p, 1);
        throw;
    }
    return raw;
}

template <class Alloc>
template <class N>
void YBasicNeXusNode<Alloc>::_destroy(N* node) noexcept {
    // The allocator is a member of the node, so a copy has to be taken before the destructor runs.
    // N must be the class the node was made as, since it sets the size that is given back.
    Rebind<N> a(node->_alloc);
    node->~N();
    std::allocator_traits<Rebind<N>>::deallocate(a, PointerTo<N>(node), 1);
}

// Releases a node object by its kind (freeNeXusNode). The map entry that
// points to it is the caller's business.
template <class Alloc>
void YBasicNeXusNode<Alloc>::_free(YBasicNeXusNode& node) {
    // The kind selects the concrete class by hand, so _type has to match the class that _make
    // built.
    switch (node._type) {
        case GROUP:
            _destroy(static_cast<Group*>(&node));
            break;
        case DATA:
            _destroy(static_cast<Data*>(&node));
            break;
        case ATTRIBUTE:
            _destroy(static_cast<Attribute*>(&node));
            break;
        default:
            throw YNotImplementedException("Alert: Unknown NeXus Type");
    }
}

template <class Alloc>
YBasicNeXusNode<Alloc>::YBasicNeXusNode(const Alloc& alloc)
    : _alloc(alloc), _map(_newNodeMap(alloc)), _type(GROUP), _path(detail::makePath("/", alloc)) {
    // The root enters itself under "/" in the map it has just made; other nodes join the map of
    // their parent or copy target.
    _map.map().emplace(_path, NodePointer(this));
}

// Builds a node below parent without entering it in the map. Value classes need this step apart:
// their image is constructed afterwards and may throw, and an entry made earlier would then point
// to a dead node. strictChildPath refuses names that are empty or hold "/", so this makes direct
// children only.
template <class Alloc>
YBasicNeXusNode<Alloc>::YBasicNeXusNode(_NoEntry, YBasicNeXusNode& parent, const std::string& name,
                                        YNeXusType type)
    : _alloc(parent._alloc),
      _map(parent._map),
      _type(type),
      _path(detail::makePath(detail::strictChildPath(parent._pathView(), name), parent._alloc)) {}

template <class Alloc>
YBasicNeXusNode<Alloc>::YBasicNeXusNode(YBasicNeXusNode& parent, const std::string& name, YNeXusType type)
    : YBasicNeXusNode(_NoEntry{}, parent, name, type) {
    // The delegated constructor has finished here, so if _enter throws, the destructor still runs
    // and releases the map share.
    _enter();
}

// Copies kind and path from a node that may belong to another allocator form. Path bytes go into
// the target's allocator, and the map is the target's, so the copy sits at the same absolute path
// in the other tree.
template <class Alloc>
template <class A2>
YBasicNeXusNode<Alloc>::YBasicNeXusNode(_NoEntry, const YBasicNeXusNode<A2>& source,
                                        const YBasicNeXusNode& target)
    : _alloc(target._alloc), _map(target._map), _type(source._type), _path(source._path, target._alloc) {}

template <class Alloc>
template <class A2>
YBasicNeXusNode<Alloc>::YBasicNeXusNode(const YBasicNeXusNode<A2>& source, const YBasicNeXusNode& target)
    : YBasicNeXusNode(_NoEntry{}, source, target) {
    _enterIfFree();
}

// The copy shares map and path but has no map entry of its own: at() and children() go on finding
// the original.
template <class Alloc>
YBasicNeXusNode<Alloc>::YBasicNeXusNode(const YBasicNeXusNode& other)
    : _alloc(other._alloc), _map(other._map), _type(other._type), _path(other._path) {}

template <class Alloc>
YBasicNeXusNode<Alloc>::~YBasicNeXusNode() {
    // Nodes of other allocator forms are not reported, since this is compiled in for the heap form
    // alone.
    if constexpr (std::is_same_v<Alloc, std::allocator<char>>) detail::neXusNodeFreed(this);
}

// Puts this node in the map under its path, replacing and freeing a node that is already there.
// Pointers to the replaced node become invalid, even if the new one has the same kind.
template <class Alloc>
void YBasicNeXusNode<Alloc>::_enter() {
    NodeMap& m = _map.map();
    const std::string_view key = _pathView();
    // One search serves both cases: it finds an equal key, or the place in front of which the new
    // one belongs.
    auto it = m.lower_bound(key);
    if (it != m.end() && _StringLess::view(it->first) == key) {
        // A node of this path is replaced; its descendants stay, now below this one.
        YBasicNeXusNode* old = std::to_address(it->second);
        // The entry is turned to the new node before the old one is freed, so the map does not
        // point to a freed node in between. The map itself stays alive through this node's own
        // share.
        it->second = NodePointer(this);
        _free(*old);
    } else {
        m.emplace_hint(it, _path, NodePointer(this));
    }
}

// Expects the path to be free: with an equal key the map stays as it is and this node would be
// without an entry. copy() looks the path up first, and copyTree starts from an empty root.
template <class Alloc>
void YBasicNeXusNode<Alloc>::_enterIfFree() {
    NodeMap& m = _map.map();
    // copyTree adds nodes in ascending path order, so the end is the right hint and insertion
    // needs no search from the top.
    m.emplace_hint(m.end(), _path, NodePointer(this));
}

// ---------------------------------------------------------------------------
// Navigation

template <class Alloc>
std::string YBasicNeXusNode<Alloc>::name() const {
    const std::string_view p = _pathView();
    if (p == "/") return "/";
    // The last part of the path: "/a/b" gives "b".
    return std::string(p.substr(p.rfind('/') + 1));
}

template <class Alloc>
YBasicNeXusNode<Alloc>* YBasicNeXusNode<Alloc>::parent() {
    const std::string_view p = _pathView();
    // The root has no parent. Null also comes back when the map holds no entry for the parent
    // path.
    if (p == "/") return nullptr;
    NodeMap& m = _map.map();
    auto it = m.find(detail::parentPath(p));
    return it == m.end() ? nullptr : std::to_address(it->second);
}

template <class Alloc>
const YBasicNeXusNode<Alloc>* YBasicNeXusNode<Alloc>::parent() const {
    // The non-const form just searches the map and changes nothing, so the const overloads here
    // and below can reuse it through a const_cast.
    return const_cast<YBasicNeXusNode*>(this)->parent();
}

// Looks through the whole tree, not just below this node. Addresses are compared and node is not
// dereferenced, so a pointer to a node already freed may be passed.
template <class Alloc>
bool YBasicNeXusNode<Alloc>::contains(const YBasicNeXusNode* node) const noexcept {
    for (const auto& entry : _map.map())
        if (std::to_address(entry.second) == node) return true;
    return false;
}

template <class Alloc>
YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::at(const std::string& path) {
    NodeMap& m = _map.map();
    // From node "/a", the path "b" leads to "/a/b", while "/b" starts at the root. An empty path
    // throws in concatenatePath rather than meaning this node.
    auto it = m.find(std::string_view(detail::concatenatePath(_pathView(), path)));
    if (it == m.end()) throw YOutOfRangeException("Path " + path + " does not exist");
    return *it->second;
}

template <class Alloc>
const YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::at(const std::string& path) const {
    return const_cast<YBasicNeXusNode*>(this)->at(path);
}

template <class Alloc>
YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::childElement(const std::string& name) {
    NodeMap& m = _map.map();
    // The name goes through the same rules as in at(), so "b/c" and absolute paths work as well;
    // just the error message differs.
    auto it = m.find(std::string_view(detail::concatenatePath(_pathView(), name)));
    if (it == m.end()) throw YOutOfRangeException("No child " + name);
    return *it->second;
}

template <class Alloc>
const YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::childElement(const std::string& name) const {
    return const_cast<YBasicNeXusNode*>(this)->childElement(name);
}

// The entries strictly below this node: one unbroken run of the map.
template <class Alloc>
std::pair<typename YBasicNeXusNode<Alloc>::NodeMap::iterator,
          typename YBasicNeXusNode<Alloc>::NodeMap::iterator>
YBasicNeXusNode<Alloc>::_run() const {
    NodeMap& m = _map.map();
    const std::string_view p = _pathView();
    // The root needs its own case: its children are "/a", not "//a", so the bounds used below
    // would miss them. Everything after its own entry is below it.
    if (p == "/") {
        auto it = m.find(p);
        return {it == m.end() ? it : std::next(it), m.end()};
    }
    // For "/a" the run goes from "/a/" up to "/a0". A sibling such as "/a-b" sorts before it,
    // because "-" comes before "/", and "/ab" sorts after it.
    return {m.lower_bound(std::string_view(detail::runStart(p))),
            m.lower_bound(std::string_view(detail::runEnd(p)))};
}

// Collects the nodes below this one whose kind passes keep, in path order. The whole run is
// visited even when just direct children are wanted, so the cost grows with the number of
// descendants.
template <class Alloc>
template <class Out, class Keep>
void YBasicNeXusNode<Alloc>::_list(Out& out, Keep keep, bool recursive) const {
    NodeMap& m = _map.map();
    const std::string_view p = _pathView();
    // If the map has no entry for this path, nothing is listed.
    if (m.find(p) == m.end()) return;
    using Element = typename Out::value_type;
    for (auto [it, end] = _run(); it != end; ++it) {
        const std::int32_t depth = detail::isChildOf(_StringLess::view(it->first), p);
        if (depth == 0) break;
        YBasicNeXusNode* node = std::to_address(it->second);
        // keep has already settled the kind when the cast to the element's class is made, so each
        // caller has to pair its list type with a matching test.
        if (keep(node->_type) && (depth == 1 || recursive))
            out.push_back(static_cast<Element>(static_cast<std::remove_pointer_t<Element>*>(node)));
    }
}

// Groups and data sets, but no attributes. With recursive set a node comes before its own
// descendants, because its path is a prefix of theirs.
template <class Alloc>
std::vector<YBasicNeXusNode<Alloc>*> YBasicNeXusNode<Alloc>::children(bool recursive) {
    std::vector<YBasicNeXusNode*> out;
    _list(
        out, [](YNeXusType t) { return t != ATTRIBUTE; }, recursive);
    return out;
}
template <class Alloc>
std::vector<const YBasicNeXusNode<Alloc>*> YBasicNeXusNode<Alloc>::children(bool recursive) const {
    std::vector<const YBasicNeXusNode*> out;
    _list(
        out, [](YNeXusType t) { return t != ATTRIBUTE; }, recursive);
    return out;
}
template <class Alloc>
std::vector<YBasicNeXusGroup<Alloc>*> YBasicNeXusNode<Alloc>::subGroups(bool recursive) {
    std::vector<Group*> out;
    _list(
        out, [](YNeXusType t) { return t == GROUP; }, recursive);
    return out;
}
template <class Alloc>
std::vector<const YBasicNeXusGroup<Alloc>*> YBasicNeXusNode<Alloc>::subGroups(bool recursive) const {
    std::vector<const Group*> out;
    _list(
        out, [](YNeXusType t) { return t == GROUP; }, recursive);
    return out;
}
// Direct children only; unlike subGroups() there is no recursive form.
template <class Alloc>
std::vector<YBasicNeXusData<Alloc>*> YBasicNeXusNode<Alloc>::datasets() {
    std::vector<Data*> out;
    _list(
        out, [](YNeXusType t) { return t == DATA; }, false);
    return out;
}
template <class Alloc>
std::vector<const YBasicNeXusData<Alloc>*> YBasicNeXusNode<Alloc>::datasets() const {
    std::vector<const Data*> out;
    _list(
        out, [](YNeXusType t) { return t == DATA; }, false);
    return out;
}
// The pointers are a snapshot: erasing or replacing an attribute afterwards leaves them dangling.
template <class Alloc>
std::vector<YBasicNeXusAttribute<Alloc>*> YBasicNeXusNode<Alloc>::attributes() {
    std::vector<Attribute*> out;
    _list(
        out, [](YNeXusType t) { return t == ATTRIBUTE; }, false);
    return out;
}
template <class Alloc>
std::vector<const YBasicNeXusAttribute<Alloc>*> YBasicNeXusNode<Alloc>::attributes() const {
    std::vector<const Attribute*> out;
    _list(
        out, [](YNeXusType t) { return t == ATTRIBUTE; }, false);
    return out;
}

template <class Alloc>
YBasicNeXusGroup<Alloc>& YBasicNeXusNode<Alloc>::asGroup() {
    // The kind check is what makes the static_cast valid; a mismatch throws instead of returning
    // null.
    if (_type != GROUP) throw YRuntimeException("Node is not of type GROUP");
    return static_cast<Group&>(*this);
}
template <class Alloc>
const YBasicNeXusGroup<Alloc>& YBasicNeXusNode<Alloc>::asGroup() const {
    return const_cast<YBasicNeXusNode*>(this)->asGroup();
}
template <class Alloc>
YBasicNeXusData<Alloc>& YBasicNeXusNode<Alloc>::asData() {
    if (_type != DATA) throw YRuntimeException("Node is not of type DATA");
    return static_cast<Data&>(*this);
}
template <class Alloc>
const YBasicNeXusData<Alloc>& YBasicNeXusNode<Alloc>::asData() const {
    return const_cast<YBasicNeXusNode*>(this)->asData();
}
template <class Alloc>
YBasicNeXusAttribute<Alloc>& YBasicNeXusNode<Alloc>::asAttribute() {
    if (_type != ATTRIBUTE) throw YRuntimeException("Node is not of type ATTRIBUTE");
    return static_cast<Attribute&>(*this);
}
template <class Alloc>
const YBasicNeXusAttribute<Alloc>& YBasicNeXusNode<Alloc>::asAttribute() const {
    return const_cast<YBasicNeXusNode*>(this)->asAttribute();
}
// Data sets and attributes keep their value in the same base class, so code that handles values
// need not know which of the two it has.
template <class Alloc>
YAbstractNeXusData<Alloc>& YBasicNeXusNode<Alloc>::asAbstractData() {
    if (_type != DATA && _type != ATTRIBUTE)
        throw YRuntimeException("Node cannot be casted to YAbstractNeXusData. Not of type DATA or ATTRIBUTE");
    return static_cast<AbstractData&>(*this);
}
template <class Alloc>
const YAbstractNeXusData<Alloc>& YBasicNeXusNode<Alloc>::asAbstractData() const {
    return const_cast<YBasicNeXusNode*>(this)->asAbstractData();
}

// ---------------------------------------------------------------------------
// Iterators

template <class Alloc>
typename YBasicNeXusNode<Alloc>::iterator YBasicNeXusNode<Alloc>::begin() {
    NodeMap& m = _map.map();
    auto self = m.find(_pathView());
    // A node without a map entry gives an empty range, the same one that end() builds.
    if (self == m.end()) return iterator(m.end(), m.end(), m.end(), false);
    auto [first, last] = _run();
    // The walk starts on the node itself and remembers where its run begins, as the two need not
    // be neighbours in the map.
    return iterator(self, first, last, true);
}

template <class Alloc>
typename YBasicNeXusNode<Alloc>::iterator YBasicNeXusNode<Alloc>::end() {
    NodeMap& m = _map.map();
    if (m.find(_pathView()) == m.end()) return iterator(m.end(), m.end(), m.end(), false);
    // Taken from _run() as in begin(), so both agree on where the walk ends.
    auto last = _run().second;
    return iterator(last, last, last, false);
}

template <class Alloc>
typename YBasicNeXusNode<Alloc>::const_iterator YBasicNeXusNode<Alloc>::begin() const {
    return const_iterator(const_cast<YBasicNeXusNode*>(this)->begin());
}

template <class Alloc>
typename YBasicNeXusNode<Alloc>::const_iterator YBasicNeXusNode<Alloc>::end() const {
    return const_iterator(const_cast<YBasicNeXusNode*>(this)->end());
}

template <class Alloc>
template <bool Const>
typename YBasicNeXusNode<Alloc>::template _WalkIterator<Const>::reference
YBasicNeXusNode<Alloc>::_WalkIterator<Const>::operator*() const {
    if (_cur == _end) throw YOutOfRangeException("Error: Trying to dereference YBasicNeXusNode::end()");
    // The starting node is returned whatever its kind, even an ATTRIBUTE; the filter applies to
    // the steps after it.
    return *_cur->second;
}

template <class Alloc>
template <bool Const>
typename YBasicNeXusNode<Alloc>::template _WalkIterator<Const>&
YBasicNeXusNode<Alloc>::_WalkIterator<Const>::operator++() {
    if (_cur == _end) throw YOutOfRangeException("Error: Trying to increment YBasicNeXusNode::end()");
    // The first step jumps to the run: with "/a", "/a-b" and "/a/x" in the map, a plain increment
    // from "/a" would land on "/a-b", which is not below it. Afterwards attributes are passed over
    // until another kind or the end is reached.
    if (_atSelf) {
        _cur = _next;
        _atSelf = false;
    } else {
        ++_cur;
    }
    while (_cur != _end && _cur->second->_type == ATTRIBUTE) ++_cur;
    return *this;
}

// Copies the attribute pointers into the iterator's queue, so attributes added later are not seen
// and the ones still queued must not be freed during the walk. An empty queue is the end.
template <class Alloc>
typename YBasicNeXusNode<Alloc>::attribute_iterator YBasicNeXusNode<Alloc>::attr_begin() {
    attribute_iterator it;
    for (Attribute* a : attributes()) it._queue.push_back(a);
    return it;
}

template <class Alloc>
typename YBasicNeXusNode<Alloc>::const_attribute_iterator YBasicNeXusNode<Alloc>::attr_begin() const {
    const_attribute_iterator it;
    for (const Attribute* a : attributes()) it._queue.push_back(a);
    return it;
}

template <class Alloc>
template <bool Const>
typename YBasicNeXusNode<Alloc>::template _AttributeIterator<Const>::reference
YBasicNeXusNode<Alloc>::_AttributeIterator<Const>::operator*() const {
    if (_queue.empty())
        throw YOutOfRangeException("Error: Trying to dereference YBasicNeXusNode::attr_end()");
    return *_queue.front();
}

template <class Alloc>
template <bool Const>
typename YBasicNeXusNode<Alloc>::template _AttributeIterator<Const>&
YBasicNeXusNode<Alloc>::_AttributeIterator<Const>::operator++() {
    if (_queue.empty()) throw YOutOfRangeException("Error: Trying to increment YBasicNeXusNode::attr_end()");
    // Moving on drops the front pointer; the attribute itself is not touched.
    _queue.pop_front();
    return *this;
}

// ---------------------------------------------------------------------------
// Creation, removal and copies

template <class Alloc>
YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::newPath(Group& group, const std::string& path,
                                                        YNeXusType type) {
    // The parts below are views into this string, so it has to live as long as they do. A relative
    // path starts at group, an absolute one at the root.
    const std::string full = detail::concatenatePath(group._pathView(), path);
    std::vector<std::string_view> parts;
    for (std::size_t at = 1; at < full.size();) {
        std::size_t slash = full.find('/', at);
        if (slash == std::string::npos) slash = full.size();
        if (slash > at) parts.emplace_back(full.data() + at, slash - at);
        at = slash + 1;
    }
    const char* mismatch =
        "YBasicNeXusNode::newPath(): type of path element is not consistent with existing path";
    NodeMap& m = group._map.map();
    // "/" is a prefix of each path in the map, so the root is its first entry.
    YBasicNeXusNode* current = std::to_address(m.begin()->second);
    if (parts.empty()) {
        // The path is the root itself.
        if (type != GROUP) throw YRuntimeException(mismatch);
        return *current;
    }
    // The first loop goes down as far as the path exists and leaves i at the first missing part
    // and current at its parent. The kinds of existing nodes are checked before anything is
    // created.
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        // The key is the front of full up to the end of part i: for "/a/b/c" and i = 1 it is
        // "/a/b".
        auto it = m.find(std::string_view(full.data(), parts[i].data() + parts[i].size() - full.data()));
        if (it == m.end()) break;
        YBasicNeXusNode* found = std::to_address(it->second);
        if (i + 1 == parts.size()) {
            if (found->_type != type) throw YRuntimeException(mismatch);
            return *found;
        }
        // Further parts follow, so this node has to be a group; a data set or attribute in the
        // middle of a path is refused.
        if (found->_type != GROUP) throw YRuntimeException(mismatch);
        current = found;
    }
    // From here on nothing exists yet, so the parts before the last become groups and the last
    // gets the requested kind.
    for (; i < parts.size(); ++i) {
        Group& parent = static_cast<Group&>(*current);
        const std::string name(parts[i]);
        if (i + 1 < parts.size()) {
            current = Group::newSubGroup(parent, name);
            continue;
        }
        switch (type) {
            case GROUP:
                return *Group::newSubGroup(parent, name);
            case DATA:
                // A new value starts with type NONE and no width; the caller gives it content
                // through setValue or data().
                return *Data::newDataset(parent, name, datatypes::NONE, 0);
            case ATTRIBUTE:
                return *Attribute::newAttribute(parent, name, datatypes::NONE, 0);
            default:
                throw YRuntimeException("YNeXusNode: type argument must be GROUP, DATASET or ATTRIBUTE");
        }
    }
    return *current;  // not reached: the last part either exists or is created
}

// Removes the node at name and its whole subtree. The name may be an absolute path elsewhere in
// the same tree. A path that does not exist is ignored, so a repeated call is harmless.
template <class Alloc>
void YBasicNeXusNode<Alloc>::eraseChild(const std::string& name) {
    const std::string full = detail::concatenatePath(_pathView(), name);
    const std::string_view own = _pathView();
    // Erasing this node or an ancestor would free the node this call runs on.
    if (full == "/" || full == own ||
        (own.size() > full.size() && own.substr(0, full.size()) == full && own[full.size()] == '/'))
        throw YRuntimeException("Cannot erase this node or one of its ancestors: " + name);
    // Past the check above, full is not "/", so the bounds of its run can be built from runStart
    // and runEnd.
    NodeMap& m = _map.map();
    auto self = m.find(std::string_view(full));
    if (self == m.end()) return;
    // The node and its run are located separately, because siblings such as "/a-b" can lie between
    // "/a" and "/a/x" and have to survive.
    auto first = m.lower_bound(std::string_view(detail::runStart(full)));
    auto last = m.lower_bound(std::string_view(detail::runEnd(full)));
    // Nodes are freed first and their entries erased afterwards, since the entries hold the
    // pointers. The map outlives the freed nodes through the share of this node.
    _free(*self->second);
    for (auto it = first; it != last; ++it) _free(*it->second);
    m.erase(first, last);
    m.erase(self);
}

// Frees the nodes of the whole tree that node belongs to, node included, whichever node is passed.
// No reference into the tree may be used afterwards.
template <class Alloc>
void YBasicNeXusNode<Alloc>::eraseTree(YBasicNeXusNode& node) {
    // Each freed node gives up its share of the map. Without this extra one, the last node would
    // destroy the map while the loop is still walking it.
    const _MapRef keep(node._map);
    NodeMap& m = keep.map();
    for (auto& entry : m) _free(*entry.second);
}

// Copies a single node, without its descendants, to the same path in target's tree. target
// supplies allocator and map and need not be the parent. The path must be free there, as
// _enterIfFree requires.
template <class Alloc>
template <class A2>
YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::_copyNode(const YBasicNeXusNode<A2>& source,
                                                          const Group& target) {
    switch (source._type) {
        case GROUP:
            return *_make<Group>(target._alloc, source, target);
        case DATA:
            // A value node is passed as YAbstractNeXusData so that the constructor can reach the
            // source's image as well as its path.
            return *_make<Data>(target._alloc, static_cast<const YAbstractNeXusData<A2>&>(source), target);
        case ATTRIBUTE:
            return *_make<Attribute>(target._alloc, static_cast<const YAbstractNeXusData<A2>&>(source),
                                     target);
        default:
            throw YNotImplementedException("Alert: Unknown NeXus Type");
    }
}

// Brings one node into target's tree under its own absolute path. If that path is taken, the node
// already there is returned unchanged, with nothing of source copied into it.
template <class Alloc>
template <class A2>
YBasicNeXusNode<Alloc>& YBasicNeXusNode<Alloc>::copy(const YBasicNeXusNode<A2>& source, const Group& target) {
    // The kind is tested ahead of the lookup, so an unknown one throws even when the path already
    // exists in the target.
    if (source._type != GROUP && source._type != DATA && source._type != ATTRIBUTE)
        throw YNotImplementedException("Alert: Unknown NeXus Type");
    NodeMap& m = target._map.map();
    const std::string_view key = source._pathView();
    auto it = m.find(key);
    // A source root ends here as well, because the target holds "/". parentPath below therefore
    // gets a path that has a parent.
    if (it != m.end()) return *it->second;
    // The node would hang below a path the target tree does not hold.
    const std::string_view parentKey = detail::parentPath(key);
    if (m.find(parentKey) == m.end())
        throw YOutOfRangeException("Path " + std::string(parentKey) + " does not exist");
    return _copyNode(source, target);
}

// Builds a new root in alloc and copies the whole tree that source belongs to, not just the part
// below source. The caller owns the result and frees it with eraseTree.
template <class Alloc>
template <class A2>
YBasicNeXusGroup<Alloc>& YBasicNeXusNode<Alloc>::copyTree(const Alloc& alloc,
                                                          const YBasicNeXusNode<A2>& source) {
    Group* root = Group::newRoot(alloc);
    try {
        const auto& entries = source._map.map();
        // The first entry is the source's root, for which the new root already stands. In map
        // order a parent comes before its descendants, so the copy grows from the top down.
        for (auto it = std::next(entries.begin()); it != entries.end(); ++it) _copyNode(*it->second, *root);
    } catch (...) {
        // Nodes copied so far are entered in the new root's map, so erasing that tree frees the
        // partial copy.
        eraseTree(*root);
        throw;
    }
    return *root;
}

// ---------------------------------------------------------------------------
// Groups

template <class Alloc>
YBasicNeXusGroup<Alloc>::YBasicNeXusGroup(const Alloc& alloc) : Node(alloc) {}

template <class Alloc>
YBasicNeXusGroup<Alloc>::YBasicNeXusGroup(YBasicNeXusGroup& parent, const std::string& name)
    : Node(parent, name, GROUP) {}

template <class Alloc>
template <class A2>
YBasicNeXusGroup<Alloc>::YBasicNeXusGroup(const YBasicNeXusNode<A2>& source, const YBasicNeXusGroup& target)
    : Node(source, target) {}

// alloc is passed twice: the first provides the memory, the second goes to the constructor, which
// makes a new map with it. The caller has to free the result, as no tree holds it yet.
template <class Alloc>
YBasicNeXusGroup<Alloc>* YBasicNeXusGroup<Alloc>::newRoot(const Alloc& alloc) {
    return Node::template _make<YBasicNeXusGroup>(alloc, alloc);
}

// A node already at this path is replaced and freed, whatever its kind, and its descendants carry
// on below the new group. newPath is the call that keeps an existing group.
template <class Alloc>
YBasicNeXusGroup<Alloc>* YBasicNeXusGroup<Alloc>::newSubGroup(YBasicNeXusGroup& parent,
                                                              const std::string& name) {
    return Node::template _make<YBasicNeXusGroup>(parent._alloc, parent, name);
}

template <class Alloc>
YBasicNeXusGroup<Alloc>* YBasicNeXusGroup<Alloc>::addSubGroup(const std::string& name) {
    return newSubGroup(*this, name);
}

template <class Alloc>
YBasicNeXusData<Alloc>* YBasicNeXusGroup<Alloc>::addDataset(const std::string& name, datatypes::Type type,
                                                            std::uint32_t typeBits) {
    return Data::newDataset(*this, name, type, typeBits);
}

template <class Alloc>
YBasicNeXusAttribute<Alloc>* YBasicNeXusGroup<Alloc>::addAttribute(const std::string& name,
                                                                   datatypes::Type type,
                                                                   std::uint32_t typeBits) {
    return Attribute::newAttribute(*this, name, type, typeBits);
}

template <class Alloc>
YBasicNeXusGroup<Alloc>& YBasicNeXusGroup<Alloc>::subGroup(const std::string& name) {
    Node& node = this->childElement(name);
    // A node of another kind counts as missing, with the same exception type that childElement
    // throws for an unknown name.
    if (node.type() != GROUP) throw YOutOfRangeException("No subgroup " + name);
    return static_cast<YBasicNeXusGroup&>(node);
}
template <class Alloc>
const YBasicNeXusGroup<Alloc>& YBasicNeXusGroup<Alloc>::subGroup(const std::string& name) const {
    return const_cast<YBasicNeXusGroup*>(this)->subGroup(name);
}
template <class Alloc>
YBasicNeXusData<Alloc>& YBasicNeXusGroup<Alloc>::dataset(const std::string& name) {
    Node& node = this->childElement(name);
    if (node.type() != DATA) throw YOutOfRangeException("No dataset " + name);
    return static_cast<Data&>(node);
}
template <class Alloc>
const YBasicNeXusData<Alloc>& YBasicNeXusGroup<Alloc>::dataset(const std::string& name) const {
    return const_cast<YBasicNeXusGroup*>(this)->dataset(name);
}
template <class Alloc>
YBasicNeXusAttribute<Alloc>& YBasicNeXusGroup<Alloc>::attribute(const std::string& name) {
    Node& node = this->childElement(name);
    if (node.type() != ATTRIBUTE) throw YOutOfRangeException("No attribute " + name);
    return static_cast<Attribute&>(node);
}
template <class Alloc>
const YBasicNeXusAttribute<Alloc>& YBasicNeXusGroup<Alloc>::attribute(const std::string& name) const {
    return const_cast<YBasicNeXusGroup*>(this)->attribute(name);
}

// The target may already hold another kind of node at this path, which Node::copy returns as it
// is; asGroup then throws.
template <class Alloc>
template <class A2>
YBasicNeXusGroup<Alloc>& YBasicNeXusGroup<Alloc>::copy(const YBasicNeXusGroup<A2>& source,
                                                       const YBasicNeXusGroup& target) {
    return Node::copy(source, target).asGroup();
}

// ---------------------------------------------------------------------------
// Values

template <class Alloc>
YAbstractNeXusData<Alloc>::YAbstractNeXusData(Node& parent, const std::string& name, YNeXusType kind,
                                              datatypes::Type type, std::uint32_t typeBits)
    : Node(typename Node::_NoEntry{}, parent, name, kind), _value(parent.alloc(), type, typeBits) {
    // Entered last, when the image exists: had its construction thrown earlier, the map would not
    // know of the node.
    this->_enter();
}

// The value is copied into the target's allocator before the node becomes visible in the target's
// map.
template <class Alloc>
template <class A2>
YAbstractNeXusData<Alloc>::YAbstractNeXusData(const YAbstractNeXusData<A2>& source, const Group& target)
    : Node(typename Node::_NoEntry{}, source, target), _value(source._value, target.alloc()) {
    this->_enterIfFree();
}

template <class Alloc>
void YAbstractNeXusData<Alloc>::_replaceValue(const Image& fresh) {
    // Pair, shape and bytes are replaced as a whole; the filter stays.
    typename Image::Shape shape(fresh.shape());
    // The setters build the new value aside and call this at the end, so an oversized text or a
    // failed resize leaves the old value in place.
    _value.setRawData(fresh.imageData(), std::move(shape), fresh.type(), fresh.typeBits(), _value.filter());
}

namespace detail {
// 8 x the width of a text element, refused when it cannot be counted in 32 bits.
inline std::uint32_t textBits(std::uint64_t width) {
    // The width includes the terminator: "abc" has width 4 and gives 32 bits. 536870911 is the
    // largest width that passes; one more makes exactly 2^32 bits.
    const auto bits = checkedMul(width, 8);
    if (!bits || *bits > std::numeric_limits<std::uint32_t>::max())
        throw YOutOfRangeException("Text of " + std::to_string(width - 1) +
                                   " characters exceeds the limit of 2^32 bits of pixel data");
    return static_cast<std::uint32_t>(*bits);
}
}  // namespace detail

// Stores the text as a single CHAR element as wide as the text plus its terminator. Characters
// after an embedded zero are stored, but asType stops at that zero.
template <class Alloc>
void YAbstractNeXusData<Alloc>::setValue(const std::string& value) {
    Image fresh(_value.allocator(), datatypes::CHAR, detail::textBits(std::uint64_t(value.size()) + 1));
    fresh.resizeScalar();
    char* bytes = fresh.data();
    std::memcpy(bytes, value.data(), value.size());
    bytes[value.size()] = 0;
    _replaceValue(fresh);
}

// first is the first of n strings that lie next to each other in memory. They share the width of
// the longest plus a terminator: "a" and "abc" take 4 bytes each.
template <class Alloc>
void YAbstractNeXusData<Alloc>::setValue(const std::string& first, std::uint32_t n) {
    const std::string* strings = &first;
    // Starting from 1 leaves room for the terminator even when n is 0, so the element width is
    // never zero.
    std::uint64_t width = 1;
    for (std::uint32_t i = 0; i < n; ++i) width = std::max<std::uint64_t>(width, strings[i].size() + 1);
    Image fresh(_value.allocator(), datatypes::CHAR, detail::textBits(width));
    fresh.resize1D(n);
    if (char* bytes = fresh.data()) {
        // Shorter strings are padded with zeros, which is where asType ends them.
        std::memset(bytes, 0, fresh.usedBytes());
        for (std::uint32_t i = 0; i < n; ++i)
            std::memcpy(bytes + i * width, strings[i].data(), strings[i].size());
    }
    _replaceValue(fresh);
}

template <class Alloc>
template <class T>
requires datatypes::isElementType<T>
void YAbstractNeXusData<Alloc>::setValue(const T& value) {
    Image fresh(_value.allocator(), datatypes::YElement<T>::type, datatypes::YElement<T>::bits);
    fresh.resizeScalar();
    // The value is converted to the storage form of T first, so the copied bytes have the layout
    // that the readers of the buffer expect.
    const datatypes::YStorage<T> stored = static_cast<datatypes::YStorage<T>>(value);
    std::memcpy(fresh.data(), &stored, sizeof stored);
    _replaceValue(fresh);
}

// first is the first of n adjacent values. With n equal to 0 it is not read, and the result is an
// empty list.
template <class Alloc>
template <class T>
requires datatypes::isElementType<T>
void YAbstractNeXusData<Alloc>::setValue(const T& first, std::uint32_t n) {
    Image fresh(_value.allocator(), datatypes::YElement<T>::type, datatypes::YElement<T>::bits);
    fresh.resize1D(n);
    if (n) {
        auto* out = reinterpret_cast<datatypes::YStorage<T>*>(fresh.data());
        const T* in = &first;
        for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<datatypes::YStorage<T>>(in[i]);
    }
    _replaceValue(fresh);
}

// Writes the first n text elements into n adjacent strings provided by the caller, replacing their
// content. Asking for fewer than the value holds is allowed, asking for more throws.
template <class Alloc>
void YAbstractNeXusData<Alloc>::asType(std::string& first, std::uint32_t n) const {
    if (_value.type() != datatypes::CHAR) throw YRuntimeException("No string type");
    if (n > numberOfValues()) throw YOutOfRangeException("Too many elements from data() requested");
    if (n == 0) return;
    const std::uint64_t width = _value.typeBits() / 8;
    // The shape alone does not prove that the bytes are there. The product is computed in 64 bits,
    // so it does not wrap for large lists.
    if (_value.filter() != image::YCompression::NONE || _value.usedBytes() < width * n)
        throw YOutOfRangeException("Value holds fewer bytes than its shape needs");
    const char* bytes = _value.cdata();
    std::string* out = &first;
    for (std::uint32_t i = 0; i < n; ++i) {
        const char* element = bytes + i * width;
        out[i].clear();
        out[i].reserve(width);
        // Ends at the first zero or at the full width, so an element without a terminator does not
        // run into the next one.
        for (std::uint64_t k = 0; k < width && element[k] != 0; ++k) out[i].push_back(element[k]);
    }
}

// Reads the first n elements converted to T, whatever number type is stored, into n adjacent
// objects provided by the caller.
template <class Alloc>
template <class T>
requires datatypes::isElementType<T>
void YAbstractNeXusData<Alloc>::asType(T& first, std::uint32_t n) const {
    using E = datatypes::YElement<T>;
    if (_value.type() == datatypes::NONE)
        throw YRuntimeException("No conversion from NONE to " + datatypes::typeStr(E::type));
    if (n > numberOfValues()) throw YOutOfRangeException("Too many elements from data() requested");
    if (n == 0) return;
    if (_value.filter() != image::YCompression::NONE)
        throw YRuntimeException("Cannot convert the pixel type of a compressed image");
    // The whole value is converted even if n is smaller, so reading a large value piece by piece
    // repeats that work.
    const Image converted = _value.asType(E::type, E::bits);
    if (converted.usedBytes() < std::uint64_t(n) * sizeof(T))
        throw YOutOfRangeException("Value holds fewer bytes than its shape needs");
    const auto* in = reinterpret_cast<const datatypes::YStorage<T>*>(converted.cdata());
    T* out = &first;
    for (std::uint32_t i = 0; i < n; ++i) {
        // BOOL storage is compared with 0 rather than cast, so each non-zero stored value reads as
        // true.
        if constexpr (std::is_same_v<T, bool>)
            out[i] = in[i] != 0;
        else
            out[i] = static_cast<T>(in[i]);
    }
}

// ---------------------------------------------------------------------------
// Data sets and attributes

template <class Alloc>
YBasicNeXusData<Alloc>::YBasicNeXusData(Group& parent, const std::string& name, datatypes::Type type,
                                        std::uint32_t typeBits)
    : YAbstractNeXusData<Alloc>(parent, name, DATA, type, typeBits) {}

template <class Alloc>
template <class A2>
YBasicNeXusData<Alloc>::YBasicNeXusData(const YAbstractNeXusData<A2>& source, const Group& target)
    : YAbstractNeXusData<Alloc>(source, target) {}

// As with newSubGroup, a node already at this path is replaced and freed. The data set is in the
// tree when this returns, and the pointer is valid until it is erased or replaced.
template <class Alloc>
YBasicNeXusData<Alloc>* YBasicNeXusData<Alloc>::newDataset(Group& parent, const std::string& name,
                                                           datatypes::Type type, std::uint32_t typeBits) {
    return Node::template _make<YBasicNeXusData>(parent.alloc(), parent, name, type, typeBits);
}

template <class Alloc>
YBasicNeXusAttribute<Alloc>* YBasicNeXusData<Alloc>::addAttribute(const std::string& name,
                                                                  datatypes::Type type,
                                                                  std::uint32_t typeBits) {
    return Attribute::newAttribute(*this, name, type, typeBits);
}

// An attribute is a child node in the same map, so its name is resolved like a path below this
// data set.
template <class Alloc>
YBasicNeXusAttribute<Alloc>& YBasicNeXusData<Alloc>::attribute(const std::string& name) {
    Node& node = this->childElement(name);
    if (node.type() != ATTRIBUTE) throw YOutOfRangeException("No attribute " + name);
    return static_cast<Attribute&>(node);
}
template <class Alloc>
const YBasicNeXusAttribute<Alloc>& YBasicNeXusData<Alloc>::attribute(const std::string& name) const {
    return const_cast<YBasicNeXusData*>(this)->attribute(name);
}

template <class Alloc>
template <class A2>
YBasicNeXusData<Alloc>& YBasicNeXusData<Alloc>::copy(const YBasicNeXusData<A2>& source, const Group& target) {
    // If the target already holds a group or attribute at this path, that node comes back from
    // Node::copy and asData throws.
    return Node::copy(source, target).asData();
}

template <class Alloc>
YBasicNeXusAttribute<Alloc>::YBasicNeXusAttribute(Node& parent, const std::string& name, datatypes::Type type,
                                                  std::uint32_t typeBits)
    : YAbstractNeXusData<Alloc>(parent, name, ATTRIBUTE, type, typeBits) {}

template <class Alloc>
template <class A2>
YBasicNeXusAttribute<Alloc>::YBasicNeXusAttribute(const YAbstractNeXusData<A2>& source, const Group& target)
    : YAbstractNeXusData<Alloc>(source, target) {}

// parent is a plain Node, so groups and data sets can both carry attributes. An existing node of
// the same path is replaced.
template <class Alloc>
YBasicNeXusAttribute<Alloc>* YBasicNeXusAttribute<Alloc>::newAttribute(Node& parent, const std::string& name,
                                                                       datatypes::Type type,
                                                                       std::uint32_t typeBits) {
    return Node::template _make<YBasicNeXusAttribute>(parent.alloc(), parent, name, type, typeBits);
}

template <class Alloc>
template <class A2>
YBasicNeXusAttribute<Alloc>& YBasicNeXusAttribute<Alloc>::copy(const YBasicNeXusAttribute<A2>& source,
                                                               const Group& target) {
    return Node::copy(source, target).asAttribute();
}

}  // namespace halvren::nexus

// Explicit instantiation of every NeXus node class of one allocator form, and
// of the copies from a source form into a target form.
#define Y_NEXUS_VALUE_INSTANCES(A, T)                                                          \
    template void halvren::nexus::YAbstractNeXusData<A>::setValue<T>(const T&);                \
    template void halvren::nexus::YAbstractNeXusData<A>::setValue<T>(const T&, std::uint32_t); \
    template void halvren::nexus::YAbstractNeXusData<A>::asType<T>(T&, std::uint32_t) const;

// The iterators are member templates, which instantiating the node class does not cover, so their
// const and non-const forms are listed one by one. Without them, code that sees just the public
// headers would lack their operators at link time.
#define Y_NEXUS_INSTANTIATE_FORM(A)                                               \
    template class halvren::nexus::YBasicNeXusNode<A>;                            \
    template class halvren::nexus::YBasicNeXusGroup<A>;                           \
    template class halvren::nexus::YAbstractNeXusData<A>;                         \
    template class halvren::nexus::YBasicNeXusData<A>;                            \
    template class halvren::nexus::YBasicNeXusAttribute<A>;                       \
    template class halvren::nexus::YBasicNeXusNode<A>::_WalkIterator<false>;      \
    template class halvren::nexus::YBasicNeXusNode<A>::_WalkIterator<true>;       \
    template class halvren::nexus::YBasicNeXusNode<A>::_AttributeIterator<false>; \
    template class halvren::nexus::YBasicNeXusNode<A>::_AttributeIterator<true>;

// Target form A, source form S.
#define Y_NEXUS_INSTANTIATE_COPIES(A, S)                                                                \
    template halvren::nexus::YBasicNeXusNode<A>& halvren::nexus::YBasicNeXusNode<A>::copy<S>(           \
        const halvren::nexus::YBasicNeXusNode<S>&, const halvren::nexus::YBasicNeXusGroup<A>&);         \
    template halvren::nexus::YBasicNeXusGroup<A>& halvren::nexus::YBasicNeXusNode<A>::copyTree<S>(      \
        const A&, const halvren::nexus::YBasicNeXusNode<S>&);                                           \
    template halvren::nexus::YBasicNeXusGroup<A>& halvren::nexus::YBasicNeXusGroup<A>::copy<S>(         \
        const halvren::nexus::YBasicNeXusGroup<S>&, const halvren::nexus::YBasicNeXusGroup<A>&);        \
    template halvren::nexus::YBasicNeXusData<A>& halvren::nexus::YBasicNeXusData<A>::copy<S>(           \
        const halvren::nexus::YBasicNeXusData<S>&, const halvren::nexus::YBasicNeXusGroup<A>&);         \
    template halvren::nexus::YBasicNeXusAttribute<A>& halvren::nexus::YBasicNeXusAttribute<A>::copy<S>( \
        const halvren::nexus::YBasicNeXusAttribute<S>&, const halvren::nexus::YBasicNeXusGroup<A>&);
