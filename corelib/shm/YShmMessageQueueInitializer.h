#pragma once
// Access to a named Boost.Interprocess message queue that several processes
// create and open in any order, guarded as YShmInitializer guards segments:
// the queue is "__HALVREN__MSQ__" + name, created owner-only, and shares the
// lock files of the name with the segment kind.

#include <halvren/YInterprocessSettings.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstdint>

#include <halvren/YExport.h>

namespace halvren::shm {

class HALVREN_EXPORT YShmMessageQueueInitializer {
public:
    // Creates or opens the queue of that name for maxMessages messages of at
    // most messageSize bytes. Throws YRuntimeException as YShmInitializer.
    YShmMessageQueueInitializer(const char* name, std::uint32_t messageSize, std::uint32_t maxMessages);
    YShmMessageQueueInitializer(const YShmMessageQueueInitializer&) = delete;
    YShmMessageQueueInitializer& operator=(const YShmMessageQueueInitializer&) = delete;
    ~YShmMessageQueueInitializer();

    // The opened queue, valid while this initializer exists.
    boost::interprocess::message_queue* messageQueue();

    class MQPrivate;

private:
    MQPrivate* _d;
};

}  // namespace halvren::shm
