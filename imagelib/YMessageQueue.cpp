#include <yimage/YMessageQueue.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YProcessIdentity.h>
#include <halvren/YShmNameGuard.h>
#include <halvren/YShmSegmentCheck.h>
#include <halvren/YTempDirectory.h>
#include <yimage/YShmYImage.h>
#include "YArray_impl.h"
#include "YDrawingList_impl.h"
#include "YMessageQueue_p.h"
#include "YSegmentGuard_p.h"
#include "YTransferDigest_p.h"

namespace bip = boost::interprocess;

namespace halvren::imglib {

using image::YShmAllocator;
using ShmDrawingList = YDrawingList<YShmAllocator>;
using ShmPixelList = YArray<YPixel, YShmAllocator>;

template class YDrawingList<YShmAllocator>;
template class YArray<YPixel, YShmAllocator>;

namespace {

using shm::pidOf;
using shm::processAlive;
using shm::thisProcess;

constexpr std::size_t maxMessageSize = 4096;
constexpr std::size_t maxMessages = 100;
constexpr std::size_t adminSegmentSize = 4096;
constexpr std::uint64_t segmentGrowth = 4194304;

// Blocking waits run in slices of this length, so that a waiting call sees
// the channel being closed by another thread of the process.
constexpr long waitSliceNs = 20'000'000;

// The locks and wake-ups of the channel live in its shared object and are
// made to outlive any process that uses them: a process may be killed at any
// point, also while it holds a lock.
//
// SharedLock: a process-shared robust mutex. Taking it tells whether its last
// holder died holding it; the caller then repairs what the lock guards.
struct SharedLock {
    pthread_mutex_t mutex;

    void init() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        const int rc = pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0)
            throw YMessageQueueException(std::string("Cannot make a lock of the channel: ") +
                                         std::strerror(rc));
    }
    // True when the previous holder died holding the lock.
    bool lock() {
        const int rc = pthread_mutex_lock(&mutex);
        if (rc == 0) return false;
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&mutex);
            return true;
        }
        throw YMessageQueueException(std::string("Cannot take a lock of the channel: ") + std::strerror(rc));
    }
    void unlock() noexcept { pthread_mutex_unlock(&mutex); }
};

// SharedEvent: a counter that waiters sleep on (a futex word). It keeps no
// record of single waiters, so a waiter that dies leaves nothing behind.
struct SharedEvent {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> waiters{0};

    void notifyAll() noexcept {
        sequence.fetch_add(1);
        if (waiters.load() != 0)
            ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sequence), FUTEX_WAKE, INT_MAX, nullptr,
                      nullptr, 0);
    }
};
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

// Holds a SharedLock for a scope. ownerDied() tells whether a dead holder was
// found on taking it or on waking from a wait.
class SharedLockHolder {
public:
    explicit SharedLockHolder(SharedLock& lock) : _lock(lock), _ownerDied(lock.lock()) {}
    ~SharedLockHolder() { _lock.unlock(); }
    SharedLockHolder(const SharedLockHolder&) = delete;
    SharedLockHolder& operator=(const SharedLockHolder&) = delete;

    bool ownerDied() const noexcept { return _ownerDied; }
    void repaired() noexcept { _ownerDied = false; }

    // Sleeps until the event is notified or `ns` nanoseconds (at most a
    // wait slice) have passed; the lock is given up meanwhile and held again
    // on return.
    void waitSlice(SharedEvent& event, long ns = waitSliceNs) {
        event.waiters.fetch_add(1);
        const std::uint32_t seen = event.sequence.load();
        _lock.unlock();
        const timespec slice{0, ns};
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&event.sequence), FUTEX_WAIT, seen, &slice,
                  nullptr, 0);
        const bool died = _lock.lock();
        event.waiters.fetch_sub(1);
        _ownerDied = _ownerDied || died;
    }

private:
    SharedLock& _lock;
    bool _ownerDied;
};

// The hand-over of one direction of object transfer.
struct MessageCondition {
    SharedLock mutex;
    SharedEvent changed;
    bool ready;  // the data segment of the direction holds no object
    // The sending process of the object held, and the one it is for (0:
    // whoever takes it); see shm::thisProcess().
    std::uint64_t from;
    std::uint64_t to;
    // Counts removals of the direction's data segment: a side whose mapping
    // is older maps the segment anew.
    std::uint64_t generation;
    // What the sender left in the data segment: the end of the bytes its
    // blocks use; where an image's pixel bytes lie (their offset and length;
    // 0 and 0 for other objects) and their digest, taken as they were copied
    // in; and the digest of the other bytes from the first block to the end
    // (digestAround). The receiver takes the object only when the segment
    // still holds those bytes, and keeps its copy of the pixels only when it
    // copied the same bytes out.
    std::uint64_t usedEnd;
    std::uint64_t pixelsAt;
    std::uint64_t pixelBytes;
    std::uint64_t pixelDigest;
    std::uint64_t digest;
};

// One direction of text messages: a ring of records. Where the records start
// and how many there are is one 64-bit word, so that a writer killed at any
// point leaves either the old or the new state: a message is in the ring
// whole or not at all.
struct TextRing {
    SharedLock mutex;
    SharedEvent changed;
    std::atomic<std::uint64_t> state;  // first record | count << 32
    struct Record {
        std::uint64_t from;  // as in MessageCondition
        std::uint64_t to;
        std::uint32_t size;
        char bytes[maxMessageSize];
    } records[maxMessages];
};

// The names of a channel's objects and lock files: these prefixes, then
// the channel's name.
const char* const adminPrefix = "__HALVREN_OSTREL_MSQ_ADMIN_";
const char* const dataPrefixes[2] = {"__HALVREN_OSTREL_MSQ_DATA_1", "__HALVREN_OSTREL_MSQ_DATA_2"};
const shm::YShmNameGuard::LockFiles lockFiles{"__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"};

// Adds the channel names of the directory's entries that start with one
// of the prefixes; an unreadable directory adds nothing.
void channelNamesIn(const std::string& directory, std::initializer_list<std::string> prefixes,
                    std::set<std::string>& names) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        for (const std::string& prefix : prefixes) {
            if (file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0)
                names.insert(file.substr(prefix.size()));
        }
    }
    ::closedir(dir);
}

constexpr std::uint64_t channelMagic = 0x354c4e4e41485359ull;  // "YSHANNL5"

