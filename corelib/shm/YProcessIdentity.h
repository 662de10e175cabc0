#pragma once
// Processes as shared objects record them: the maker of a segment, the ends
// of a message channel. A record outlives its process when that one is
// killed; processAlive() tells such a record from a running process.

#include <cstdint>
#include <string>

#include <halvren/YExport.h>

namespace halvren::shm {

// This process as a record: its pid in the low 32 bits and the low 32 bits
// of its start time (clock ticks after boot) above, so that a pid taken
// again by a later process is not mistaken for the one recorded. Never 0.
HALVREN_EXPORT std::uint64_t thisProcess();

// Whether the recorded process still runs: a zombie has ended, and so has a
// process of that pid that started at another time. Without /proc the pid
// alone tells. A record of 0 is no process.
HALVREN_EXPORT bool processAlive(std::uint64_t identity);

// The pid of a record, as text for messages.
HALVREN_EXPORT std::string pidOf(std::uint64_t identity);

}  // namespace halvren::shm
