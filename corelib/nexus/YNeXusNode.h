#pragma once
// The node of a NeXus tree: a kind, an absolute path, and one share of the
// ordered path map that every node of the tree shares. Generic over an
// allocator of char: on the heap, or inside a managed shared-memory segment
// (then every stored pointer is an offset pointer and the tree serves every
// process that maps the segment). Nodes have no virtual functions; the kind
// tells which derived class a node object is.

#include <atomic>
#include <boost/container/map.hpp>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <halvren/YBasicImageData.h>
#include <halvren/YExport.h>

namespace halvren::nexus {

enum YNeXusType : std::int32_t { GROUP = 0, DATA = 1, ATTRIBUTE = 2 };

template <class Alloc>
class YBasicNeXusNode;
template <class Alloc>
class YBasicNeXusGroup;
template <class Alloc>
class YAbstractNeXusData;
template <class Alloc>
class YBasicNeXusData;
template <class Alloc>
class YBasicNeXusAttribute;
template <class Alloc>
class YBasicNeXusTree;

namespace detail {

// Whether a heap node still lives, for holders of node pointers that cannot
// follow the tree's changes (the Python node objects). A flag is made when
// first asked for, kept aside by node address, and cleared and dropped by the
// node's destructor, whichever operation frees it: erasing, replacing,
// refilling or releasing its tree, from any caller. Nodes keep nothing of
// their own for it; while no flag is out, freeing a node costs one load.
HALVREN_EXPORT extern std::atomic<std::uint64_t> neXusLivenessFlags;  // flags not yet cleared
HALVREN_EXPORT std::shared_ptr<const std::atomic<bool>> neXusLivenessToken(const void* node);
HALVREN_EXPORT void neXusClearLiveness(const void* node) noexcept;
inline void neXusNodeFreed(const void* node) noexcept {
    if (neXusLivenessFlags.load(std::memory_order_acquire) != 0) neXusClearLiveness(node);
}

}  // namespace detail

template <class Alloc>
class YBasicNeXusNode {
    template <class>
    friend class YBasicNeXusNode;
    template <class>
    friend class YBasicNeXusGroup;
    template <class>
    friend class YAbstractNeXusData;
    template <class>
    friend class YBasicNeXusData;
    template <class>
    friend class YBasicNeXusAttribute;
    template <class>
    friend class YBasicNeXusTree;

public:
    using allocator_type = Alloc;
    using Path = image::YBasicImageData<Alloc>;
    using Group = YBasicNeXusGroup<Alloc>;
    using AbstractData = YAbstractNeXusData<Alloc>;
    using Data = YBasicNeXusData<Alloc>;
    using Attribute = YBasicNeXusAttribute<Alloc>;

    template <class T>
    using Rebind = typename std::allocator_traits<Alloc>::template rebind_alloc<T>;
    template <class T>
    using PointerTo = typename std::allocator_traits<Rebind<T>>::pointer;
    using NodePointer = PointerTo<YBasicNeXusNode>;

    // Byte order of whole paths, bytes compared unsigned, a prefix first: a
    // parent sorts before all of its descendants. Transparent, so that lookups
    // by a process-local string allocate nothing in the tree's memory.
    struct _StringLess {
        using is_transparent = void;
        static std::string_view view(const Path& p) noexcept { return {p.cdata(), p.size()}; }
        static std::string_view view(std::string_view s) noexcept { return s; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return view(a) < view(b);
        }
    };
    using MapValue = std::pair<const Path, NodePointer>;
    using NodeMap = boost::container::map<Path, NodePointer, _StringLess, Rebind<MapValue>>;

    struct _MapBlock;
    // Destroys the path map with its keys; the nodes it points to are not touched.
    class _ShPtrDeleter {
    public:
        explicit _ShPtrDeleter(const Rebind<_MapBlock>& alloc) : _alloc(alloc) {}
        _ShPtrDeleter(const _ShPtrDeleter& other) : _alloc(other._alloc) {}
        void operator()(PointerTo<_MapBlock> map) const;

