// Second process of the shared-memory tests. Reads one command per line on
// standard input and writes one reply per line on standard output.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YNotificationChain.h>
#include <halvren/YRecursiveMutex.h>
#include <halvren/YShmImage.h>
#include <halvren/YShmInitializer.h>
#include <halvren/YShmMessageQueueInitializer.h>
#include <halvren/YShmSegmentCheck.h>
#include "YShmSegmentCheck_p.h"
#include "shm_support.h"

using namespace halvren;
using image::YShmImage;

namespace {

using Chain = YNotificationChain<image::YShmAllocator>;

struct State {
    std::unique_ptr<image::YShmSegment> raw;
    std::vector<std::unique_ptr<shm::YShmInitializer>> initializers;
    std::vector<std::unique_ptr<shm::YShmMessageQueueInitializer>> queues;
    image::YShmSegmentManager* manager = nullptr;
    // The object and size of the newest initializer's segment.
    std::string object;
    std::size_t size = 0;
};

std::string run(State& s, std::istringstream& in, const std::string& command) {
    if (command == "open") {  // open NAME: maps an existing raw segment
        std::string name;
        in >> name;
        s.raw = std::make_unique<image::YShmSegment>(boost::interprocess::open_only, name.c_str());
        s.manager = s.raw->get_segment_manager();
        return "ok";
    }
    if (command == "init") {  // init NAME SIZE: one more segment initializer
        std::string name;
        std::uint32_t size = 0;
        in >> name >> size;
        s.initializers.push_back(std::make_unique<shm::YShmInitializer>(name.c_str(), size));
        s.manager = s.initializers.back()->segmentManager();
        s.object = "__HALVREN__DATA__" + name;
        s.size = size;
        return "ok";
    }
    if (command == "drop") {  // drop: the newest segment initializer goes
        s.initializers.pop_back();
        s.manager = s.initializers.empty() ? nullptr : s.initializers.back()->segmentManager();
        return "ok";
    }
    if (command == "mqinit") {  // mqinit NAME MESSAGESIZE MAXMESSAGES
        std::string name;
        std::uint32_t size = 0, count = 0;
        in >> name >> size >> count;
        s.queues.push_back(std::make_unique<shm::YShmMessageQueueInitializer>(name.c_str(), size, count));
        return "ok";
    }
    if (command == "mqdrop") {
        s.queues.pop_back();
        return "ok";
    }
    if (command == "mqsend") {  // mqsend TEXT
        std::string text;
        in >> text;
        s.queues.back()->messageQueue()->send(text.data(), text.size(), 0);
        return "ok";
    }
    if (command == "mqrecv") {
        auto* queue = s.queues.back()->messageQueue();
        std::string text(queue->get_max_msg_size(), '\0');
        boost::interprocess::message_queue::size_type received = 0;
        unsigned priority = 0;
        queue->receive(text.data(), text.size(), received, priority);
        return text.substr(0, received);
    }
    if (command == "pid") return std::to_string(::getpid());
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
    if (command == "checked") {  // checked OBJ: the image as the library finds it in a segment it checks
        std::string obj;
        in >> obj;
        const shm::YShmSegmentCheck check(reinterpret_cast<const char*>(s.manager) - shm::detail::managerAt,
                                          s.size, s.object);
        const YShmImage* img = check.find<YShmImage>(obj.c_str());
        if (!img) return "missing";
        check.checkImage(*img);
        return shmtest::describe(*img);
    }
    if (command == "destroy") {  // destroy OBJ
        std::string obj;
        in >> obj;
        return s.manager->destroy<YShmImage>(obj.c_str()) ? "ok" : "missing";
    }
    if (command == "free") return std::to_string(s.manager->get_free_memory());
    if (command == "write" || command == "read") {  // write OBJ VALUE, read OBJ: one number in the segment
        std::string obj;
        in >> obj;
        auto* value = s.manager->find_or_construct<std::uint64_t>(obj.c_str())(0);
        if (command == "write") in >> *value;
        return std::to_string(*value);
    }
    if (command == "lock" || command == "trylock" ||
        command == "unlock") {  // lock OBJ: a mutex in the segment
        std::string obj;
        in >> obj;
        auto* mutex = s.manager->find_or_construct<YRecursiveMutex>(obj.c_str())();
        if (command == "trylock") return mutex->tryLock() ? "true" : "false";
        if (command == "lock")
            mutex->lock();
        else
            mutex->unlock();
        return "count " + std::to_string(mutex->lockCount());
    }
    if (command == "churn") {  // churn: says so, then allocates and frees in the segment until killed
        std::cout << "churning" << std::endl;
        for (std::size_t n = 1;; n = n * 7 % 4093 + 1) s.manager->deallocate(s.manager->allocate(n * 16));
    }
    if (command ==
        "holdalloc") {  // holdalloc: takes the segment's allocator lock, says so, keeps it until killed
        // Boost's best-fit header, the first part of the segment manager,
        // derives from the allocator's lock.
        auto* lock = reinterpret_cast<image::detail::YSegmentLockFamily::mutex_type*>(s.manager);
        lock->lock();
        std::cout << "holding" << std::endl;
        for (;;) ::pause();
    }
    if (command ==
        "hammer") {  // hammer OBJ: says so, then takes and gives up the mutex (two levels) until killed
        std::string obj;
        in >> obj;
        auto* mutex = s.manager->find_or_construct<YRecursiveMutex>(obj.c_str())();
        auto* value = s.manager->find_or_construct<std::uint64_t>((obj + ".n").c_str())(0);
        std::cout << "hammering" << std::endl;
        for (;;) {
            mutex->lock();
            mutex->lock();
            ++*value;
            mutex->unlock();
            mutex->unlock();
        }
    }
    if (command == "wait") {  // wait OBJ TAG: takes the chain's lock, says so, waits and records its turn
        std::string obj;
        std::uint32_t tag = 0;
        in >> obj >> tag;
        Chain* chain = s.manager->find_or_construct<Chain>(obj.c_str())(alloc);
        auto* log = s.manager->find_or_construct<shmtest::TurnLog>((obj + ".log").c_str())();
        chain->lock();
        std::cout << "locked" << std::endl;
        chain->wait();
        log->tags[log->count++ % 32] = tag;
        chain->unlock();
        return "woke " + std::to_string(tag);
    }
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
        } catch (const YRuntimeException& e) {
            reply = std::string("error YRuntimeException: ") + e.what();
        } catch (const YException& e) {
            reply = std::string("error YException: ") + e.what();
        } catch (const std::exception& e) {
            reply = std::string("error ") + e.what();
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
