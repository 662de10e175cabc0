#include "YShmInitializer.h"

#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "YException.h"
#include "YSafeResourceAccessor_p.h"

namespace halvren::shm {

namespace ipc = boost::interprocess;

class YShmInitializer::YShmInitializerPrivate {
public:
    struct ResourceManager {
        using Handle = image::YShmSegmentManager*;

        ResourceManager(const std::string& name, std::uint32_t size) : _name(name), _size(size) {}
        ResourceManager fresh() const { return ResourceManager(_name, _size); }
        const std::string& name() const noexcept { return _name; }
        Handle open();
        Handle create();
        void release() noexcept;
        static void remove(const std::string& name) noexcept {
            ipc::shared_memory_object::remove(objectName(name).c_str());
        }
        static std::string objectName(const std::string& name) { return "__HALVREN__DATA__" + name; }

        std::string _name;
        std::uint32_t _size;
        boost::shared_ptr<image::YShmSegment> _segment;
    };

    explicit YShmInitializerPrivate(const ResourceManager& manager) : accessor(manager) {}

    // The one mapping of each name in this process; the table keeps a share.
    static std::map<std::string, boost::shared_ptr<image::YShmSegment>>& _shmTable() {
        static std::map<std::string, boost::shared_ptr<image::YShmSegment>> table;
        return table;
    }

    YSafeResourceAccessor<ResourceManager> accessor;
};

using Manager = YShmInitializer::YShmInitializerPrivate::ResourceManager;

Manager::Handle Manager::open() {
    auto& table = YShmInitializerPrivate::_shmTable();
    auto& entry = table[_name];
    if (!entry) {
        try {
            entry = boost::make_shared<image::YShmSegment>(ipc::open_only, objectName(_name).c_str());
        } catch (const ipc::interprocess_exception& e) {
            table.erase(_name);
            throw YRuntimeException(e.what());
        }
    }
    _segment = entry;
    return _segment->get_segment_manager();
}

Manager::Handle Manager::create() {
    auto& table = YShmInitializerPrivate::_shmTable();
    // A segment of this name now can only be a leftover of users that ended
    // without removing it.
    remove(_name);
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        _segment = boost::make_shared<image::YShmSegment>(ipc::create_only, objectName(_name).c_str(),
                                                          std::size_t(_size), nullptr, ownerOnly);
    } catch (const ipc::interprocess_exception& e) {
        throw YRuntimeException(e.what());
    }
    table[_name] = _segment;
    return _segment->get_segment_manager();
}

void Manager::release() noexcept {
    _segment.reset();
    auto& table = YShmInitializerPrivate::_shmTable();
    const auto it = table.find(_name);
    if (it != table.end() && it->second.use_count() <= 1) table.erase(it);
}

YShmInitializer::YShmInitializer(const char* name, std::uint32_t size) : _d(nullptr) {
    if (!name) throw YRuntimeException("Invalid shared resource name: null");
    _d = new YShmInitializerPrivate(Manager(name, size));
}

YShmInitializer::YShmInitializer(const YShmInitializer& other) : _d(new YShmInitializerPrivate(*other._d)) {}

YShmInitializer::~YShmInitializer() { delete _d; }

image::YShmSegmentManager* YShmInitializer::segmentManager() { return _d->accessor.handle(); }

const image::YShmSegmentManager* YShmInitializer::segmentManager() const { return _d->accessor.handle(); }

}  // namespace halvren::shm