    private:
        Rebind<_MapBlock> _alloc;
    };
    // The path map and its count block in one allocation.
    struct _MapBlock {
        explicit _MapBlock(const Alloc& alloc);
        std::atomic<std::int32_t> uses;
        _ShPtrDeleter deleter;
        NodeMap map;
    };
    // One share of a path map; the last share runs the deleter.
    class _MapRef {
    public:
        _MapRef() noexcept : _block() {}
        explicit _MapRef(PointerTo<_MapBlock> adopted) noexcept : _block(adopted) {}
        _MapRef(const _MapRef& other) noexcept;
        _MapRef(_MapRef&& other) noexcept : _block(other._block) { other._block = PointerTo<_MapBlock>(); }
        _MapRef& operator=(const _MapRef&) = delete;
        ~_MapRef() { release(); }
        void release() noexcept;
        NodeMap& map() const noexcept { return _block->map; }
        std::int32_t useCount() const noexcept { return _block ? _block->uses.load() : 0; }

    private:
        PointerTo<_MapBlock> _block;
    };

    // The walk of a node: the node itself, then its non-attribute descendants
    // in path order.
    template <bool Const>
    class _WalkIterator {
        friend class YBasicNeXusNode;
        template <bool>
        friend class _WalkIterator;
        using MapIt = std::conditional_t<Const, typename NodeMap::const_iterator, typename NodeMap::iterator>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = YBasicNeXusNode;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const YBasicNeXusNode*, YBasicNeXusNode*>;
        using reference = std::conditional_t<Const, const YBasicNeXusNode&, YBasicNeXusNode&>;

        _WalkIterator() : _cur(), _next(), _end(), _atSelf(false) {}
        template <bool C = Const, class = std::enable_if_t<C>>
        _WalkIterator(const _WalkIterator<false>& other)
            : _cur(other._cur), _next(other._next), _end(other._end), _atSelf(other._atSelf) {}
        reference operator*() const;
        pointer operator->() const { return std::to_address(_cur->second); }
        _WalkIterator& operator++();
        _WalkIterator operator++(int) {
            _WalkIterator before(*this);
            ++*this;
            return before;
        }
        bool operator==(const _WalkIterator& other) const { return _cur == other._cur && _end == other._end; }
        bool operator!=(const _WalkIterator& other) const { return !(*this == other); }

    private:
        _WalkIterator(MapIt cur, MapIt next, MapIt end, bool atSelf)
            : _cur(cur), _next(next), _end(end), _atSelf(atSelf) {}
        MapIt _cur, _next, _end;
        bool _atSelf;
    };
    using iterator = _WalkIterator<false>;
    using const_iterator = _WalkIterator<true>;

    // The attributes of a node as listed when the iterator was made.
    template <bool Const>
    class _AttributeIterator {
        template <bool>
        friend class _AttributeIterator;
        friend class YBasicNeXusNode;
        using Element = std::conditional_t<Const, const Attribute, Attribute>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Attribute;
        using difference_type = std::ptrdiff_t;
        using pointer = Element*;
        using reference = Element&;

        _AttributeIterator() = default;
        template <bool C = Const, class = std::enable_if_t<C>>
        _AttributeIterator(const _AttributeIterator<false>& other)
            : _queue(other._queue.begin(), other._queue.end()) {}
        reference operator*() const;
        pointer operator->() const { return &**this; }
        _AttributeIterator& operator++();
        _AttributeIterator operator++(int) {
            _AttributeIterator before(*this);
            ++*this;
            return before;
        }
        bool operator==(const _AttributeIterator& other) const {
            return _queue.size() == other._queue.size() &&
                   (_queue.empty() || _queue.front() == other._queue.front());
        }
        bool operator!=(const _AttributeIterator& other) const { return !(*this == other); }

    private:
        std::deque<Element*> _queue;
    };
    using attribute_iterator = _AttributeIterator<false>;
    using const_attribute_iterator = _AttributeIterator<true>;

    // A root: a new path map holding "/".
    explicit YBasicNeXusNode(const Alloc& alloc);
    // A child of parent named name (no "/" in it); replaces a node of that path.
    YBasicNeXusNode(YBasicNeXusNode& parent, const std::string& name, YNeXusType type);
    // source placed at its own absolute path in the tree of target; the map is
    // changed only when that path is free.
    template <class A2>
    YBasicNeXusNode(const YBasicNeXusNode<A2>& source, const YBasicNeXusNode& target);
    // A second handle to the same place of the tree; the map is not changed.
    YBasicNeXusNode(const YBasicNeXusNode& other);
    YBasicNeXusNode& operator=(const YBasicNeXusNode&) = delete;
    ~YBasicNeXusNode();

