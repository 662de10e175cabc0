#pragma once
// What the remote-control tests read of the server's state, none of it its
// public face: whether it waits in a "waitForClose" for a window to go. A
// friend of OstrelInterface.

#include "api/OstrelInterface.h"

namespace ostrel::test {

class OstrelInterfacePeer {
public:
    explicit OstrelInterfacePeer(const OstrelInterface& server) : _s(server) {}

    bool waitsForClose() const { return _s._waitingForClose.load(); }

private:
    const OstrelInterface& _s;
};

}  // namespace ostrel::test
