/*
 * Adds to the value-holding base the ways to construct, create and copy a node; value access and
 * path handling come from the inherited classes.
 */
#pragma once
// An ATTRIBUTE node of a NeXus tree: a value below a group or a data set.

#include <cstdint>
#include <memory>
#include <string>

#include <halvren/YAbstractNeXusData.h>

namespace halvren::nexus {

template <class Alloc>
class YBasicNeXusAttribute : public YAbstractNeXusData<Alloc> {
public:
    using Node = YBasicNeXusNode<Alloc>;
    using Group = YBasicNeXusGroup<Alloc>;

    // Takes any node as parent, not just a group, because data sets carry attributes too.
    YBasicNeXusAttribute(Node& parent, const std::string& name, datatypes::Type type, std::uint32_t typeBits);
    template <class A2>
    YBasicNeXusAttribute(const YAbstractNeXusData<A2>& source, const Group& target);
    YBasicNeXusAttribute(const YBasicNeXusAttribute& other) = default;

    static YBasicNeXusAttribute* newAttribute(Node& parent, const std::string& name, datatypes::Type type,
                                              std::uint32_t typeBits);
    template <class A2>
    static YBasicNeXusAttribute& copy(const YBasicNeXusAttribute<A2>& source, const Group& target);
};

// The heap form is instantiated once elsewhere, so including this header does not generate it
// again.
extern template class YBasicNeXusAttribute<std::allocator<char>>;
using YNeXusAttribute = YBasicNeXusAttribute<std::allocator<char>>;

}  // namespace halvren::nexus