// The shared object of a channel: the hand-overs and text rings of both
// directions, index 0 carrying from the opening side to the main side.
struct ChannelState {
    std::uint64_t magic;
    std::uint64_t bytes;
    // 1 when a server serves the channel (openMainSide), having made it or
    // taken it over: such a channel, its server killed, waits for the next
    // server to replace it.
    std::atomic<std::uint64_t> server;
    MessageCondition conditions[2];
    TextRing rings[2];
    // The processes holding the two ends (0: none): the main side, then the
    // client. Written under the name's lock files, when an end opens or
    // closes; a killed process leaves its entry, which processAlive() sees
    // through.
    std::atomic<std::uint64_t> ends[2];
    // The server that took the channel over from the plain open() that made
    // it (0: none): it holds the main side's end but uses the directions of
    // the opening side, where the maker's texts and objects wait for it, and
    // its clients use those of the main side. It holds no lock file of the
    // channel: the maker's main lock, and the next client's, mark the name as
    // in use meanwhile.
    std::atomic<std::uint64_t> takenOver;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Where a segment's manager begins in its object, after the word that says
// whether the segment is made (Boost's layout of managed shared memory), and
// that word's value once it is.
constexpr std::size_t managerAt = bip::ipcdetail::shmem_open_or_create<
    image::YShmSegmentManager::memory_algorithm>::type::ManagedOpenOrCreateUserOffset;
constexpr std::uint32_t madeState = 2;

// The segment of Boost's over this process's own memory in which the sender
// builds an object, laid out as the data segment it is then copied into.
using BuiltSegment =
    bip::basic_managed_external_buffer<char, image::YShmSegmentManager::memory_algorithm, bip::iset_index>;
static_assert(std::is_same_v<BuiltSegment::segment_manager, image::YShmSegmentManager>);

// Zeroed, page-aligned bytes of this process's own.
class OwnBytes {
public:
    OwnBytes() = default;
    explicit OwnBytes(std::size_t bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw YMessageQueueException("Cannot allocate " + std::to_string(bytes) +
                                         " bytes for a data segment: " + std::strerror(errno));
        _data = static_cast<unsigned char*>(p);
        _bytes = bytes;
    }
    ~OwnBytes() { reset(); }
    OwnBytes(const OwnBytes&) = delete;
    OwnBytes& operator=(const OwnBytes&) = delete;
    OwnBytes& operator=(OwnBytes&& other) noexcept {
        reset();
        std::swap(_data, other._data);
        std::swap(_bytes, other._bytes);
        return *this;
    }
    void reset() noexcept {
        if (_data) ::munmap(_data, _bytes);
        _data = nullptr;
        _bytes = 0;
    }
    unsigned char* data() const noexcept { return _data; }

private:
    unsigned char* _data = nullptr;
    std::size_t _bytes = 0;
};

// The stretches of a segment of `bytes` bytes that a transfer moves, given
// the end of the bytes its blocks use: from its start to a page past that
// end (the next block's header and its links in the tree of free blocks),
// and its last page (the allocator's end block). What lies between is free
// room that nobody reads.
template <class F>
void forEachStretch(std::uint64_t usedEnd, std::size_t bytes, F f) {
    constexpr std::size_t page = 4096;
    const std::size_t head = usedEnd < bytes - std::min(bytes, page) ? std::size_t(usedEnd) + page : bytes;
    f(std::size_t(0), head);
    const std::size_t tail = std::max(head, bytes - std::min(bytes, page));
    if (tail < bytes) f(tail, bytes - tail);
}

// One side's mapping of a data segment, kept from transfer to transfer so
// that its pages are not faulted in again each time, and its own copy of
// the segment. Another process of the user may write into the segment at any
// time, or cut it short: nothing but the guarded copies
// (YSegmentGuard_p.h) reads or writes the mapping. The sender builds its
// object in its own segment (BuiltSegment) and copies it in; the receiver
// copies the segment out and checks, reads and destroys the object in its
// copy, then copies back what the destruction changed.
struct DataMapping {
    detail::SharedMapping shared;
    std::uint64_t generation = 0;
    // The object, opened as it was mapped, for its size at each transfer.
    int fd = -1;
    // The mapping's size, and this side's copy of as many bytes.
    std::size_t bytes = 0;
    OwnBytes own;
    std::unique_ptr<BuiltSegment> built;  // the sender's, over `own`

    ~DataMapping() { unmap(); }

    // The sender's segment is made anew when there is none (a new one of
    // `createSize` bytes: what the name held before is not read); the
    // receiver's must be there.
    void openFor(MessageCondition& slot, const std::string& name, const std::uint64_t* createSize) {
        if (fd >= 0 && generation != slot.generation) unmap();
        if (fd >= 0) return;
        // Only objects of this user are mapped: checked before and after, as
        // the name may be taken in between.
        shm::YShmNameGuard::checkSharedMemoryOwner(name);
        if (createSize) {
            remove(slot, name);
            if (*createSize <= managerAt || *createSize > std::numeric_limits<std::size_t>::max())
                throw YMessageQueueException("A data segment of " + std::to_string(*createSize) +
                                             " bytes cannot be made");
        }
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (createSize ? O_CREAT | O_EXCL : 0);
        fd = ::shm_open(("/" + name).c_str(), flags, 0600);
        if (fd < 0) {
            if (!createSize && errno == ENOENT)
                throw YMessageQueueException("The data segment " + name + " is missing");
            throw YMessageQueueException("Cannot " + std::string(createSize ? "create" : "open") +
                                         " the data segment " + name + ": " + std::strerror(errno));
        }
        try {
            shm::YShmNameGuard::checkOwnedByUs(fd, "The data segment " + name);
            if (createSize && ::ftruncate(fd, off_t(*createSize)) != 0)
                throw YMessageQueueException("Cannot size the data segment " + name + ": " +
                                             std::strerror(errno));
            bytes = size();
            if (bytes <= managerAt) throw YMessageQueueException("The data segment " + name + " is empty");
            void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED)
                throw YMessageQueueException("Cannot map the data segment " + name + ": " +
                                             std::strerror(errno));
            shared = {static_cast<unsigned char*>(p), bytes};
            own = OwnBytes(bytes);
            if (createSize) {
                std::memcpy(own.data(), &madeState, sizeof madeState);
                built = std::make_unique<BuiltSegment>(bip::create_only, own.data() + managerAt,
                                                       bytes - managerAt);
            }
        } catch (...) {
            unmap();
            throw;
        }
        generation = slot.generation;
    }
    // The object's size now; 0 when it cannot be told.
    std::size_t size() const {
        struct stat st;
        return fd >= 0 && ::fstat(fd, &st) == 0 ? std::size_t(st.st_size) : 0;
    }
    // The object's size when it holds fewer bytes than the mapping: cut short
    // since it was mapped.
    std::optional<std::size_t> cutShort() const {
        const std::size_t now = size();
        if (now < bytes) return now;
        return std::nullopt;
    }
    // The segment's bytes that a transfer moves (forEachStretch), from the
    // mapping to this side's copy and back, but for the n bytes at `skipAt`
    // when given (an image's pixels, which go straight between the heap and
    // the mapping: pixelCopy()). False when the object was cut meanwhile:
    // the mapping is then to be removed.
    bool copyOut(std::uint64_t usedEnd, std::uint64_t skipAt = 0, std::uint64_t skipped = 0) {
        return _eachStretch(usedEnd, skipAt, skipped, [this](std::size_t at, std::size_t n) {
            return detail::copyFromMapping(shared, at, n, own.data() + at);
        });
    }
    bool copyIn(std::uint64_t usedEnd, std::uint64_t skipAt = 0, std::uint64_t skipped = 0) {
        return _eachStretch(usedEnd, skipAt, skipped, [this](std::size_t at, std::size_t n) {
            return detail::copyToMapping(shared, at, n, own.data() + at);
        });
    }
    // Where the n bytes at p of this side's copy lie in the mapping; null
    // when they do not lie in the copy.
    unsigned char* inMapping(const unsigned char* p, std::size_t n) const {
        const auto at = std::uintptr_t(p) - std::uintptr_t(own.data());
        if (std::uintptr_t(p) < std::uintptr_t(own.data()) || at > bytes || n > bytes - at) return nullptr;
        return shared.start + at;
    }
    // This side's copy, checked.
    shm::YShmSegmentCheck check(const std::string& name) const {
        return shm::YShmSegmentCheck(own.data(), bytes, name);
    }
    // The start of this side's copy, from which check() counts its offsets,
    // and the manager in it.
    const unsigned char* base() const { return own.data(); }
    image::YShmSegmentManager& manager() const {
        return *reinterpret_cast<image::YShmSegmentManager*>(own.data() + managerAt);
    }
    template <class Copy>
    bool _eachStretch(std::uint64_t usedEnd, std::uint64_t skipAt, std::uint64_t skipped, Copy copy) {
        bool whole = true;
        forEachStretch(usedEnd, bytes, [&](std::size_t at, std::size_t n) {
            const std::uint64_t end = at + n, skipEnd = skipAt + skipped;
            if (skipped == 0 || skipEnd <= at || skipAt >= end) {
                whole = whole && copy(at, n);
                return;
            }
            if (skipAt > at) whole = whole && copy(at, std::size_t(skipAt - at));
            if (skipEnd < end) whole = whole && copy(std::size_t(skipEnd), std::size_t(end - skipEnd));
        });
        return whole;
    }
    void unmap() noexcept {
        built.reset();
        own.reset();
        if (shared.start) ::munmap(shared.start, shared.bytes);
        shared = {};
        if (fd >= 0) ::close(fd);
        fd = -1;
        bytes = 0;
    }
    // Unmaps the segment and removes its name.
    void remove(MessageCondition& slot, const std::string& name) noexcept {
        unmap();
        shm::YShmNameGuard::removeSharedMemory(name);
        ++slot.generation;
    }
};

