// Boost.Interprocess first, without the library's settings: refused at compile time.
#include <boost/interprocess/managed_shared_memory.hpp>

#include <halvren/YShmImageData.h>

int main() { return 0; }
