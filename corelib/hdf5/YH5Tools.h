#pragma once
// What the HDF5 handles share: the element-kind code, name listings under a
// location, and the guard that silences HDF5's error printing.

#include <cstdint>
#include <set>
#include <string>

#include <halvren/YExport.h>

namespace halvren::hdf5 {

// Element kind of an HDF5 data set or attribute; always paired with an
// element size in bytes.
enum DataType : std::int32_t { INT = 0, UINT = 1, FLOAT = 2, STRING = 3 };

// Names under an HDF5 location identifier, sorted and unique. kind: 0 groups,
// 1 data sets, 2 attributes, -1 every link. Names starting with '.' are left
// out, except for attributes.
HALVREN_EXPORT std::set<std::string> yH5List(std::int64_t location, int kind);

// Switches HDF5's automatic error printing off for its lifetime, also for
// the caller's own calls into HDF5 (the handles' calls never print: their
// errors' text goes into the exceptions). Guards that overlap must end in the
// reverse order of their construction.
class HALVREN_EXPORT YH5DontPrint {
public:
    YH5DontPrint();
    ~YH5DontPrint();
    YH5DontPrint(const YH5DontPrint&) = delete;
    YH5DontPrint& operator=(const YH5DontPrint&) = delete;

private:
    struct Saved;
    Saved* _saved;
};

}  // namespace halvren::hdf5