// The pixel bytes of an object in a data segment, for their digest: an
// image's pixel block (checked to be a block of its own first), none for
// the lists.
struct PixelRun {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};
PixelRun pixelRunOf(const YShmImage& object, const shm::YShmSegmentCheck& checked) {
    checked.checkImage(object.imageData());
    const auto& store = object.imageData().imageData();
    return {reinterpret_cast<const unsigned char*>(store.cdata()), store.size()};
}
template <class List>
PixelRun pixelRunOf(const List&, const shm::YShmSegmentCheck&) {
    return {};
}

// The digest of the bytes from the first block to the end of the used ones
// other than the pixel run at offset `at` (digested as they are copied): the
// stretches before and after it and their lengths. Null when the run does
// not lie there.
std::optional<std::uint64_t> digestAround(const unsigned char* base, const shm::YShmSegmentCheck& checked,
                                          std::uint64_t at, std::uint64_t bytes) {
    const std::uint64_t first = checked.firstBlock(), end = checked.usedEnd();
    if (bytes == 0) at = end;
    if (at < first || at > end || bytes > end - at) return std::nullopt;
    const std::uint64_t parts[4] = {detail::transferDigest(base + first, at - first),
                                    detail::transferDigest(base + at + bytes, end - at - bytes), at - first,
                                    end - at - bytes};
    return detail::transferDigest(reinterpret_cast<const unsigned char*>(parts), sizeof parts);
}

// The digest of no pixels, for the objects without them.
std::uint64_t noPixelsDigest() { return detail::transferDigest(nullptr, 0); }

// The pixel bytes an object was built with in the sending data segment, and
// their digest as they were copied in.
struct SentPixels {
    PixelRun run;
    std::uint64_t digest = noPixelsDigest();
};

// A copy of pixel bytes that takes their digest from the words it moves.
// With a data segment's mapping, the bytes that would go to or come from
// its side's copy of the segment go to or come from the mapping itself,
// guarded; `cut` tells that it was cut meanwhile.
struct DigestingCopy {
    std::uint64_t digest = noPixelsDigest();
    const DataMapping* mapping = nullptr;
    bool cut = false;
    YShmImage::CopyBytes copier() {
        return [this](char* to, const char* from, std::size_t n) {
            auto* out = reinterpret_cast<unsigned char*>(to);
            const auto* in = reinterpret_cast<const unsigned char*>(from);
            if (!mapping || n == 0) {
                digest = detail::copyWithDigest(out, in, n);
                return;
            }
            if (unsigned char* there = mapping->inMapping(out, n))
                out = there;
            else if (unsigned char* here = mapping->inMapping(in, n))
                in = here;
            else
                throw YMessageQueueException("The pixels of the image lie outside its data segment");
            const auto copied = detail::copyWithDigest(out, in, n, mapping->shared);
            if (copied)
                digest = *copied;
            else
                cut = true;
        };
    }
};

// The objects in a data segment are named by the type names of the heap forms.
const char* imageObjectName() { return typeid(YImage).name(); }
const char* drawingListObjectName() { return typeid(YMessageQueue::DrawingList).name(); }
const char* pixelListObjectName() { return typeid(YMessageQueue::PixelList).name(); }

[[noreturn]] void rethrowAsQueueException() {
    try {
        throw;
    } catch (const YMessageQueueException&) {
        throw;
    } catch (const std::exception& e) {
        throw YMessageQueueException(e.what());
    } catch (...) {
        throw YMessageQueueException("Unknown failure of the message queue");
    }
}

// What a checked data segment holds, for messages: "an image", "a drawing
// list", "a pixel list", or null for nothing known.
const char* objectHeld(const shm::YShmSegmentCheck& segment) {
    if (segment.find<YShmImage>(imageObjectName())) return "an image";
    if (segment.find<ShmDrawingList>(drawingListObjectName())) return "a drawing list";
    if (segment.find<ShmPixelList>(pixelListObjectName())) return "a pixel list";
    return nullptr;
}

// The mapping of a channel's shared object (ChannelState). The creator makes
// it owner-only and writes the magic number last; an opener accepts only an
// object of the current user, of the right size, whose header is complete.
class ChannelObject {
public:
    // A server's channel is made with `server` set (ChannelState::server).
    ChannelObject(const std::string& name, bool create, bool server = false) : _name(name) {
        const std::string path = "/" + name;
        _fd =
            ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), 0600);
        if (_fd < 0) _fail(create ? "Cannot create" : "Cannot open", errno);
        try {
            shm::YShmNameGuard::checkOwnedByUs(_fd, "Shared-memory object " + name);
            if (create && ::ftruncate(_fd, sizeof(ChannelState)) != 0) _fail("Cannot size", errno);
            struct stat st;
            if (::fstat(_fd, &st) != 0) _fail("Cannot inspect", errno);
            if (std::uint64_t(st.st_size) != sizeof(ChannelState))
                throw YMessageQueueException("Shared-memory object " + name +
                                             " is corrupt: " + std::to_string(st.st_size) + " bytes where " +
                                             std::to_string(sizeof(ChannelState)) + " were expected");
            void* p = ::mmap(nullptr, sizeof(ChannelState), PROT_READ | PROT_WRITE, MAP_SHARED, _fd, 0);
            if (p == MAP_FAILED) _fail("Cannot map", errno);
            _state = static_cast<ChannelState*>(p);
            if (create) {
                _initialize(server);
            } else if (__atomic_load_n(&_state->magic, __ATOMIC_ACQUIRE) != channelMagic ||
                       _state->bytes != sizeof(ChannelState)) {
                throw YMessageQueueException("Shared-memory object " + name +
                                             " is corrupt: its header is not that of a message channel");
            }
        } catch (...) {
            _release();
            throw;
        }
    }
    ~ChannelObject() { _release(); }
    ChannelObject(const ChannelObject&) = delete;
    ChannelObject& operator=(const ChannelObject&) = delete;

    ChannelState& state() noexcept { return *_state; }

