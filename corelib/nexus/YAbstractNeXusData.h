#pragma once
// A node that carries a value: a data set or an attribute. The value is an
// image: numbers of one element type (a scalar or an array of any shape), or
// text as CHAR elements of one fixed width.

#include <cstdint>
#include <memory>
#include <string>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include <halvren/YNeXusGroup.h>
#include <halvren/YNeXusNode.h>

namespace halvren::nexus {

template <class Alloc>
class YAbstractNeXusData : public YBasicNeXusNode<Alloc> {
    template <class>
    friend class YAbstractNeXusData;
    template <class>
    friend class YBasicNeXusNode;

public:
    using Node = YBasicNeXusNode<Alloc>;
    using Group = YBasicNeXusGroup<Alloc>;
    using Image = image::YBasicImage<Alloc>;

    // A child of parent of the given kind with an empty value of (type, typeBits).
    YAbstractNeXusData(Node& parent, const std::string& name, YNeXusType kind, datatypes::Type type,
                       std::uint32_t typeBits);
    // A copy of source (either form) at its own path in the tree of target;
    // the value's bytes are shared within one allocator, copied across.
    template <class A2>
    YAbstractNeXusData(const YAbstractNeXusData<A2>& source, const Group& target);
    // A second handle to the same node, sharing the value's bytes.
    YAbstractNeXusData(const YAbstractNeXusData& other) = default;

    Image& data() noexcept { return _value; }
    const Image& data() const noexcept { return _value; }

    void setValue(const std::string& value);
    // n strings from first on, as a one-dimensional CHAR value of the width
    // of the longest plus one.
    void setValue(const std::string& first, std::uint32_t n);
    template <class T>
    requires datatypes::isElementType<T>
    void setValue(const T& value);
    template <class T>
    requires datatypes::isElementType<T>
    void setValue(const T& first, std::uint32_t n);

    // The first n elements of a CHAR value as strings, into first and the
    // n - 1 strings after it.
    void asType(std::string& first, std::uint32_t n) const;
    // The first n elements converted to T, into first and the n - 1 objects after it.
    template <class T>
    requires datatypes::isElementType<T>
    void asType(T& first, std::uint32_t n) const;

    std::uint32_t numberOfValues() const noexcept { return static_cast<std::uint32_t>(_value.size()); }

protected:
    void _replaceValue(const Image& fresh);

    Image _value;
};

extern template class YAbstractNeXusData<std::allocator<char>>;

}  // namespace halvren::nexus
