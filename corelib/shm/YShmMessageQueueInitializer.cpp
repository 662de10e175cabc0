#include <halvren/YShmMessageQueueInitializer.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include <halvren/YException.h>
#include <halvren/YSafeResourceAccessor.h>
#include <halvren/YShmNameGuard.h>

namespace halvren::shm {

namespace ipc = boost::interprocess;

namespace {

using Queue = boost::shared_ptr<ipc::message_queue>;

std::string queueObjectName(const std::string& name) { return "__HALVREN__MSQ__" + name; }

// The one opened queue of each name in this process; the table keeps a
// share. Only the guard's actions, which run one at a time, touch it.
std::map<std::string, Queue>& openedQueues() {
    static std::map<std::string, Queue> table;
    return table;
}

// The queue of a name: made, opened, dropped and removed for the accessor
// that guards it. A copy holds the name and sizes only.
class QueueManager {
public:
    QueueManager(const std::string& name, std::uint32_t messageSize, std::uint32_t maxMessages)
        : _name(name), _messageSize(messageSize), _maxMessages(maxMessages) {}
    QueueManager(const QueueManager& other)
        : _name(other._name), _messageSize(other._messageSize), _maxMessages(other._maxMessages) {}
    QueueManager& operator=(const QueueManager&) = delete;

    const std::string& name() const { return _name; }
    ipc::message_queue* create();
    ipc::message_queue* open();
    // Drops this manager's share of the queue, and the process's own when no
    // other user in the process holds one.
    void close() noexcept;
    void remove() noexcept { YShmNameGuard::removeSharedMemory(queueObjectName(_name)); }

private:
    std::string _name;
    std::uint32_t _messageSize;
    std::uint32_t _maxMessages;
    Queue _queue;
};

ipc::message_queue* QueueManager::open() {
    auto& table = openedQueues();
    auto& entry = table[_name];
    if (!entry) {
        try {
            // Only an object of this user is used: checked before and after
            // the open, as the name may be taken in between.
            YShmNameGuard::checkSharedMemoryOwner(queueObjectName(_name));
            entry = boost::make_shared<ipc::message_queue>(ipc::open_only, queueObjectName(_name).c_str());
            YShmNameGuard::checkSharedMemoryOwner(queueObjectName(_name));
        } catch (const ipc::interprocess_exception& e) {
            table.erase(_name);
            throw YRuntimeException(e.what());
        } catch (...) {
            table.erase(_name);
            throw;
        }
    }
    _queue = entry;
    return _queue.get();
}

ipc::message_queue* QueueManager::create() {
    // A queue of this name now can only be a leftover of users that ended
    // without removing it.
    remove();
    // Another user's object of the name is not ours to remove: refused.
    YShmNameGuard::checkSharedMemoryOwner(queueObjectName(_name));
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        _queue = boost::make_shared<ipc::message_queue>(
            ipc::create_only, queueObjectName(_name).c_str(), ipc::message_queue::size_type(_maxMessages),
            ipc::message_queue::size_type(_messageSize), ownerOnly);
    } catch (const ipc::interprocess_exception& e) {
        throw YRuntimeException(e.what());
    }
    openedQueues()[_name] = _queue;
    return _queue.get();
}

void QueueManager::close() noexcept {
    _queue.reset();
    auto& table = openedQueues();
    const auto it = table.find(_name);
    if (it != table.end() && it->second.use_count() <= 1) table.erase(it);
}

}  // namespace

// The manager the queue was given, and the accessor built from it.
class YShmMessageQueueInitializer::MQPrivate {
public:
    MQPrivate(const std::string& name, std::uint32_t messageSize, std::uint32_t maxMessages)
        : manager(name, messageSize, maxMessages), accessor(manager) {}

    QueueManager manager;
    YSafeResourceAccessor<QueueManager> accessor;
};

YShmMessageQueueInitializer::YShmMessageQueueInitializer(const char* name, std::uint32_t messageSize,
                                                         std::uint32_t maxMessages)
    : _d(nullptr) {
    if (!name) throw YRuntimeException("Invalid shared resource name: null");
    _d = new MQPrivate(name, messageSize, maxMessages);
}

YShmMessageQueueInitializer::~YShmMessageQueueInitializer() { delete _d; }

ipc::message_queue* YShmMessageQueueInitializer::messageQueue() { return _d->accessor.resource(); }

}  // namespace halvren::shm