private:
    void _initialize(bool server) {
        ChannelState& s = *_state;
        s.server.store(server ? 1 : 0);
        s.takenOver.store(0);
        for (MessageCondition& c : s.conditions) {
            c.mutex.init();
            c.ready = true;
            c.generation = 0;
            c.usedEnd = c.pixelsAt = c.pixelBytes = c.pixelDigest = c.digest = 0;
            c.from = c.to = 0;
        }
        s.ends[0].store(thisProcess());
        s.ends[1].store(0);
        for (TextRing& r : s.rings) {
            r.mutex.init();
            r.state.store(0);
        }
        s.bytes = sizeof(ChannelState);
        __atomic_store_n(&s.magic, channelMagic, __ATOMIC_RELEASE);
    }
    [[noreturn]] void _fail(const char* what, int error) const {
        throw YMessageQueueException(std::string(what) + " the shared-memory object " + _name + ": " +
                                     std::strerror(error));
    }
    void _release() noexcept {
        if (_state) ::munmap(_state, sizeof(ChannelState));
        if (_fd >= 0) ::close(_fd);
        _state = nullptr;
        _fd = -1;
    }

    std::string _name;
    int _fd = -1;
    ChannelState* _state = nullptr;
};

// What the shared object adminName of a channel records of its main side:
// an object of this user, of a channel's size and header; nothing (0)
// otherwise.
struct Maker {
    std::uint64_t process = 0;
    bool server = false;
    // The maker is a server that took the channel over (ChannelState::takenOver).
    bool tookOver = false;
};
Maker makerOf(const std::string& adminName) {
    const int fd = ::shm_open(("/" + adminName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return {};
    struct stat st;
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        std::uint64_t(st.st_size) == sizeof(ChannelState))
        p = ::mmap(nullptr, sizeof(ChannelState), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return {};
    const auto* state = static_cast<const ChannelState*>(p);
    Maker maker;
    if (__atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) == channelMagic &&
        state->bytes == sizeof(ChannelState)) {
        maker.process = state->ends[0].load();
        maker.server = state->server.load() == 1;
        maker.tookOver = maker.process != 0 && state->takenOver.load() == maker.process;
    }
    ::munmap(p, sizeof(ChannelState));
    return maker;
}

// The maker of the channel whose shared object is adminName when that
// process still runs, else 0. Such a channel is in use even when this
// process finds no lock of it: its maker keeps its lock files in another
// directory (their environments differ).
std::uint64_t liveMakerOf(const std::string& adminName) {
    const std::uint64_t maker = makerOf(adminName).process;
    return maker != 0 && processAlive(maker) ? maker : 0;
}

// Whether the POSIX shared-memory object of the name (without the leading
// "/") exists; one that cannot be told of counts as there.
bool sharedMemoryExists(const std::string& name) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return errno != ENOENT;
    ::close(fd);
    return true;
}

// Where a text ring starts and how many records it holds; a state no writer
// of ours leaves is refused as corrupt.
std::pair<std::uint32_t, std::uint32_t> ringState(const TextRing& ring, const std::string& name) {
    const std::uint64_t state = ring.state.load();
    const auto first = std::uint32_t(state), count = std::uint32_t(state >> 32);
    if (first >= maxMessages || count > maxMessages)
        throw YMessageQueueException("YMessageQueue " + name + " is corrupt: text ring at record " +
                                     std::to_string(first) + " holding " + std::to_string(count) +
                                     " records, of at most " + std::to_string(maxMessages));
    return {first, count};
}

void setRingState(TextRing& ring, std::uint32_t first, std::uint32_t count) noexcept {
    ring.state.store(std::uint64_t(first) | std::uint64_t(count) << 32);
}

}  // namespace

class YMessageQueue::YMessageQueuePrivate {
public:
    std::unique_ptr<ChannelObject> channel;
    std::string name;
    std::string adminName;
    std::string receiveDataName;
    std::string sendDataName;
    MessageCondition* receiveCondition = nullptr;
    MessageCondition* sendCondition = nullptr;
    TextRing* receiveRing = nullptr;
    TextRing* sendRing = nullptr;
    DataMapping sendMapping;
    DataMapping receiveMapping;
    // Held while the channel is open; its actions are the steps below.
    std::unique_ptr<shm::YShmNameGuard> guard;
    // Set when open() found the channel made by a running process that
    // keeps its locks elsewhere: its objects are not this side's to remove.
    bool othersChannel = false;
    // Which end this is: the main side, or the client once it has taken
    // its end. A main side made by open() becomes the client of a server
    // that takes the channel over (followServer()).
    std::atomic<bool> main{false};
    std::atomic<bool> client{false};
    // Set when this side is a server that took the channel over: it holds no
    // lock of the name, and removes the objects itself when it leaves.
    bool tookOver = false;
    // The other end this side deals with (0: none yet, main side only).
    std::atomic<std::uint64_t> partner{0};

    // Calls of this process inside the channel. open() and close() set
    // `closing`, wait until no call is inside and keep new calls out (under
    // stateMutex) while they change the handles; a call that waits for the
    // peer gives up when it sees `closing`, or when interruptWaits() was
    // called after it began.
    std::mutex stateMutex;
    std::condition_variable idle;
    std::uint64_t active = 0;
    std::atomic<bool> closing{false};
    std::atomic<std::uint64_t> interrupts{0};

    class Call {
    public:
        explicit Call(YMessageQueuePrivate& d) : _d(d), _interrupts(d.interrupts.load()) {
            {
                std::lock_guard<std::mutex> lock(d.stateMutex);
                if (!d.channel) d.notOpen();
                ++d.active;
            }
            d.followServer();
        }
        ~Call() {
            std::lock_guard<std::mutex> lock(_d.stateMutex);
            if (--_d.active == 0) _d.idle.notify_all();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // Between two wait slices: leaves when the channel is being closed
        // or the waits were interrupted. The name stays as it is until the
        // call has left.
        void checkWait() const {
            if (_d.closing)
                throw YMessageQueueException("YMessageQueue " + _d.name + " was closed while waiting.");
            if (_d.interrupts.load() != _interrupts)
                throw YMessageQueueException("YMessageQueue " + _d.name + ": the wait was interrupted.");
        }

    private:
        YMessageQueuePrivate& _d;
        std::uint64_t _interrupts;
    };

    std::atomic<std::uint64_t>& otherEnd() const noexcept { return channel->state().ends[main ? 1 : 0]; }