    YNeXusType type() const noexcept { return _type; }
    const Alloc& alloc() const noexcept { return _alloc; }
    std::string path() const { return std::string(_pathView()); }
    std::string name() const;
    YBasicNeXusNode* parent();
    const YBasicNeXusNode* parent() const;
    // Nodes of the whole tree, attributes included.
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(_map.map().size()); }
    bool contains(const YBasicNeXusNode* node) const noexcept;
    // Heap form: a flag that is true while this node lives and false once it
    // has been freed. Holders check it before they use a node they keep.
    std::shared_ptr<const std::atomic<bool>> livenessToken() requires
        std::is_same_v<Alloc, std::allocator<char>> {
        return detail::neXusLivenessToken(this);
    }

    // path and name are resolved against this node: absolute when they start
    // with "/", otherwise below this node.
    YBasicNeXusNode& at(const std::string& path);
    const YBasicNeXusNode& at(const std::string& path) const;
    YBasicNeXusNode& childElement(const std::string& name);
    const YBasicNeXusNode& childElement(const std::string& name) const;

    std::vector<YBasicNeXusNode*> children(bool recursive);
    std::vector<const YBasicNeXusNode*> children(bool recursive) const;
    std::vector<Group*> subGroups(bool recursive);
    std::vector<const Group*> subGroups(bool recursive) const;
    std::vector<Data*> datasets();
    std::vector<const Data*> datasets() const;
    std::vector<Attribute*> attributes();
    std::vector<const Attribute*> attributes() const;

    Group& asGroup();
    const Group& asGroup() const;
    Data& asData();
    const Data& asData() const;
    Attribute& asAttribute();
    const Attribute& asAttribute() const;
    AbstractData& asAbstractData();
    const AbstractData& asAbstractData() const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    attribute_iterator attr_begin();
    attribute_iterator attr_end() { return attribute_iterator(); }
    const_attribute_iterator attr_begin() const;
    const_attribute_iterator attr_end() const { return const_attribute_iterator(); }

    // Creates every missing node along path (resolved against group); the last
    // gets the given kind. Returns the node at the path, existing or new.
    static YBasicNeXusNode& newPath(Group& group, const std::string& path, YNeXusType type);
    // Removes the named node with everything below it; a name without node
    // changes nothing. This node and its ancestors cannot be erased from it.
    void eraseChild(const std::string& name);
    // Frees every node of the tree of node (node included).
    static void eraseTree(YBasicNeXusNode& node);
    // One node (no children, no attributes) of either form, placed at its own
    // path in the tree of target. When that path is taken, the node there is
    // returned and nothing is allocated.
    template <class A2>
    static YBasicNeXusNode& copy(const YBasicNeXusNode<A2>& source, const Group& target);
    // A new tree in alloc with every node of the tree of source; the caller
    // owns it and frees it with eraseTree.
    template <class A2>
    static Group& copyTree(const Alloc& alloc, const YBasicNeXusNode<A2>& source);

    static _MapRef _newNodeMap(const Alloc& alloc);

protected:
    struct _NoEntry {};
    // The constructors above without the map entry: the derived kinds enter
    // the node once their own members are built.
    YBasicNeXusNode(_NoEntry, YBasicNeXusNode& parent, const std::string& name, YNeXusType type);
    template <class A2>
    YBasicNeXusNode(_NoEntry, const YBasicNeXusNode<A2>& source, const YBasicNeXusNode& target);
    void _enter();
    void _enterIfFree();

    std::string_view _pathView() const noexcept { return {_path.cdata(), _path.size()}; }
    std::pair<typename NodeMap::iterator, typename NodeMap::iterator> _run() const;
    template <class Out, class Keep>
    void _list(Out& out, Keep keep, bool recursive) const;
    template <class A2>
    static YBasicNeXusNode& _copyNode(const YBasicNeXusNode<A2>& source, const Group& target);
    template <class N, class... Args>
    static N* _make(const Alloc& alloc, Args&&... args);
    template <class N>
    static void _destroy(N* node) noexcept;
    static void _free(YBasicNeXusNode& node);

    Alloc _alloc;
    _MapRef _map;
    YNeXusType _type;
    Path _path;
};

}  // namespace halvren::nexus
