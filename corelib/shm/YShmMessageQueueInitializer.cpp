#include <halvren/YShmMessageQueueInitializer.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include <halvren/YException.h>
#include <halvren/YShmNameGuard.h>

namespace halvren::shm {

namespace ipc = boost::interprocess;

namespace {

using Queue = boost::shared_ptr<ipc::message_queue>;

std::string objectName(const std::string& name) { return "__HALVREN__MSQ__" + name; }

// The one opened queue of each name in this process; the table keeps a
// share. Only the guard's actions, which run one at a time, touch it.
std::map<std::string, Queue>& openedQueues() {
    static std::map<std::string, Queue> table;
    return table;
}

}  // namespace

class YShmMessageQueueInitializer::MQPrivate {
public:
    MQPrivate(const std::string& name, std::uint32_t messageSize, std::uint32_t maxMessages)
        : name(name),
          messageSize(messageSize),
          maxMessages(maxMessages),
          guard(name, {"__HALVREN_MAIN_FLK__", "__HALVREN_SUB_FLK__"},
                YShmNameGuard::Sharing::LastUserRemoves,
                {[this] { create(); }, [this] { open(); }, [this] { close(); }, [this] { remove(); }}) {}

    void create();
    void open();
    // Drops this user's share of the queue, and the process's own when no
    // other user in the process holds one.
    void close() noexcept;
    void remove() noexcept { YShmNameGuard::removeSharedMemory(objectName(name)); }

    std::string name;
    std::uint32_t messageSize;
    std::uint32_t maxMessages;
    Queue queue;
    // Last: it leaves the name before the members its actions use go.
    YShmNameGuard guard;
};

void YShmMessageQueueInitializer::MQPrivate::open() {
    auto& table = openedQueues();
    auto& entry = table[name];
    if (!entry) {
        try {
            // Only an object of this user is used: checked before and after
            // the open, as the name may be taken in between.
            YShmNameGuard::checkSharedMemoryOwner(objectName(name));
            entry = boost::make_shared<ipc::message_queue>(ipc::open_only, objectName(name).c_str());
            YShmNameGuard::checkSharedMemoryOwner(objectName(name));
        } catch (const ipc::interprocess_exception& e) {
            table.erase(name);
            throw YRuntimeException(e.what());
        } catch (...) {
            table.erase(name);
            throw;
        }
    }
    queue = entry;
}

void YShmMessageQueueInitializer::MQPrivate::create() {
    // A queue of this name now can only be a leftover of users that ended
    // without removing it.
    remove();
    // Another user's object of the name is not ours to remove: refused.
    YShmNameGuard::checkSharedMemoryOwner(objectName(name));
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        queue = boost::make_shared<ipc::message_queue>(ipc::create_only, objectName(name).c_str(),
                                                       ipc::message_queue::size_type(maxMessages),
                                                       ipc::message_queue::size_type(messageSize), ownerOnly);
    } catch (const ipc::interprocess_exception& e) {
        throw YRuntimeException(e.what());
    }
    openedQueues()[name] = queue;
}

void YShmMessageQueueInitializer::MQPrivate::close() noexcept {
    queue.reset();
    auto& table = openedQueues();
    const auto it = table.find(name);
    if (it != table.end() && it->second.use_count() <= 1) table.erase(it);
}

YShmMessageQueueInitializer::YShmMessageQueueInitializer(const char* name, std::uint32_t messageSize,
                                                         std::uint32_t maxMessages)
    : _d(nullptr) {
    if (!name) throw YRuntimeException("Invalid shared resource name: null");
    _d = new MQPrivate(name, messageSize, maxMessages);
}

YShmMessageQueueInitializer::~YShmMessageQueueInitializer() { delete _d; }

ipc::message_queue* YShmMessageQueueInitializer::messageQueue() { return _d->queue.get(); }

}  // namespace halvren::shm