    // The main side that open() made, once a server has taken the channel
    // over (takeOver()), is that server's client: its texts and objects sent
    // so far wait for the server in their directions, and what it sends and
    // receives from now on goes to and comes from that server.
    void followServer() noexcept {
        if (!main || tookOver || !channel) return;
        const ChannelState& state = channel->state();
        if (state.ends[0].load() == thisProcess()) return;
        // In this order, so that another thread of the process never takes
        // the server for a client of this side.
        main = false;
        partner = state.takenOver.load();
        client = true;
    }

    // Throws YPeerGoneException when the other end this side deals with has
    // ended or closed its end; the main side then has none until it
    // receives from the next client.
    void checkPeer() {
        followServer();
        std::uint64_t seen = partner.load();
        if (seen == 0) return;
        if (otherEnd().load() == seen && processAlive(seen)) return;
        if (main) partner.compare_exchange_strong(seen, 0);
        throw YPeerGoneException("YMessageQueue " + name + ": the other end (process " + pidOf(seen) +
                                 ") is gone.");
    }

    // Where this side's objects and texts go: the main side's to its partner
    // (0 for whoever takes them), the client's to the main side.
    std::uint64_t addressee() const noexcept { return main ? partner.load() : otherEnd().load(); }
    // Whether what the main side sent to `to` is for this side.
    bool isForUs(std::uint64_t to) const noexcept { return main || to == 0 || to == thisProcess(); }

    // One wait for the other end, in slices: between them the call checks
    // for closing and interruption, the other end and the time-out.
    class Wait {
    public:
        Wait(YMessageQueuePrivate& d, const Call& call, const Timeout& timeout)
            : _d(d), _call(call), _timeout(timeout), _start(std::chrono::steady_clock::now()) {}

        void slice(SharedLockHolder& lock, SharedEvent& event) {
            _call.checkWait();
            _d.checkPeer();
            long ns = waitSliceNs;
            if (_timeout) {
                const auto elapsed = std::chrono::steady_clock::now() - _start;
                if (elapsed >= *_timeout) _timedOut(std::chrono::duration<double>(elapsed).count());
                ns = long(std::min<std::chrono::nanoseconds::rep>(ns, (*_timeout - elapsed).count()));
            }
            lock.waitSlice(event, ns);
        }

    private:
        [[noreturn]] void _timedOut(double elapsed) const {
            char limit[32];
            const double seconds = std::chrono::duration<double>(*_timeout).count();
            const auto written = std::to_chars(limit, limit + sizeof limit, seconds);
            throw YTimeoutException(elapsed, "YMessageQueue " + _d.name + ": nothing came within " +
                                                 std::string(limit, written.ptr) + " s.");
        }

        YMessageQueuePrivate& _d;
        const Call& _call;
        const Timeout& _timeout;
        std::chrono::steady_clock::time_point _start;
    };

    // Leaves this side's end: the entry is cleared when it is still this
    // process's.
    void leaveEnd() noexcept {
        followServer();
        if (channel && (main || client)) {
            std::uint64_t self = thisProcess();
            channel->state().ends[main ? 0 : 1].compare_exchange_strong(self, 0);
        }
        main = client = false;
        partner = 0;
    }

    // The client takes its end, unless another live client holds it.
    void takeClientEnd() {
        ChannelState& state = channel->state();
        const std::uint64_t holder = state.ends[1].load();
        if (holder != 0 && processAlive(holder))
            throw YMessageQueueException("YMessageQueue " + name + " already has a client (process " +
                                         pidOf(holder) + "); a channel serves one client at a time.");
        state.ends[1].store(thisProcess());
        client = true;
        partner = state.ends[0].load();
    }

    // Ends the waits of this process's calls and returns once none is inside;
    // the returned lock keeps new calls out.
    std::unique_lock<std::mutex> quiesce() {
        std::unique_lock<std::mutex> lock(stateMutex);
        closing = true;
        idle.wait(lock, [this] { return active == 0; });
        closing = false;
        return lock;
    }

    [[noreturn]] void notOpen() const {
        throw YMessageQueueException("YMessageQueue " + name + " is not open.");
    }

    // Drops the handles. A server that took the channel over removes the
    // objects too (it holds no lock that would have the guard remove them),
    // unless another process has made them anew meanwhile.
    void dropHandles() noexcept {
        const bool remove = tookOver && makerOf(adminName).process == thisProcess();
        leaveEnd();
        tookOver = false;
        sendMapping.unmap();
        receiveMapping.unmap();
        channel.reset();
        receiveCondition = sendCondition = nullptr;
        receiveRing = sendRing = nullptr;
        if (remove) removeObjects();
    }

    // Closes the channel: drops the handles, and the main side removes the
    // objects. A server that took the channel over made no lock file of it
    // but leaves none behind: they go once nobody holds the name.
    void leave() noexcept {
        const bool lockless = tookOver;
        if (guard) guard->release();
        guard.reset();
        dropHandles();
        if (lockless) removeIfUnused(name);
        forgetNames();
    }

    void forgetNames() noexcept {
        name.clear();
        adminName.clear();
        receiveDataName.clear();
        sendDataName.clear();
    }

    void removeObjects() const noexcept { removeObjectsOf(name); }

    // Removes what a channel of the name left and makes its shared object
    // afresh, as a server's when `server`.
    void makeChannel(bool server) {
        removeObjects();
        // What is left now is not ours to remove: another user's objects
        // are refused, never used.
        for (const std::string& object : {adminName, dataPrefixes[0] + name, dataPrefixes[1] + name})
            shm::YShmNameGuard::checkSharedMemoryOwner(object);
        channel = std::make_unique<ChannelObject>(adminName, true, server);
    }

    [[noreturn]] void servedAlready(std::uint64_t server) const {
        throw YMessageQueueException("YMessageQueue " + name + " is served already by process " +
                                     pidOf(server) + ".");
    }

    // A server's open of a channel whose main lock another process holds.
    // Refused, nothing of it taken, while a server serves it or while the
    // process that made it with open() has a client of its own (two scripts
    // that talk to each other). Else this server takes the channel over:
    // the maker becomes its client, and the texts and objects it sent
    // meanwhile wait for this server in their directions; so does the
    // client of a server that took it over and was killed. When a server
    // that took it over has left, it removed the objects: they are made
    // afresh.
    void takeOver() {
        if (sharedMemoryExists(adminName)) {
            channel = std::make_unique<ChannelObject>(adminName, false);
            ChannelState& state = channel->state();
            const std::uint64_t holder = state.ends[0].load(), peer = state.ends[1].load();
            const bool served = state.server.load() == 1;
            // A server's own channel is its alone.
            if (served && state.takenOver.load() == 0) servedAlready(holder);
            if (holder != 0 && processAlive(holder)) {
                if (served || (peer != 0 && processAlive(peer))) servedAlready(holder);
                state.ends[1].store(holder);
            }
        } else {
            makeChannel(true);
        }
        attach(false);
        // In this order: a maker that sees this side's end sees it as the
        // server it follows (followServer()).
        ChannelState& state = channel->state();
        const std::uint64_t self = thisProcess();
        state.takenOver.store(self);
        state.server.store(1);
        state.ends[0].store(self);
        main = true;
        tookOver = true;
        partner = 0;
    }

    // The calls of this process inside queue's channel (a member of the
    // queue's own class, so that it reaches the queue's private part).
    static std::size_t callsInside(const YMessageQueue& queue) {
        std::lock_guard<std::mutex> lock(queue._d->stateMutex);
        return static_cast<std::size_t>(queue._d->active);
    }

