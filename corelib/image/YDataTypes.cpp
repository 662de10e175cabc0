/*
 * Names pixel type codes and tells whether a code and bit width form a supported element type.
 */
#include <halvren/YDataTypes.h>

#include <halvren/YException.h>

namespace halvren::datatypes {

std::string typeStr(Type type) {
    switch (type) {
        case NONE:
            return "NONE";
        case BOOL:
            return "BOOL";
        case CHAR:
            return "CHAR";
        case UINT:
            return "UINT";
        case INT:
            return "INT";
        case FLOAT:
            return "FLOAT";
    }
    throw YNotImplementedException("Unknown data type");
}

// For an unknown code typeStr() throws first, so its message replaces this one.
void throwMissingImplementation(Type type, std::uint32_t bits) {
    throw YNotImplementedException("Missing implementation for type " + typeStr(type) + " of size " +
                                   std::to_string(bits));
}

bool hasElementType(Type type, std::uint32_t bits) noexcept {
    // The fold compares the pair with each listed type: UINT with 16 bits matches, UINT with 12
    // does not.
    return []<class... Ts>(YTypeList<Ts...>, Type t, std::uint32_t b) {
        return ((t == YElement<Ts>::type && b == YElement<Ts>::bits) || ...);
    }(AllElementTypes{}, type, bits);
}

}  // namespace halvren::datatypes
