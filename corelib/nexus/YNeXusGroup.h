#pragma once
// A GROUP node of a NeXus tree: makes roots, subgroups, data sets and
// attributes, and finds its children by kind.

#include <cstdint>
#include <memory>
#include <string>

#include <halvren/YDataTypes.h>
#include <halvren/YNeXusNode.h>

namespace halvren::nexus {

template <class Alloc>
class YBasicNeXusGroup : public YBasicNeXusNode<Alloc> {
    template <class>
    friend class YBasicNeXusNode;

public:
    using Node = YBasicNeXusNode<Alloc>;
    using Data = YBasicNeXusData<Alloc>;
    using Attribute = YBasicNeXusAttribute<Alloc>;

    // A root group; use newRoot for a tree that eraseTree may free.
    explicit YBasicNeXusGroup(const Alloc& alloc);
    YBasicNeXusGroup(YBasicNeXusGroup& parent, const std::string& name);
    template <class A2>
    YBasicNeXusGroup(const YBasicNeXusNode<A2>& source, const YBasicNeXusGroup& target);
    YBasicNeXusGroup(const YBasicNeXusGroup& other) = default;

    // The root of a new tree, owned by the caller (freed with eraseTree).
    static YBasicNeXusGroup* newRoot(const Alloc& alloc);
    static YBasicNeXusGroup* newSubGroup(YBasicNeXusGroup& parent, const std::string& name);
    YBasicNeXusGroup* addSubGroup(const std::string& name);
    Data* addDataset(const std::string& name, datatypes::Type type, std::uint32_t typeBits);
    Attribute* addAttribute(const std::string& name, datatypes::Type type, std::uint32_t typeBits);

    YBasicNeXusGroup& subGroup(const std::string& name);
    const YBasicNeXusGroup& subGroup(const std::string& name) const;
    Data& dataset(const std::string& name);
    const Data& dataset(const std::string& name) const;
    Attribute& attribute(const std::string& name);
    const Attribute& attribute(const std::string& name) const;

    Node& newPath(const std::string& path, YNeXusType type) { return Node::newPath(*this, path, type); }
    template <class A2>
    static YBasicNeXusGroup& copy(const YBasicNeXusGroup<A2>& source, const YBasicNeXusGroup& target);
};

extern template class YBasicNeXusNode<std::allocator<char>>;
extern template class YBasicNeXusGroup<std::allocator<char>>;
using YNeXusNode = YBasicNeXusNode<std::allocator<char>>;
using YNeXusGroup = YBasicNeXusGroup<std::allocator<char>>;

}  // namespace halvren::nexus