    // Removes the channel of the name, objects and lock files, when nobody
    // holds it any more; what belongs to another user, and a channel in use,
    // are left alone. True when it was removed.
    static bool removeIfUnused(const std::string& channelName) noexcept {
        try {
            // Only what is this user's: the lock files are checked on
            // opening, the objects here.
            for (const std::string& object :
                 {adminPrefix + channelName, dataPrefixes[0] + channelName, dataPrefixes[1] + channelName})
                shm::YShmNameGuard::checkSharedMemoryOwner(object);
            // Made by a process that still runs and locks elsewhere, or
            // served by one that took it over: in use.
            if (liveMakerOf(adminPrefix + channelName)) return false;
            return shm::YShmNameGuard::removeIfUnused(channelName, lockFiles,
                                                      [&channelName] { removeObjectsOf(channelName); });
        } catch (const std::exception&) {
            // Another user's, or a name that no channel of ours has.
            return false;
        }
    }

    static void removeObjectsOf(const std::string& channelName) noexcept {
        shm::YShmNameGuard::removeSharedMemory(adminPrefix + channelName);
        for (const char* prefix : dataPrefixes) shm::YShmNameGuard::removeSharedMemory(prefix + channelName);
    }

    // Direction 0 carries from the opening side to the main side; a side
    // uses the main side's directions (receiving on 0) or the opening side's.
    void setNames(bool mainSide) {
        const std::string d1 = dataPrefixes[0] + name, d2 = dataPrefixes[1] + name;
        receiveDataName = mainSide ? d1 : d2;
        sendDataName = mainSide ? d2 : d1;
    }
    void attach(bool mainSide) {
        setNames(mainSide);
        ChannelState& state = channel->state();
        receiveCondition = &state.conditions[mainSide ? 0 : 1];
        sendCondition = &state.conditions[mainSide ? 1 : 0];
        receiveRing = &state.rings[mainSide ? 0 : 1];
        sendRing = &state.rings[mainSide ? 1 : 0];
    }

    // A process died holding the lock of a direction: the object it was
    // building or taking may be half done, so the data segment is removed by
    // name, unread (its own allocator lock may be held by the dead process),
    // and the direction is free again.
    static void dropTransfer(MessageCondition& slot, DataMapping& mapping,
                             const std::string& dataName) noexcept {
        mapping.remove(slot, dataName);
        slot.ready = true;
        slot.changed.notifyAll();
    }

    // Builds one object in the sending data segment, waiting while the
    // previous one has not been taken. make(manager, pixelCopy) constructs
    // it, named objectName, with that segment manager, an image's pixels
    // copied by pixelCopy straight into the mapping, and returns them
    // (SentPixels); kind says what it is ("an image", ...).
    template <class Object, class Make>
    void sendObject(const char* objectName, const char* kind, std::uint64_t size, Make make) {
        Call call(*this);
        checkPeer();
        const Timeout noLimit;
        Wait wait(*this, call, noLimit);
        MessageCondition& slot = *sendCondition;
        SharedLockHolder lock(slot.mutex);
        for (;;) {
            if (lock.ownerDied()) {
                dropTransfer(slot, sendMapping, sendDataName);
                lock.repaired();
            }
            if (slot.ready) break;
            if (main && slot.to != 0 && (slot.to != otherEnd().load() || !processAlive(slot.to))) {
                // Left for a client that is gone: nobody takes it.
                dropTransfer(slot, sendMapping, sendDataName);
                continue;
            }
            wait.slice(lock, slot.changed);
        }
        slot.ready = false;
        slot.from = thisProcess();
        slot.to = addressee();
        try {
            for (;;) {
                sendMapping.openFor(slot, sendDataName, &size);
                // Cut short since the last transfer: made anew.
                if (sendMapping.cutShort()) {
                    sendMapping.remove(slot, sendDataName);
                    continue;
                }
                image::YShmSegmentManager& manager = sendMapping.manager();
                SentPixels pixels;
                DigestingCopy pixelCopy{noPixelsDigest(), &sendMapping};
                try {
                    pixels = make(manager, pixelCopy);
                } catch (const bip::bad_alloc&) {
                    // Too small: made anew, 4 MiB larger, until the object fits.
                    sendMapping.remove(slot, sendDataName);
                    size += segmentGrowth;
                    continue;
                }
                const shm::YShmSegmentCheck made = sendMapping.check(sendDataName);
                const unsigned char* base = sendMapping.base();
                slot.usedEnd = made.usedEnd();
                slot.pixelsAt = pixels.run.size != 0 ? std::uint64_t(pixels.run.bytes - base) : 0;
                slot.pixelBytes = pixels.run.size;
                slot.pixelDigest = pixels.digest;
                const auto around = digestAround(base, made, slot.pixelsAt, slot.pixelBytes);
                if (!around)
                    throw YMessageQueueException("The pixels of the image lie outside " + sendDataName);
                slot.digest = *around;
                if (pixelCopy.cut || !sendMapping.copyIn(slot.usedEnd, slot.pixelsAt, slot.pixelBytes))
                    throw YMessageQueueException("YMessageQueue " + name + ": the data segment " +
                                                 sendDataName + " was cut while " + kind +
                                                 " was written into it; it was dropped");
                // Its own segment is empty again for the next object.
                manager.destroy<Object>(objectName);
                break;
            }
        } catch (...) {
            // The slot is freed again, so that later sends do not wait forever.
            dropTransfer(slot, sendMapping, sendDataName);
            rethrowAsQueueException();
        }
        slot.changed.notifyAll();
    }

