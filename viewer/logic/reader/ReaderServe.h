#pragma once
// The reader process's side (reader/ReaderHost.h): serves the requests of
// its socket, one at a time, with one image series, until the viewer closes
// its end; the frames go back in a shared-memory segment of the reader's
// own (reader/ReaderProtocol.h).

namespace ostrel {

// Never returns: ends the process once the socket closes, after removing
// its segment.
[[noreturn]] void serveReader(int socket);

}  // namespace ostrel
