#pragma once
// The owner of one NeXus hierarchy. A tree is a value: copies share the whole
// hierarchy, and the first change through a shared tree gives it a private
// copy (values keep sharing their pixel buffers until written).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <halvren/YNeXusAttribute.h>
#include <halvren/YNeXusData.h>
#include <halvren/YNeXusGroup.h>
#include <halvren/YNeXusNode.h>

namespace halvren::nexus {

template <class Alloc>
class YBasicNeXusTree {
    template <class>
    friend class YBasicNeXusTree;

public:
    using allocator_type = Alloc;
    using Node = YBasicNeXusNode<Alloc>;
    using Group = YBasicNeXusGroup<Alloc>;
    template <class T>
    using Rebind = typename std::allocator_traits<Alloc>::template rebind_alloc<T>;
    template <class T>
    using PointerTo = typename std::allocator_traits<Rebind<T>>::pointer;

    // Frees a whole hierarchy through its root.
    class _NodeDeleter {
    public:
        explicit _NodeDeleter(const Rebind<Group>& alloc) : _alloc(alloc) {}
        _NodeDeleter(const _NodeDeleter& other) : _alloc(other._alloc) {}
        void operator()(PointerTo<Group> root) const;
        const Rebind<Group>& allocator() const noexcept { return _alloc; }

    private:
        Rebind<Group> _alloc;
    };
    // The count block of a root: the number of trees that share it.
    struct _RootBlock {
        _RootBlock(PointerTo<Group> r, const Alloc& alloc)
            : uses(1), root(r), deleter(Rebind<Group>(alloc)) {}
        std::atomic<std::int32_t> uses;
        PointerTo<Group> root;
        _NodeDeleter deleter;
    };

    explicit YBasicNeXusTree(const Alloc& alloc = Alloc());
    YBasicNeXusTree(const YBasicNeXusTree& other) noexcept;
    // Shares other's root when alloc is other's allocator (the heap, or the
    // same segment); otherwise a deep copy in alloc.
    YBasicNeXusTree(const YBasicNeXusTree& other, const Alloc& alloc);
    // From the other allocator form: always a deep copy in alloc.
    template <class A2>
    requires(!std::is_same_v<A2, Alloc>)
        YBasicNeXusTree(const YBasicNeXusTree<A2>& other, const Alloc& alloc);
    YBasicNeXusTree(YBasicNeXusTree&& other) noexcept;
    ~YBasicNeXusTree();

    // The tree keeps its own allocator (its segment) in both assignments.
    YBasicNeXusTree& operator=(const YBasicNeXusTree& other);
    YBasicNeXusTree& operator=(YBasicNeXusTree&& other);
    void swap(YBasicNeXusTree& other) noexcept;

    Group& root();
    const Group& root() const;
    Node& at(const std::string& path);
    const Node& at(const std::string& path) const;
    Node& newPath(const std::string& path, YNeXusType type);
    void clear();
    std::uint32_t size() const noexcept;
    Alloc alloc() const { return _alloc; }
    bool contains(const Node* node) const noexcept;

    // The whole tree as XML text, and back. fromXml replaces the tree only when
    // the whole text was read; on any error the tree is unchanged.
    std::string toXml() const;
    void fromXml(const std::string& text);

    void _privatizeRoot();

private:
    void _release() noexcept;
    static PointerTo<_RootBlock> _adopt(Group& root, const Alloc& alloc);

    Alloc _alloc;
    PointerTo<_RootBlock> _block;
};

template <class Alloc>
void swap(YBasicNeXusTree<Alloc>& a, YBasicNeXusTree<Alloc>& b) noexcept {
    a.swap(b);
}

extern template class YBasicNeXusTree<std::allocator<char>>;
using YNeXusTree = YBasicNeXusTree<std::allocator<char>>;

}  // namespace halvren::nexus