    // Takes the object the peer built in the receiving data segment:
    // take(object, base, size, pixelCopy) checks and copies it to the heap,
    // an image's pixels with pixelCopy straight from the mapping (their
    // digest taken on the way), then it is destroyed; base and size are
    // those of the segment's bytes that it may lie in.
    // What the sender left is compared before anything is copied, the
    // pixels' digest once they are: on a mismatch the copy is thrown away. A
    // failure frees the slot and removes the segment; the queue stays usable.
    // An object of another kind than `kind` ("an image", ...) is refused
    // before it is read, and dropped; so is an object whose sender died
    // while building it.
    //
    // The main side takes only an object of its partner (or, without one,
    // any, whose sender becomes its partner) and drops one whose sender is
    // gone; a client drops what the main side sent to another client.
    template <class Object, class Take>
    void receiveObject(const char* objectName, const char* kind, const Timeout& timeout, Take take) {
        Call call(*this);
        Wait wait(*this, call, timeout);
        MessageCondition& slot = *receiveCondition;
        SharedLockHolder lock(slot.mutex);
        for (;;) {
            if (lock.ownerDied()) {
                dropTransfer(slot, receiveMapping, receiveDataName);
                if (main) partner = 0;
                throw YPeerGoneException(
                    "YMessageQueue " + name +
                    ": a process died in the middle of a transfer; the object was dropped");
            }
            if (!slot.ready) {
                const std::uint64_t from = slot.from, seen = partner.load();
                if (!isForUs(slot.to) || (main && seen != 0 && from != seen && !processAlive(from))) {
                    dropTransfer(slot, receiveMapping, receiveDataName);
                    continue;
                }
                if (!main || seen == 0 || from == seen) {
                    if (main) partner = from;
                    break;
                }
            }
            wait.slice(lock, slot.changed);
        }
        try {
            receiveMapping.openFor(slot, receiveDataName, nullptr);
            // Checked before anything of it is used, and its bytes compared
            // with what the sender left: what another process changed in
            // between is refused, never read. All of it is read in this
            // side's copy.
            if (const auto now = receiveMapping.cutShort())
                throw YMessageQueueException("YMessageQueue " + name + ": the data segment " +
                                             receiveDataName + " was cut to " + std::to_string(*now) +
                                             " bytes after " + kind + " was sent; it was dropped");
            const auto cutWhile = [&](const char* doing) {
                return YMessageQueueException("YMessageQueue " + name + ": the data segment " +
                                              receiveDataName + " was cut while " + kind + " was " + doing +
                                              "; it was dropped");
            };
            if (!receiveMapping.copyOut(slot.usedEnd, slot.pixelsAt, slot.pixelBytes))
                throw cutWhile("read from it");
            const shm::YShmSegmentCheck checked = receiveMapping.check(receiveDataName);
            // Nobody of the channel holds its locks now: taken, they would
            // keep the object from being destroyed.
            if (!checked.locksFree())
                throw YMessageQueueException("YMessageQueue " + name + ": the data segment " +
                                             receiveDataName +
                                             " is locked by nobody of the channel; it was dropped");
            const Object* found = checked.find<Object>(objectName);
            if (!found) {
                if (const char* held = objectHeld(checked))
                    throw YMessageQueueException("YMessageQueue " + name + " received " + held + " where " +
                                                 kind + " was expected");
                throw YMessageQueueException(std::string("The data segment holds no object ") + objectName);
            }
            const auto changed = [&] {
                return YMessageQueueException("YMessageQueue " + name + ": the data segment " +
                                              receiveDataName + " was changed after " + kind +
                                              " was sent; it was dropped");
            };
            // The bytes other than the pixels, where the sender said the
            // pixels lie; then the object's pixels must lie there.
            const unsigned char* base = receiveMapping.base();
            if (checked.usedEnd() != slot.usedEnd ||
                digestAround(base, checked, slot.pixelsAt, slot.pixelBytes) != slot.digest)
                throw changed();
            const PixelRun pixels = pixelRunOf(*found, checked);
            if (pixels.size != slot.pixelBytes ||
                (pixels.size != 0 && std::uint64_t(pixels.bytes - base) != slot.pixelsAt))
                throw changed();
            image::YShmSegmentManager& manager = receiveMapping.manager();
            DigestingCopy pixelCopy{noPixelsDigest(), &receiveMapping};
            take(*found, base, manager.get_size(), pixelCopy);
            if (pixelCopy.cut) throw cutWhile("read from it");
            if (pixelCopy.digest != slot.pixelDigest) throw changed();
            manager.destroy<Object>(objectName);
            // The destruction writes the headers and tree links of the blocks
            // it frees, at their ends, never inside them: the pages of the
            // pixel block but its first and last are copied back as they are.
            constexpr std::uint64_t page = 4096;
            const std::uint64_t innerAt = (slot.pixelsAt / page + 2) * page;
            const std::uint64_t innerEnd = (slot.pixelsAt + slot.pixelBytes) / page * page - page;
            const std::uint64_t inner = innerEnd > innerAt ? innerEnd - innerAt : 0;
            if (!receiveMapping.copyIn(slot.usedEnd, innerAt, inner)) throw cutWhile("taken from it");
        } catch (...) {
            dropTransfer(slot, receiveMapping, receiveDataName);
            rethrowAsQueueException();
        }
        slot.ready = true;
        slot.changed.notifyAll();
    }
};

YMessageQueue::YMessageQueue() : _d(new YMessageQueuePrivate) {}

// The delegated constructor has completed, so a failing open runs the destructor.
YMessageQueue::YMessageQueue(const char* name) : YMessageQueue() { open(name); }

YMessageQueue::~YMessageQueue() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "YMessageQueue: closing " << _d->name << " failed: " << e.what() << std::endl;
    }
    delete _d;
}

void YMessageQueue::open(const char* name) {
    if (!name) throw YMessageQueueException("YMessageQueue needs a channel name");
    open(std::string(name));
}

void YMessageQueue::open(const std::string& name) { _open(name, false); }

void YMessageQueue::openMainSide(const std::string& name) { _open(name, true); }

void YMessageQueue::_open(const std::string& name, bool mainSideOnly) {
    // The name becomes part of file and object names.
    try {
        shm::YShmNameGuard::checkedName(name);
    } catch (...) {
        rethrowAsQueueException();
    }
    const auto state = _d->quiesce();
    _d->leave();
    _d->name = name;
    _d->adminName = adminPrefix + name;
    YMessageQueuePrivate& d = *_d;
    shm::YShmNameGuard::Actions actions;
    // First to open: remove what a channel that ended without closing left
    // behind, and create the objects afresh.
    d.othersChannel = false;
    actions.create = [&d, mainSideOnly] {
        d.setNames(true);
        // Unused by the locks of this process's directory, but made by a
        // process that still runs: that one sees another lock directory.
        // Nothing of it is touched.
        const Maker maker = makerOf(d.adminName);
        if (maker.process != 0 && processAlive(maker.process)) {
            d.othersChannel = true;
            // But for a server that took the channel over, which holds no
            // lock: this side is its client, or a second server refused.
            if (maker.tookOver) {
                if (mainSideOnly) d.servedAlready(maker.process);
                d.channel = std::make_unique<ChannelObject>(d.adminName, false);
                d.attach(true);
                d.takeClientEnd();
                return;
            }
            throw YMessageQueueException(
                "YMessageQueue " + d.name + " is in use by process " + pidOf(maker.process) +
                ", which keeps its lock files in another directory than " + lockDirectory() +
                " (XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME or TMPDIR differ between "
                "the two); nothing was changed");
        }
        // What a killed server left (a daemon's channel) is replaced by the
        // next server only: a client that comes first, while a new server
        // may be starting, is told that the other end is gone, as a client
        // of that server would have been, and leaves it as it is. It does
        // not make the channel its own, which would keep the new server
        // from serving it.
        if (!mainSideOnly && maker.server && maker.process != 0) {
            d.othersChannel = true;
            throw YPeerGoneException("YMessageQueue " + d.name + ": the other end (process " +
                                     pidOf(maker.process) + ") is gone.");
        }
        d.makeChannel(mainSideOnly);
        d.attach(true);
        d.main = true;
    };
    actions.open = [&d, mainSideOnly] {
        if (mainSideOnly) {
            d.takeOver();
            return;
        }
        // The client of a server that took the channel over uses the main
        // side's directions.
        d.channel = std::make_unique<ChannelObject>(d.adminName, false);
        d.attach(d.channel->state().takenOver.load() != 0);
        d.takeClientEnd();
    };
    actions.close = [&d] { d.dropHandles(); };
    actions.remove = [&d] {
        if (!d.othersChannel) d.removeObjects();
    };
    // Taken over by a server that serves it still: its objects, and the
    // lock files that keep its name in use.
    actions.handedOver = [&d] {
        const Maker maker = makerOf(d.adminName);
        return maker.tookOver && maker.process != thisProcess() && processAlive(maker.process);
    };
    try {
        _d->guard = std::make_unique<shm::YShmNameGuard>(
            name, lockFiles, shm::YShmNameGuard::Sharing::CreatorRemoves, std::move(actions));
    } catch (...) {
        rethrowAsQueueException();
    }
}

