#include <halvren/YShmInitializer.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include <halvren/YException.h>
#include <halvren/YSafeResourceAccessor.h>
#include <halvren/YShmNameGuard.h>
#include <halvren/YShmSegmentCheck.h>

namespace halvren::shm {

namespace ipc = boost::interprocess;

namespace {

using Segment = boost::shared_ptr<image::YShmSegment>;

std::string objectName(const std::string& name) { return "__HALVREN__DATA__" + name; }

// The one mapping of each name in this process; the table keeps a share. Only
// the guard's actions, which run one at a time, touch it.
std::map<std::string, Segment>& mappings() {
    static std::map<std::string, Segment> table;
    return table;
}

// The segment of a name: made, opened, dropped and removed for the accessor
// that guards it. A copy holds the name and size only.
class SegmentManager {
public:
    SegmentManager(const std::string& name, std::uint32_t size) : _name(name), _size(size) {}
    SegmentManager(const SegmentManager& other) : _name(other._name), _size(other._size) {}
    SegmentManager& operator=(const SegmentManager&) = delete;

    const std::string& name() const { return _name; }
    std::uint32_t size() const { return _size; }
    image::YShmSegmentManager* create();
    image::YShmSegmentManager* open();
    // Drops this manager's share of the mapping, and the process's own when
    // no other user in the process holds one.
    void close() noexcept;
    void remove() noexcept { YShmNameGuard::removeSharedMemory(objectName(_name)); }

private:
    std::string _name;
    std::uint32_t _size;
    Segment _segment;
};

image::YShmSegmentManager* SegmentManager::open() {
    auto& table = mappings();
    auto& entry = table[_name];
    if (!entry) {
        try {
            // Only an object of this user is used: checked before and after
            // the open, as the name may be taken in between.
            YShmNameGuard::checkSharedMemoryOwner(objectName(_name));
            // A header another process damaged is refused before Boost uses it.
            checkSegmentObject(objectName(_name));
            entry = boost::make_shared<image::YShmSegment>(ipc::open_only, objectName(_name).c_str());
            YShmNameGuard::checkSharedMemoryOwner(objectName(_name));
        } catch (const ipc::interprocess_exception& e) {
            table.erase(_name);
            throw YRuntimeException(e.what());
        } catch (...) {
            table.erase(_name);
            throw;
        }
    }
    _segment = entry;
    return _segment->get_segment_manager();
}

image::YShmSegmentManager* SegmentManager::create() {
    // A segment of this name now can only be a leftover of users that ended
    // without removing it.
    remove();
    // Another user's object of the name is not ours to remove: refused.
    YShmNameGuard::checkSharedMemoryOwner(objectName(_name));
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        _segment = boost::make_shared<image::YShmSegment>(ipc::create_only, objectName(_name).c_str(),
                                                          std::size_t(_size), nullptr, ownerOnly);
    } catch (const ipc::interprocess_exception& e) {
        throw YRuntimeException(e.what());
    }
    mappings()[_name] = _segment;
    return _segment->get_segment_manager();
}

void SegmentManager::close() noexcept {
    _segment.reset();
    auto& table = mappings();
    const auto it = table.find(_name);
    if (it != table.end() && it->second.use_count() <= 1) table.erase(it);
}

}  // namespace

class YShmInitializer::YShmInitializerPrivate {
public:
    YShmInitializerPrivate(const std::string& name, std::uint32_t size)
        : accessor(SegmentManager(name, size)) {}

    YSafeResourceAccessor<SegmentManager> accessor;
};

YShmInitializer::YShmInitializer(const char* name, std::uint32_t size) : _d(nullptr) {
    if (!name) throw YRuntimeException("Invalid shared resource name: null");
    _d = new YShmInitializerPrivate(name, size);
}

YShmInitializer::YShmInitializer(const YShmInitializer& other) : _d(new YShmInitializerPrivate(*other._d)) {}

YShmInitializer::~YShmInitializer() { delete _d; }

image::YShmSegmentManager* YShmInitializer::segmentManager() { return _d->accessor.resource(); }

const image::YShmSegmentManager* YShmInitializer::segmentManager() const { return _d->accessor.resource(); }

}  // namespace halvren::shm
