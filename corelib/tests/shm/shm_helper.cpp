// Second process of the shared-memory tests. Reads one command per line on
// standard input and writes one reply per line on standard output.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "YException.h"
#include "YShmImage.h"
#include "shm_support.h"

using namespace halvren;
using image::YShmImage;

namespace {

struct State {
    std::unique_ptr<image::YShmSegment> raw;
    image::YShmSegmentManager* manager = nullptr;
};

std::string run(State& s, std::istringstream& in, const std::string& command) {
    if (command == "open") {  // open NAME: maps an existing raw segment
        std::string name;
        in >> name;
        s.raw = std::make_unique<image::YShmSegment>(boost::interprocess::open_only, name.c_str());
        s.manager = s.raw->get_segment_manager();
        return "ok";
    }
    if (!s.manager) return "error no segment";
    const image::YShmAllocator alloc(s.manager);
    if (command == "put") {  // put OBJ W H SEED: a UINT 32 image of counting pixels
        std::string obj;
        unsigned w = 0, h = 0, seed = 0;
        in >> obj >> w >> h >> seed;
        YShmImage* img = s.manager->construct<YShmImage>(obj.c_str())(w, h, alloc, datatypes::UINT, 32u);
        shmtest::fillCounting(*img, seed);
        return "ok";
    }
    if (command == "show") {  // show OBJ
        std::string obj;
        in >> obj;
        YShmImage* img = s.manager->find<YShmImage>(obj.c_str()).first;
        return img ? shmtest::describe(*img) : "missing";
    }
    if (command == "destroy") {  // destroy OBJ
        std::string obj;
        in >> obj;
        return s.manager->destroy<YShmImage>(obj.c_str()) ? "ok" : "missing";
    }
    if (command == "free") return std::to_string(s.manager->get_free_memory());
    return "error unknown command " + command;
}

}  // namespace

int main() {
    State state;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        std::string reply;
        try {
            reply = run(state, in, command);
        } catch (const YException& e) {
            reply = std::string("error YException: ") + e.what();
        } catch (const std::exception& e) {
            reply = std::string("error ") + e.what();
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
