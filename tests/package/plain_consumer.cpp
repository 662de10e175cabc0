// An outside program built against the installed headers alone, without the
// definitions the CMake package passes: a process killed while it allocates
// in a segment must not hang the others, and the lock it left taken must
// come out as the library's YTimeoutException.
#include <halvren/YException.h>
#include <halvren/YShmImageData.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace bip = boost::interprocess;
using halvren::image::YShmSegment;

namespace {

char objectPath[64];

// A hang ends the program with a failure, and without its segment.
void onAlarm(int) {
    ::shm_unlink(objectPath);
    ::_exit(3);
}

}  // namespace

int main() {
    const std::string name = "hvt_plain_consumer_" + std::to_string(::getpid());
    std::snprintf(objectPath, sizeof objectPath, "/%s", name.c_str());
    ::signal(SIGALRM, onAlarm);
    alarm(150);
    std::mt19937 random(std::random_device{}());
    int rounds = 0, refused = 0;
    while (refused == 0 && rounds < 30) {
        ++rounds;
        bip::shared_memory_object::remove(name.c_str());
        YShmSegment segment(bip::create_only, name.c_str(), 1 << 20);
        int ready[2];
        if (::pipe(ready) != 0) return 2;
        const pid_t child = ::fork();
        if (child < 0) return 2;
        if (child == 0) {
            YShmSegment mine(bip::open_only, name.c_str());
            (void)!::write(ready[1], "r", 1);
            for (;;) mine.deallocate(mine.allocate(64));
        }
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::usleep(std::uniform_int_distribution<unsigned>(0, 2000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        try {
            segment.deallocate(segment.allocate(64));
        } catch (const halvren::YTimeoutException& e) {
            std::printf("%s\n", e.what());
            ++refused;
        }
    }
    bip::shared_memory_object::remove(name.c_str());
    std::printf("%d rounds, %d refused\n", rounds, refused);
    return refused > 0 ? 0 : 1;
}
