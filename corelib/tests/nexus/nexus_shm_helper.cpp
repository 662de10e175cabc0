// A second process for the shared-memory NeXus tests: opens a segment by name,
// finds the tree object "tree" in it, and works on it.
//   nexus_shm_helper <segment> xml    prints the tree's XML form
//   nexus_shm_helper <segment> add    adds /entry/helper (text "from helper"),
//                                     then prints the XML form
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <halvren/YShmNeXus.h>

using namespace halvren;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    try {
        image::YShmSegment segment(boost::interprocess::open_only, argv[1]);
        auto* tree = segment.find<nexus::YShmNeXusTree>("tree").first;
        if (!tree) return 3;
        if (std::strcmp(argv[2], "add") == 0)
            tree->newPath("/entry/helper", nexus::DATA).asData().setValue(std::string("from helper"));
        const std::string xml = tree->toXml();
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
