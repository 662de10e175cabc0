#include <yimage/YMessageQueue.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/permissions.hpp>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <typeinfo>

#include <halvren/YCheckedSize.h>
#include <halvren/YShmNameGuard.h>
#include <yimage/YShmYImage.h>
#include "YArray_impl.h"
#include "YDrawingList_impl.h"

namespace bip = boost::interprocess;

namespace halvren::imglib {

using image::YShmAllocator;
using ShmDrawingList = YDrawingList<YShmAllocator>;
using ShmPixelList = YArray<YPixel, YShmAllocator>;

template class YDrawingList<YShmAllocator>;
template class YArray<YPixel, YShmAllocator>;

namespace {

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

    // Sleeps until the event is notified or a wait slice has passed; the lock
    // is given up meanwhile and held again on return.
    void waitSlice(SharedEvent& event) {
        event.waiters.fetch_add(1);
        const std::uint32_t seen = event.sequence.load();
        _lock.unlock();
        const timespec slice{0, waitSliceNs};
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
    // Counts removals of the direction's data segment: a side whose mapping
    // is older maps the segment anew.
    std::uint64_t generation;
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
        std::uint32_t size;
        char bytes[maxMessageSize];
    } records[maxMessages];
};

constexpr std::uint64_t channelMagic = 0x314c4e4e41485359ull;  // "YSHANNL1"

// The shared object of a channel: the hand-overs and text rings of both
// directions, index 0 carrying from the opening side to the main side.
struct ChannelState {
    std::uint64_t magic;
    std::uint64_t bytes;
    MessageCondition conditions[2];
    TextRing rings[2];
};

bip::permissions ownerOnly() {
    bip::permissions p;
    p.set_permissions(0600);
    return p;
}

// One side's mapping of a data segment, kept from transfer to transfer so
// that its pages are not faulted in again each time.
struct DataMapping {
    std::unique_ptr<image::YShmSegment> segment;
    std::uint64_t generation = 0;

    image::YShmSegment& openFor(const MessageCondition& slot, const std::string& name,
                                const std::uint64_t* createSize) {
        if (segment && generation != slot.generation) segment.reset();
        if (!segment) {
            // Only objects of this user are mapped: checked before and after,
            // as the name may be taken between the check and the open.
            shm::YShmNameGuard::checkSharedMemoryOwner(name);
            if (createSize)
                segment = std::make_unique<image::YShmSegment>(bip::open_or_create, name.c_str(), *createSize,
                                                               nullptr, ownerOnly());
            else
                segment = std::make_unique<image::YShmSegment>(bip::open_only, name.c_str());
            shm::YShmNameGuard::checkSharedMemoryOwner(name);
            generation = slot.generation;
        }
        return *segment;
    }
    // Unmaps the segment and removes its name.
    void remove(MessageCondition& slot, const std::string& name) noexcept {
        segment.reset();
        shm::YShmNameGuard::removeSharedMemory(name);
        ++slot.generation;
    }
};

// The objects in a data segment are named by the type names of the heap forms.
const char* imageObjectName() { return typeid(YImage).name(); }
const char* drawingListObjectName() { return typeid(YMessageQueue::DrawingList).name(); }
const char* pixelListObjectName() { return typeid(YMessageQueue::PixelList).name(); }

bool within(const void* p, std::uint64_t bytes, const image::YShmSegment& segment) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto lo = reinterpret_cast<std::uintptr_t>(segment.get_address());
    const auto hi = lo + segment.get_size();
    return a >= lo && a <= hi && bytes <= hi - a;
}

// An image built by the other process: its shape and pixel block must lie in
// the segment and the block must hold what the shape says.
void checkImage(const YShmImage& shm, const image::YShmSegment& segment) {
    const auto& store = shm.imageData();
    const auto& shape = store.shape();
    const bool shapeOk =
        shape.size() <= 64 && (shape.empty() || within(shape.data(), 4 * shape.size(), segment));
    const auto& bytes = store.imageData();
    const bool blockOk =
        !bytes.hasBlock() ||
        (within(bytes.cdata() - bytes.headerBytes, bytes.headerBytes, segment) &&
         bytes.size() <= bytes.capacity() && within(bytes.cdata(), bytes.capacity(), segment));
    if (!shapeOk || !blockOk) throw YMessageQueueException("Received image lies outside its data segment");
    if (store.filter() == image::YCompression::NONE) {
        const auto bits = checkedMul(store.size(), store.typeBits());
        if (!bits || *bits > store.usedBytes() * 8)
            throw YMessageQueueException("Received image of " + std::to_string(store.size()) + " pixels at " +
                                         std::to_string(store.typeBits()) + " bits holds only " +
                                         std::to_string(store.usedBytes()) + " bytes");
    }
}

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

