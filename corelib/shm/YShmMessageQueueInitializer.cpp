#include "YShmMessageQueueInitializer.h"

#include <boost/interprocess/permissions.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "YException.h"
#include "YSafeResourceAccessor_p.h"

namespace halvren::shm {

namespace ipc = boost::interprocess;

class YShmMessageQueueInitializer::MQPrivate {
public:
    struct ResourceManager {
        using Handle = ipc::message_queue*;

        ResourceManager(const std::string& name, std::uint32_t messageSize, std::uint32_t maxMessages)
            : _name(name), _messageSize(messageSize), _maxMessages(maxMessages) {}
        ResourceManager fresh() const { return ResourceManager(_name, _messageSize, _maxMessages); }
        const std::string& name() const noexcept { return _name; }
        Handle open();
        Handle create();
        void release() noexcept;
        static void remove(const std::string& name) noexcept {
            ipc::message_queue::remove(objectName(name).c_str());
        }
        static std::string objectName(const std::string& name) { return "__HALVREN__MSQ__" + name; }

        std::string _name;
        std::uint32_t _messageSize;
        std::uint32_t _maxMessages;
        boost::shared_ptr<ipc::message_queue> _queue;
    };

    explicit MQPrivate(const ResourceManager& given) : manager(given), accessor(manager) {}

    // The one opened queue of each name in this process; the table keeps a share.
    static std::map<std::string, boost::shared_ptr<ipc::message_queue>>& _shmTable() {
        static std::map<std::string, boost::shared_ptr<ipc::message_queue>> table;
        return table;
    }

    ResourceManager manager;
    YSafeResourceAccessor<ResourceManager> accessor;
};

using Manager = YShmMessageQueueInitializer::MQPrivate::ResourceManager;

Manager::Handle Manager::open() {
    auto& table = MQPrivate::_shmTable();
    auto& entry = table[_name];
    if (!entry) {
        try {
            entry = boost::make_shared<ipc::message_queue>(ipc::open_only, objectName(_name).c_str());
        } catch (const ipc::interprocess_exception& e) {
            table.erase(_name);
            throw YRuntimeException(e.what());
        }
    }
    _queue = entry;
    return _queue.get();
}

Manager::Handle Manager::create() {
    auto& table = MQPrivate::_shmTable();
    // A queue of this name now can only be a leftover of users that ended
    // without removing it.
    remove(_name);
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        _queue = boost::make_shared<ipc::message_queue>(
            ipc::create_only, objectName(_name).c_str(), ipc::message_queue::size_type(_maxMessages),
            ipc::message_queue::size_type(_messageSize), ownerOnly);
    } catch (const ipc::interprocess_exception& e) {
        throw YRuntimeException(e.what());
    }
    table[_name] = _queue;
    return _queue.get();
}

void Manager::release() noexcept {
    _queue.reset();
    auto& table = MQPrivate::_shmTable();
    const auto it = table.find(_name);
    if (it != table.end() && it->second.use_count() <= 1) table.erase(it);
}

YShmMessageQueueInitializer::YShmMessageQueueInitializer(const char* name, std::uint32_t messageSize,
                                                         std::uint32_t maxMessages)
    : _d(nullptr) {
    if (!name) throw YRuntimeException("Invalid shared resource name: null");
    _d = new MQPrivate(Manager(name, messageSize, maxMessages));
}

YShmMessageQueueInitializer::~YShmMessageQueueInitializer() { delete _d; }

ipc::message_queue* YShmMessageQueueInitializer::messageQueue() { return _d->accessor.handle(); }

}  // namespace halvren::shm
