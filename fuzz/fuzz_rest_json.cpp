// Fuzz target: the JSON replies of the detector's REST interface, read the
// ways the clients read them (every typed form of parseJsonDict).

#include <set>
#include <vector>

#include <halvren/YException.h>
#include <yimage/YBrenkTools.h>
#include "fuzz_support.h"

using namespace halvren;
namespace bt = imglib::brenktools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::string s;
        std::set<std::string> set;
        std::vector<std::string> list;
        bool b = false;
        int i = 0, j = 0, k = 0;
        double x = 0, y = 0, z = 0;
        bt::parseJsonDict(text, "value", s);
        bt::parseJsonDict(text, "value", s, "allowed_values", set);
        bt::parseJsonDict(text, "value", list);
        bt::parseJsonDict(text, "value", b);
        bt::parseJsonDict(text, "value", i);
        bt::parseJsonDict(text, "value", x, "min", y, "max", z);
        bt::parseJsonDict(text, "value", i, "min", j, "max", k);
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
