#include <halvren/YShmInitializer.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include <halvren/YException.h>
#include <halvren/YShmNameGuard.h>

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

}  // namespace

class YShmInitializer::YShmInitializerPrivate {
public:
    YShmInitializerPrivate(const std::string& name, std::uint32_t size)
        : name(name),
          size(size),
          guard(name, {"__HALVREN_MAIN_FLK__", "__HALVREN_SUB_FLK__"},
                YShmNameGuard::Sharing::LastUserRemoves,
                {[this] { create(); }, [this] { open(); }, [this] { close(); }, [this] { remove(); }}) {}

    void create();
    void open();
    // Drops this user's share of the mapping, and the process's own when no
    // other user in the process holds one.
    void close() noexcept;
    void remove() noexcept { YShmNameGuard::removeSharedMemory(objectName(name)); }

    std::string name;
    std::uint32_t size;
    Segment segment;
    // Last: it leaves the name before the members its actions use go.
    YShmNameGuard guard;
};

void YShmInitializer::YShmInitializerPrivate::open() {
    auto& table = mappings();
    auto& entry = table[name];
    if (!entry) {
        try {
            // Only an object of this user is used: checked before and after
            // the open, as the name may be taken in between.
            YShmNameGuard::checkSharedMemoryOwner(objectName(name));
            entry = boost::make_shared<image::YShmSegment>(ipc::open_only, objectName(name).c_str());
            YShmNameGuard::checkSharedMemoryOwner(objectName(name));
        } catch (const ipc::interprocess_exception& e) {
            table.erase(name);
            throw YRuntimeException(e.what());
        } catch (...) {
            table.erase(name);
            throw;
        }
    }
    segment = entry;
}

void YShmInitializer::YShmInitializerPrivate::create() {
    // A segment of this name now can only be a leftover of users that ended
    // without removing it.
    remove();
    // Another user's object of the name is not ours to remove: refused.
    YShmNameGuard::checkSharedMemoryOwner(objectName(name));
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        segment = boost::make_shared<image::YShmSegment>(ipc::create_only, objectName(name).c_str(),
                                                         std::size_t(size), nullptr, ownerOnly);
    } catch (const ipc::interprocess_exception& e) {
        throw YRuntimeException(e.what());
    }
    mappings()[name] = segment;
}

void YShmInitializer::YShmInitializerPrivate::close() noexcept {
    segment.reset();
    auto& table = mappings();
    const auto it = table.find(name);
    if (it != table.end() && it->second.use_count() <= 1) table.erase(it);
}

YShmInitializer::YShmInitializer(const char* name, std::uint32_t size) : _d(nullptr) {
    if (!name) throw YRuntimeException("Invalid shared resource name: null");
    _d = new YShmInitializerPrivate(name, size);
}

YShmInitializer::YShmInitializer(const YShmInitializer& other)
    : _d(new YShmInitializerPrivate(other._d->name, other._d->size)) {}

YShmInitializer::~YShmInitializer() { delete _d; }

image::YShmSegmentManager* YShmInitializer::segmentManager() { return _d->segment->get_segment_manager(); }

const image::YShmSegmentManager* YShmInitializer::segmentManager() const {
    return _d->segment->get_segment_manager();
}

}  // namespace halvren::shm
