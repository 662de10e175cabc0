/*
 * Extends the value-holding base with attribute handling: attributes are created, looked up and
 * erased by name through the data set they belong to, while the value is read and written through
 * inherited members.
 */
#pragma once
// A DATA node of a NeXus tree: a value with attributes of its own.

#include <cstdint>
#include <memory>
#include <string>

#include <halvren/YAbstractNeXusData.h>

namespace halvren::nexus {

template <class Alloc>
class YBasicNeXusData : public YAbstractNeXusData<Alloc> {
public:
    using Node = YBasicNeXusNode<Alloc>;
    using Group = YBasicNeXusGroup<Alloc>;
    using Attribute = YBasicNeXusAttribute<Alloc>;

    // The parent is a Group, not any node, so passing a data set as parent does not compile.
    YBasicNeXusData(Group& parent, const std::string& name, datatypes::Type type, std::uint32_t typeBits);
    template <class A2>
    YBasicNeXusData(const YAbstractNeXusData<A2>& source, const Group& target);
    YBasicNeXusData(const YBasicNeXusData& other) = default;

    static YBasicNeXusData* newDataset(Group& parent, const std::string& name, datatypes::Type type,
                                       std::uint32_t typeBits);
    Attribute* addAttribute(const std::string& name, datatypes::Type type, std::uint32_t typeBits);
    Attribute& attribute(const std::string& name);
    const Attribute& attribute(const std::string& name) const;
    // this-> is needed because eraseChild sits in a base that depends on Alloc; a name without a
    // node changes nothing.
    void eraseAttribute(const std::string& name) { this->eraseChild(name); }
    // The data set with its value, without its attributes.
    template <class A2>
    static YBasicNeXusData& copy(const YBasicNeXusData<A2>& source, const Group& target);
};

extern template class YBasicNeXusData<std::allocator<char>>;
using YNeXusData = YBasicNeXusData<std::allocator<char>>;

}  // namespace halvren::nexus