void YMessageQueue::close() {
    const auto state = _d->quiesce();
    _d->leave();
}

std::vector<std::string> YMessageQueue::removeUnusedChannels(const std::string& kept) {
    // The channels are known by their lock files: the objects in /dev/shm
    // of a name without them may belong to processes that see another lock
    // directory.
    std::set<std::string> names;
    try {
        channelNamesIn(lockDirectory(), {lockFiles.mainPrefix, lockFiles.subPrefix}, names);
    } catch (const std::exception&) {
        // No private lock directory: no channels of ours either.
    }
    std::vector<std::string> removed;
    for (const std::string& name : names) {
        if (name != kept && YMessageQueuePrivate::removeIfUnused(name)) removed.push_back(name);
    }
    return removed;
}

void YMessageQueue::interruptWaits() { _d->interrupts.fetch_add(1); }

std::size_t detail::callsInside(const YMessageQueue& queue) {
    return YMessageQueue::YMessageQueuePrivate::callsInside(queue);
}

void YMessageQueue::send(const std::string& text) {
    YMessageQueuePrivate::Call call(*_d);
    if (text.size() > maxMessageSize)
        throw YMessageQueueException("Maximum message length exceeded (4096 characters)");
    const Timeout noLimit;
    YMessageQueuePrivate::Wait wait(*_d, call, noLimit);
    TextRing& ring = *_d->sendRing;
    // A writer that died holding the lock left the ring whole (see TextRing).
    SharedLockHolder lock(ring.mutex);
    // Checked under the lock that a client taking its end needs to receive:
    // a client that comes later never sees this text.
    _d->checkPeer();
    for (;;) {
        const auto [first, count] = ringState(ring, _d->name);
        if (count < maxMessages) {
            TextRing::Record& record = ring.records[(first + count) % maxMessages];
            record.from = thisProcess();
            record.to = _d->addressee();
            record.size = std::uint32_t(text.size());
            std::memcpy(record.bytes, text.data(), text.size());
            setRingState(ring, first, count + 1);
            ring.changed.notifyAll();
            return;
        }
        wait.slice(lock, ring.changed);
    }
}

std::string YMessageQueue::receive(Timeout timeout) {
    YMessageQueuePrivate::Call call(*_d);
    YMessageQueuePrivate::Wait wait(*_d, call, timeout);
    TextRing& ring = *_d->receiveRing;
    SharedLockHolder lock(ring.mutex);
    for (;;) {
        const auto [first, count] = ringState(ring, _d->name);
        if (count > 0) {
            const TextRing::Record& record = ring.records[first];
            const std::uint32_t size = record.size;
            const std::uint64_t from = record.from, to = record.to;
            // Taken out of the ring before it is checked: a bad record is
            // dropped and the ring stays usable.
            setRingState(ring, (first + 1) % maxMessages, count - 1);
            ring.changed.notifyAll();
            if (!_d->isForUs(to)) continue;
            if (_d->main) _d->partner = from;
            if (size > maxMessageSize)
                throw YMessageQueueException("YMessageQueue " + _d->name + " is corrupt: a text record of " +
                                             std::to_string(size) + " bytes, of at most " +
                                             std::to_string(maxMessageSize));
            return std::string(record.bytes, size);
        }
        wait.slice(lock, ring.changed);
    }
}

void YMessageQueue::send(const YImage& image) {
    const auto pixels = checkedMul(std::uint64_t(image.dataSize()) + 4, image.size());
    const auto metadata = checkedMul(1024, image.optionalData().neXus().size());
    const auto size = pixels && metadata ? checkedAdd(*pixels, *metadata) : std::nullopt;
    if (!size) throw YMessageQueueException("Image too large for the message queue");
    _d->sendObject<YShmImage>(
        imageObjectName(), "an image", *size, [&](image::YShmSegmentManager& manager, DigestingCopy& copy) {
            const YShmImage* made = manager.construct<YShmImage>(imageObjectName())(
                image, YShmAllocator(&manager), copy.copier());
            const auto& store = made->imageData().imageData();
            return SentPixels{{reinterpret_cast<const unsigned char*>(store.cdata()), store.size()},
                              copy.digest};
        });
}

void YMessageQueue::send(const DrawingList& list) {
    _d->sendObject<ShmDrawingList>(drawingListObjectName(), "a drawing list", list.memsize() + 4096,
                                   [&](image::YShmSegmentManager& manager, DigestingCopy&) {
                                       manager.construct<ShmDrawingList>(drawingListObjectName())(
                                           list, YShmAllocator(&manager));
                                       return SentPixels{};
                                   });
}

void YMessageQueue::send(const PixelList& pixels) {
    _d->sendObject<ShmPixelList>(
        pixelListObjectName(), "a pixel list", 16 * std::uint64_t(pixels.size()) + 4096,
        [&](image::YShmSegmentManager& manager, DigestingCopy&) {
            manager.construct<ShmPixelList>(pixelListObjectName())(pixels, YShmAllocator(&manager));
            return SentPixels{};
        });
}

void YMessageQueue::receive(YImage& image, Timeout timeout) {
    YImage received;
    // The image's pixel block was checked (pixelRunOf) before this copy.
    _d->receiveObject<YShmImage>(imageObjectName(), "an image", timeout,
                                 [&](const YShmImage& object, const unsigned char*, std::size_t,
                                     DigestingCopy& copy) { received = object.image(copy.copier()); });
    image = std::move(received);
}

void YMessageQueue::receive(DrawingList& list, Timeout timeout) {
    DrawingList received;
    _d->receiveObject<ShmDrawingList>(
        drawingListObjectName(), "a drawing list", timeout,
        [&](const ShmDrawingList& object, const unsigned char* segment, std::size_t size, DigestingCopy&) {
            const char* base = reinterpret_cast<const char*>(segment);
            if (!object._liesWithin(base, base + size))
                throw YMessageQueueException("Received drawing list lies outside its data segment");
            DrawingList copy(object, std::allocator<char>());
            if (!copy._isWellFormed()) throw YMessageQueueException("Received drawing list is malformed");
            received.swap(copy);
        });
    list = std::move(received);
}

void YMessageQueue::receive(PixelList& pixels, Timeout timeout) {
    PixelList received;
    _d->receiveObject<ShmPixelList>(
        pixelListObjectName(), "a pixel list", timeout,
        [&](const ShmPixelList& object, const unsigned char* segment, std::size_t size, DigestingCopy&) {
            const char* base = reinterpret_cast<const char*>(segment);
            if (!object._liesWithin(base, base + size))
                throw YMessageQueueException("Received pixel list lies outside its data segment");
            PixelList copy(object, std::allocator<char>());
            received.swap(copy);
        });
    pixels = std::move(received);
}

}  // namespace halvren::imglib
