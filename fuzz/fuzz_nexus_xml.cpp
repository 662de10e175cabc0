// Fuzz target: the NeXus tree's XML reader, and the way back to XML for what
// it accepted.

#include <halvren/YException.h>
#include <halvren/YNeXusTree.h>
#include "fuzz_support.h"

using namespace halvren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        nexus::YNeXusTree tree;
        tree.fromXml(std::string(reinterpret_cast<const char*>(data), size));
        const std::string text = tree.toXml();
        nexus::YNeXusTree again;
        again.fromXml(text);
    } catch (const YException& e) {
        fuzz::rejected(e);
    }
    return 0;
}
