#pragma once
// What the reader tests change of ReaderProcess that no caller does: readers
// started from then on hand their pixels over in their segments, as for a
// viewer that may not read their memory. A friend of ReaderProcess.

#include "reader/ReaderProcess.h"

namespace ostrel::test {

class ReaderProcessPeer {
public:
    static void setPixelsInSegment(bool inSegment) { ReaderProcess::_pixelsInSegment = inSegment; }
};

}  // namespace ostrel::test
