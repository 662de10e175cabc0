#pragma once
// What the reader tests change of ReaderProcess that no caller does: readers
// started from then on hand their pixels over in their segments, as for a
// viewer that may not read their memory. A friend of ReaderProcess. And what
// they see of ReaderHost: the calls waiting for the helper's answer, and the
// program a replacing helper starts from.

#include "reader/ReaderHost.h"
#include "reader/ReaderProcess.h"

namespace ostrel::test {

class ReaderProcessPeer {
public:
    static void setPixelsInSegment(bool inSegment) { ReaderProcess::_pixelsInSegment = inSegment; }
};

class ReaderHostPeer {
public:
    static int callsWaiting() noexcept { return ReaderHost::_callsWaiting(); }
    // Replacing helpers are started from `path` from then on (nullptr: this
    // program again).
    static void setHelperProgram(const char* path) noexcept {
        ReaderHost::_setHelperProgram(path ? path : "/proc/self/exe");
    }
};

}  // namespace ostrel::test
