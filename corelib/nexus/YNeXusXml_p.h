#pragma once
// Text pieces of the XML form of a NeXus tree, shared by every allocator form.
// Numbers are written and read without any locale: the process locale (the
// viewer sets the user's) never changes the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <halvren/YDataTypes.h>

namespace halvren::nexus::detail {

// Words of text: runs of characters other than blank, tab, line feed,
// vertical tab, form feed and carriage return.
std::uint32_t countWords(std::string_view text) noexcept;

// Whether name can be written as an XML element name that the reader gets back.
bool isXmlName(std::string_view name) noexcept;

// Pairs of type and width that have a number form: BOOL 8, INT and UINT of 8,
// 16, 32 and 64, FLOAT of 32 and 64.
bool hasNumberForm(datatypes::Type type, std::uint32_t bits) noexcept;

// Appends the n elements at bytes, each as a number followed by one blank:
// integers in decimal, BOOL as 0 or 1, floating point as "%g" with 6 digits.
void writeNumbers(std::string& out, datatypes::Type type, std::uint32_t bits, const char* bytes,
                  std::uint64_t n);

// Reads up to n numbers from text into the elements at bytes, in order, and
// stops at the first that does not read as a number of the element type.
void readNumbers(std::string_view text, datatypes::Type type, std::uint32_t bits, char* bytes,
                 std::uint64_t n);

// What reading one document may allocate for its values: the elements and
// bytes its text accounts for (one element and 8 bytes per character), plus
// an allowance of 65536 elements and 16 MiB for values given by their shape
// alone, which are zero-filled, and for the padding of text lists. A few
// bytes of XML never make gigabytes, and writing the tree back takes time in
// proportion to the text that was read.
class XmlBudget {
public:
    explicit XmlBudget(std::size_t textLength) noexcept;
    // Takes a value of n elements and the given bytes for the element called
    // name, or throws YOutOfRangeException when the document has no room left.
    void take(std::string_view name, std::uint64_t n, std::uint64_t bytes);

private:
    std::uint64_t _elements, _bytes;
};

// Signed 32-bit integers from text, in order, up to the first word that does
// not read as one.
std::vector<std::int32_t> readIntegers(std::string_view text);

}  // namespace halvren::nexus::detail