// What a data segment holds, for messages: "an image", "a drawing list",
// "a pixel list", or null for nothing known.
const char* objectHeld(image::YShmSegment& segment) {
    if (segment.find<YShmImage>(imageObjectName()).first) return "an image";
    if (segment.find<ShmDrawingList>(drawingListObjectName()).first) return "a drawing list";
    if (segment.find<ShmPixelList>(pixelListObjectName()).first) return "a pixel list";
    return nullptr;
}

bool holdsAnyObject(image::YShmSegment& segment) { return objectHeld(segment) != nullptr; }

// The mapping of a channel's shared object (ChannelState). The creator makes
// it owner-only and writes the magic number last; an opener accepts only an
// object of the current user, of the right size, whose header is complete.
class ChannelObject {
public:
    ChannelObject(const std::string& name, bool create) : _name(name) {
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
                _initialize();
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
    void _initialize() {
        ChannelState& s = *_state;
        for (MessageCondition& c : s.conditions) {
            c.mutex.init();
            c.ready = true;
            c.generation = 0;
        }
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
            std::lock_guard<std::mutex> lock(d.stateMutex);
            if (!d.channel) d.notOpen();
            ++d.active;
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

    void dropHandles() noexcept {
        sendMapping.segment.reset();
        receiveMapping.segment.reset();
        channel.reset();
        receiveCondition = sendCondition = nullptr;
        receiveRing = sendRing = nullptr;
    }

    // Closes the channel: drops the handles, and the main side removes the
    // objects.
    void leave() noexcept {
        if (guard) guard->release();
        guard.reset();
        dropHandles();
        forgetNames();
    }

    void forgetNames() noexcept {
        name.clear();
        adminName.clear();
        receiveDataName.clear();
        sendDataName.clear();
    }

    void removeObjects() const noexcept {
        for (const std::string* object : {&adminName, &receiveDataName, &sendDataName})
            shm::YShmNameGuard::removeSharedMemory(*object);
    }

    // Direction 0 carries from the opening side to the main side.
    void setNames(bool main) {
        const std::string d1 = "__HALVREN_OSTREL_MSQ_DATA_1" + name,
                          d2 = "__HALVREN_OSTREL_MSQ_DATA_2" + name;
        receiveDataName = main ? d1 : d2;
        sendDataName = main ? d2 : d1;
    }
    void attach(bool main) {
        ChannelState& state = channel->state();
        receiveCondition = &state.conditions[main ? 0 : 1];
        sendCondition = &state.conditions[main ? 1 : 0];
        receiveRing = &state.rings[main ? 0 : 1];
        sendRing = &state.rings[main ? 1 : 0];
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
    // previous one has not been taken. make(segment) constructs it.
    template <class Make>
    void sendObject(std::uint64_t size, Make make) {
        Call call(*this);
        MessageCondition& slot = *sendCondition;
        SharedLockHolder lock(slot.mutex);
        for (;;) {
            if (lock.ownerDied()) {
                dropTransfer(slot, sendMapping, sendDataName);
                lock.repaired();
            }
            if (slot.ready) break;
            call.checkWait();
            lock.waitSlice(slot.changed);
        }
        slot.ready = false;
        try {
            for (;;) {
                image::YShmSegment& segment = sendMapping.openFor(slot, sendDataName, &size);
                if (holdsAnyObject(segment)) {
                    // Left over from a transfer that failed: start afresh.
                    sendMapping.remove(slot, sendDataName);
                    continue;
                }
                try {
                    make(segment);
                    break;
                } catch (const bip::bad_alloc&) {
                    // Too small: made anew, 4 MiB larger, until the object fits.
                    sendMapping.remove(slot, sendDataName);
                    size += segmentGrowth;
                }
            }
        } catch (...) {
            // The slot is freed again, so that later sends do not wait forever.
            dropTransfer(slot, sendMapping, sendDataName);
            rethrowAsQueueException();
        }
        slot.changed.notifyAll();
    }

    // Takes the object the peer built in the receiving data segment:
    // take(segment) checks and copies it to the heap, then it is destroyed. A
    // failure frees the slot and removes the segment; the queue stays usable.
    // An object of another kind than `kind` ("an image", ...) is refused
    // before it is read, and dropped; so is an object whose sender died
    // while building it.
    template <class Object, class Take>
    void receiveObject(const char* objectName, const char* kind, Take take) {
        Call call(*this);
        MessageCondition& slot = *receiveCondition;
        SharedLockHolder lock(slot.mutex);
        for (;;) {
            if (lock.ownerDied()) {
                dropTransfer(slot, receiveMapping, receiveDataName);
                throw YMessageQueueException(
                    "YMessageQueue " + name +
                    ": a process died in the middle of a transfer; the object was dropped");
            }
            if (!slot.ready) break;
            call.checkWait();
            lock.waitSlice(slot.changed);
        }
        try {
            image::YShmSegment& segment = receiveMapping.openFor(slot, receiveDataName, nullptr);
            const auto found = segment.find<Object>(objectName);
            if (!found.first) {
                const char* held = objectHeld(segment);
                if (held)
                    throw YMessageQueueException("YMessageQueue " + name + " received " + held + " where " +
                                                 kind + " was expected");
            }
            if (!found.first || found.second != 1 || !within(found.first, sizeof(Object), segment))
                throw YMessageQueueException(std::string("The data segment holds no object ") + objectName);
            take(*found.first, segment);
            segment.destroy<Object>(objectName);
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

void YMessageQueue::open(const std::string& name) {
    // The name becomes part of file and object names.
    try {
        shm::YShmNameGuard::checkedName(name);
    } catch (...) {
        rethrowAsQueueException();
    }
    const auto state = _d->quiesce();
    _d->leave();
    _d->name = name;
    _d->adminName = "__HALVREN_OSTREL_MSQ_ADMIN_" + name;
    YMessageQueuePrivate& d = *_d;
    shm::YShmNameGuard::Actions actions;
    // First to open: remove what a channel that ended without closing left
    // behind, and create the objects afresh.
    actions.create = [&d] {
        d.setNames(true);
        d.removeObjects();
        // What is left now is not ours to remove: another user's objects
        // are refused, never used.
        for (const std::string* object : {&d.adminName, &d.receiveDataName, &d.sendDataName})
            shm::YShmNameGuard::checkSharedMemoryOwner(*object);
        d.channel = std::make_unique<ChannelObject>(d.adminName, true);
        d.attach(true);
    };
    actions.open = [&d] {
        d.setNames(false);
        d.channel = std::make_unique<ChannelObject>(d.adminName, false);
        d.attach(false);
    };
    actions.close = [&d] { d.dropHandles(); };
    actions.remove = [&d] { d.removeObjects(); };
    try {
        _d->guard = std::make_unique<shm::YShmNameGuard>(
            name, shm::YShmNameGuard::LockFiles{"__HALVREN_OSTREL_FLK_MAIN_", "__HALVREN_OSTREL_FLK_SUB_"},
            shm::YShmNameGuard::Sharing::CreatorRemoves, std::move(actions));
    } catch (...) {
        rethrowAsQueueException();
    }
}

void YMessageQueue::close() {
    const auto state = _d->quiesce();
    _d->leave();
}

void YMessageQueue::interruptWaits() { _d->interrupts.fetch_add(1); }

void YMessageQueue::send(const std::string& text) {
    YMessageQueuePrivate::Call call(*_d);
    if (text.size() > maxMessageSize)
        throw YMessageQueueException("Maximum message length exceeded (4096 characters)");
    TextRing& ring = *_d->sendRing;
    // A writer that died holding the lock left the ring whole (see TextRing).
    SharedLockHolder lock(ring.mutex);
    for (;;) {
        const auto [first, count] = ringState(ring, _d->name);
        if (count < maxMessages) {
            TextRing::Record& record = ring.records[(first + count) % maxMessages];
            record.size = std::uint32_t(text.size());
            std::memcpy(record.bytes, text.data(), text.size());
            setRingState(ring, first, count + 1);
            ring.changed.notifyAll();
            return;
        }
        call.checkWait();
        lock.waitSlice(ring.changed);
    }
}

std::string YMessageQueue::receive() {
    YMessageQueuePrivate::Call call(*_d);
    TextRing& ring = *_d->receiveRing;
    SharedLockHolder lock(ring.mutex);
    for (;;) {
        const auto [first, count] = ringState(ring, _d->name);
        if (count > 0) {
            const TextRing::Record& record = ring.records[first];
            const std::uint32_t size = record.size;
            // Taken out of the ring before it is checked: a bad record is
            // dropped and the ring stays usable.
            setRingState(ring, (first + 1) % maxMessages, count - 1);
            ring.changed.notifyAll();
            if (size > maxMessageSize)
                throw YMessageQueueException("YMessageQueue " + _d->name + " is corrupt: a text record of " +
                                             std::to_string(size) + " bytes, of at most " +
                                             std::to_string(maxMessageSize));
            return std::string(record.bytes, size);
        }
        call.checkWait();
        lock.waitSlice(ring.changed);
    }
}

void YMessageQueue::send(const YImage& image) {
    const auto pixels = checkedMul(std::uint64_t(image.dataSize()) + 4, image.size());
    const auto metadata = checkedMul(1024, image.optionalData().neXus().size());
    const auto size = pixels && metadata ? checkedAdd(*pixels, *metadata) : std::nullopt;
    if (!size) throw YMessageQueueException("Image too large for the message queue");
    _d->sendObject(*size, [&](image::YShmSegment& segment) {
        segment.construct<YShmImage>(imageObjectName())(image, YShmAllocator(segment.get_segment_manager()));
    });
}

void YMessageQueue::send(const DrawingList& list) {
    _d->sendObject(list.memsize() + 4096, [&](image::YShmSegment& segment) {
        segment.construct<ShmDrawingList>(drawingListObjectName())(
            list, YShmAllocator(segment.get_segment_manager()));
    });
}

void YMessageQueue::send(const PixelList& pixels) {
    _d->sendObject(16 * std::uint64_t(pixels.size()) + 4096, [&](image::YShmSegment& segment) {
        segment.construct<ShmPixelList>(pixelListObjectName())(pixels,
                                                               YShmAllocator(segment.get_segment_manager()));
    });
}

void YMessageQueue::receive(YImage& image) {
    YImage received;
    _d->receiveObject<YShmImage>(imageObjectName(), "an image",
                                 [&](const YShmImage& shm, image::YShmSegment& segment) {
                                     checkImage(shm, segment);
                                     received = YImage(shm);
                                 });
    image = std::move(received);
}

void YMessageQueue::receive(DrawingList& list) {
    DrawingList received;
    _d->receiveObject<ShmDrawingList>(
        drawingListObjectName(), "a drawing list",
        [&](const ShmDrawingList& shm, image::YShmSegment& segment) {
            const char* base = static_cast<const char*>(segment.get_address());
            if (!shm._liesWithin(base, base + segment.get_size()))
                throw YMessageQueueException("Received drawing list lies outside its data segment");
            DrawingList copy(shm, std::allocator<char>());
            if (!copy._isWellFormed()) throw YMessageQueueException("Received drawing list is malformed");
            received.swap(copy);
        });
    list = std::move(received);
}

void YMessageQueue::receive(PixelList& pixels) {
    PixelList received;
    _d->receiveObject<ShmPixelList>(
        pixelListObjectName(), "a pixel list", [&](const ShmPixelList& shm, image::YShmSegment& segment) {
            const char* base = static_cast<const char*>(segment.get_address());
            if (!shm._liesWithin(base, base + segment.get_size()))
                throw YMessageQueueException("Received pixel list lies outside its data segment");
            PixelList copy(shm, std::allocator<char>());
            received.swap(copy);
        });
    pixels = std::move(received);
}

}  // namespace halvren::imglib
