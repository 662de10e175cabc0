#include <halvren/YShmInitializer.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/segment_manager.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include <halvren/YException.h>
#include <halvren/YProcessIdentity.h>
#include <halvren/YSafeResourceAccessor.h>
#include <halvren/YShmNameGuard.h>
#include <halvren/YShmSegmentCheck.h>
#include <halvren/YTempDirectory.h>
#include "YShmSegmentCheck_p.h"

namespace halvren::shm {

namespace detail {

// The process that made a segment, kept in the segment as its one unique
// object from the start. Users of the segment keep their lock files in the
// lock directory of their environment; a process of another environment
// finds no lock there and learns from this record that the segment is in use.
struct YShmSegmentMaker {
    std::uint64_t process;
};

}  // namespace detail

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

// The maker of the segment object of that name when that process still runs,
// else 0. Only a segment of this user that nobody else may write, whose
// header is sound, is read, and nothing of it is changed; a damaged one, or
// a leftover whose maker has ended or that records none, gives 0.
std::uint64_t liveMakerOf(const std::string& object) {
    const int fd = ::shm_open(("/" + object).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return 0;
    struct stat st;
    const bool trusted = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
    ::close(fd);
    if (!trusted) return 0;
    std::uint64_t maker = 0;
    try {
        // Read on the check's own mapping, without the index's lock, which a
        // read-only mapping cannot take: the record is made with the segment
        // and never changes.
        detail::checkSegmentObject(
            object,
            [&](const YShmSegmentCheck& check) {
                if (const auto* record = check.findUnique<detail::YShmSegmentMaker>())
                    maker = record->process;
            },
            YShmSegmentCheck::Extent::UniqueObjects);
    } catch (const std::exception&) {
        return 0;
    }
    return maker != 0 && processAlive(maker) ? maker : 0;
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
    void remove() noexcept {
        if (!_othersSegment) YShmNameGuard::removeSharedMemory(objectName(_name));
    }

private:
    std::string _name;
    std::uint32_t _size;
    Segment _segment;
    // Set when create() found the segment made by a running process that
    // keeps its lock files elsewhere: it is not this user's to remove.
    bool _othersSegment = false;
};

image::YShmSegmentManager* SegmentManager::open() {
    auto& table = mappings();
    auto& entry = table[_name];
    if (!entry) {
        try {
            // Only an object of this user is used: checked before and after
            // the open, as the name may be taken in between.
            YShmNameGuard::checkSharedMemoryOwner(objectName(_name));
            // A segment another process damaged is refused before Boost
            // uses it: what its users do not change (the header, the maker's
            // record) before the open, the whole of it once mapped, under
            // its locks, as its users may be allocating in it meanwhile.
            const std::size_t size = detail::checkSegmentObject(
                objectName(_name), [](const YShmSegmentCheck&) {}, YShmSegmentCheck::Extent::UniqueObjects);
            entry = boost::make_shared<image::YShmSegment>(ipc::open_only, objectName(_name).c_str());
            YShmNameGuard::checkSharedMemoryOwner(objectName(_name));
            detail::checkSegmentInUse(*entry->get_segment_manager(), size, objectName(_name));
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
    const std::string object = objectName(_name);
    // Nobody of this lock directory uses the name, but a segment whose maker
    // still runs is in use: that process sees another lock directory.
    // Nothing of it is touched.
    _othersSegment = false;
    if (const std::uint64_t maker = liveMakerOf(object)) {
        _othersSegment = true;
        throw YRuntimeException("The shared-memory segment " + _name + " is in use by process " +
                                pidOf(maker) + ", which keeps its lock files in another directory than " +
                                lockDirectory() +
                                " (XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME or TMPDIR differ between the two); "
                                "nothing was changed");
    }
    // Else a segment of this name can only be a leftover of users that ended
    // without removing it.
    remove();
    // Another user's object of the name is not ours to remove: refused.
    YShmNameGuard::checkSharedMemoryOwner(object);
    ipc::permissions ownerOnly;
    ownerOnly.set_permissions(0600);
    try {
        _segment = boost::make_shared<image::YShmSegment>(ipc::create_only, object.c_str(),
                                                          std::size_t(_size), nullptr, ownerOnly);
        _segment->construct<detail::YShmSegmentMaker>(ipc::unique_instance)(
            detail::YShmSegmentMaker{thisProcess()});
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
