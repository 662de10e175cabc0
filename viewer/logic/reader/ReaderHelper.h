#pragma once
// The reader helper's side (reader/ReaderHost.h is the viewer's): the
// process that forks a reader process per series on the viewer's request,
// hands the viewer its end of each reader's socket, kills and reaps readers
// and removes the segments they leave; and the passing of descriptors over
// the helper's sockets, which both sides use. For reader/ only.

#include <sys/types.h>

#include <cstddef>

namespace ostrel::reader {

// The environment of a program started as a replacing helper: "<socket
// descriptor> <viewer's pid>"; and the descriptor its socket gets.
inline constexpr const char* HELPER_VARIABLE = "OSTREL_READER_HELPER";
inline constexpr int HELPER_SOCKET_FD = 3;

// One record with a descriptor (if fd >= 0) as SCM_RIGHTS; without
// blocking when `wait` is false. The send's errno, 0 when it went.
int sendWithDescriptor(int socket, const void* bytes, std::size_t n, int fd, bool wait);
// One record and the descriptor it carries (-1 for none, close-on-exec),
// without blocking; the record's length, or -1 with errno.
ssize_t receiveWithDescriptor(int socket, void* bytes, std::size_t n, int& fd);

// Serves as the helper of the viewer `viewer` on its socket until the
// viewer's end closes or the viewer is no longer its parent (a SIGTERM
// while it is, as one sent to the viewer's process group, is the viewer's
// to take); ends the process then, after its readers. `forked`: forked by the
// viewer's start, with nothing but the main thread, whose end the
// parent-death signal follows (a replacement is started from any thread,
// whose end is not the viewer's).
[[noreturn]] void serveHelper(int socket, pid_t viewer, bool forked);
// In a program started as a replacing helper (its environment holds
// HELPER_VARIABLE): serves as the helper and never returns; a variable not
// set by a viewer for this process ends it. Returns at once in any other.
void serveIfReplacingHelper();

}  // namespace ostrel::reader
