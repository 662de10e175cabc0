#include "YMessageQueue.h"

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/interprocess_condition.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <typeinfo>

#include "YArray_impl.h"
#include "YCheckedSize.h"
#include "YDrawingList_impl.h"
#include "YShmNameGuard.h"
#include "YShmYImage.h"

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
boost::posix_time::ptime endOfWaitSlice() {
    return boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(20);
}

// The hand-over of one direction of object transfer, in the admin segment.
struct MessageCondition {
    bool ready = true;  // the data segment of the direction holds no object
    bip::interprocess_mutex mutex;
    bip::interprocess_condition condition;
    // Counts removals of the direction's data segment: a side whose mapping
    // is older maps the segment anew.
    std::uint64_t generation = 0;
};

bip::permissions ownerOnly() {
    bip::permissions p;
    p.set_permissions(0600);
    return p;
}

// One side's mapping of a data segment, kept from transfer to transfer so
// that its pages are not faulted in again each time.
struct DataMapping {
    std::unique_ptr<bip::managed_shared_memory> segment;
    std::uint64_t generation = 0;

    bip::managed_shared_memory& openFor(const MessageCondition& slot, const std::string& name,
                                        const std::uint64_t* createSize) {
        if (segment && generation != slot.generation) segment.reset();
        if (!segment) {
            if (createSize)
                segment = std::make_unique<bip::managed_shared_memory>(bip::open_or_create, name.c_str(),
                                                                       *createSize, nullptr, ownerOnly());
            else
                segment = std::make_unique<bip::managed_shared_memory>(bip::open_only, name.c_str());
            generation = slot.generation;
        }
        return *segment;
    }
    // Unmaps the segment and removes its name.
    void remove(MessageCondition& slot, const std::string& name) noexcept {
        segment.reset();
        bip::shared_memory_object::remove(name.c_str());
        ++slot.generation;
    }
};

// The objects in a data segment are named by the type names of the heap forms.
const char* imageObjectName() { return typeid(YImage).name(); }
const char* drawingListObjectName() { return typeid(YMessageQueue::DrawingList).name(); }
const char* pixelListObjectName() { return typeid(YMessageQueue::PixelList).name(); }

bool within(const void* p, std::uint64_t bytes, const bip::managed_shared_memory& segment) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto lo = reinterpret_cast<std::uintptr_t>(segment.get_address());
    const auto hi = lo + segment.get_size();
    return a >= lo && a <= hi && bytes <= hi - a;
}

// An image built by the other process: its shape and pixel block must lie in
// the segment and the block must hold what the shape says.
void checkImage(const YShmImage& shm, const bip::managed_shared_memory& segment) {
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
const char* objectHeld(bip::managed_shared_memory& segment) {
    if (segment.find<YShmImage>(imageObjectName()).first) return "an image";
    if (segment.find<ShmDrawingList>(drawingListObjectName()).first) return "a drawing list";
    if (segment.find<ShmPixelList>(pixelListObjectName()).first) return "a pixel list";
    return nullptr;
}

bool holdsAnyObject(bip::managed_shared_memory& segment) { return objectHeld(segment) != nullptr; }

}  // namespace

class YMessageQueue::YMessageQueuePrivate {
public:
    std::unique_ptr<bip::message_queue> receiveQueue;
    std::unique_ptr<bip::message_queue> sendQueue;
    std::unique_ptr<bip::managed_shared_memory> admin;
    std::string name;
    std::string receiveQueueName;
    std::string sendQueueName;
    std::string adminName;
    std::string receiveDataName;
    std::string sendDataName;
    MessageCondition* receiveCondition = nullptr;
    MessageCondition* sendCondition = nullptr;
    DataMapping sendMapping;
    DataMapping receiveMapping;
    // Held while the channel is open; its actions are the steps below.
    std::unique_ptr<shm::YShmNameGuard> guard;

    // Calls of this process inside the channel. open() and close() set
    // `closing`, wait until no call is inside and keep new calls out (under
    // stateMutex) while they change the handles; a call that waits for the
    // peer gives up when it sees `closing`.
    std::mutex stateMutex;
    std::condition_variable idle;
    std::uint64_t active = 0;
    std::atomic<bool> closing{false};

    class Call {
    public:
        explicit Call(YMessageQueuePrivate& d) : _d(d) {
            std::lock_guard<std::mutex> lock(d.stateMutex);
            if (!d.admin) d.notOpen();
            ++d.active;
        }
        ~Call() {
            std::lock_guard<std::mutex> lock(_d.stateMutex);
            if (--_d.active == 0) _d.idle.notify_all();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        YMessageQueuePrivate& _d;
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

    // Inside a Call: the name stays as it is until the call has left.
    void leaveIfClosing() const {
        if (closing) throw YMessageQueueException("YMessageQueue " + name + " was closed while waiting.");
    }

    [[noreturn]] void notOpen() const {
        throw YMessageQueueException("YMessageQueue " + name + " is not open.");
    }

    void dropHandles() noexcept {
        sendMapping.segment.reset();
        receiveMapping.segment.reset();
        receiveQueue.reset();
        sendQueue.reset();
        admin.reset();
        receiveCondition = sendCondition = nullptr;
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
        receiveQueueName.clear();
        sendQueueName.clear();
        adminName.clear();
        receiveDataName.clear();
        sendDataName.clear();
    }

    void removeObjects() const noexcept {
        bip::message_queue::remove(receiveQueueName.c_str());
        bip::message_queue::remove(sendQueueName.c_str());
        bip::shared_memory_object::remove(adminName.c_str());
        bip::shared_memory_object::remove(receiveDataName.c_str());
        bip::shared_memory_object::remove(sendDataName.c_str());
    }

    void setNames(bool main) {
        const std::string q1 = "__HALVREN_OSTREL_MSQ_1_" + name, q2 = "__HALVREN_OSTREL_MSQ_2_" + name;
        const std::string d1 = "__HALVREN_OSTREL_MSQ_DATA_1" + name,
                          d2 = "__HALVREN_OSTREL_MSQ_DATA_2" + name;
        receiveQueueName = main ? q1 : q2;
        sendQueueName = main ? q2 : q1;
        receiveDataName = main ? d1 : d2;
        sendDataName = main ? d2 : d1;
    }

    // Builds one object in the sending data segment, waiting while the
    // previous one has not been taken. make(segment) constructs it.
    template <class Make>
    void sendObject(std::uint64_t size, Make make) {
        Call call(*this);
        MessageCondition& slot = *sendCondition;
        bip::scoped_lock<bip::interprocess_mutex> lock(slot.mutex);
        while (!slot.ready) {
            leaveIfClosing();
            slot.condition.timed_wait(lock, endOfWaitSlice());
        }
        slot.ready = false;
        try {
            for (;;) {
                bip::managed_shared_memory& segment = sendMapping.openFor(slot, sendDataName, &size);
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
            sendMapping.remove(slot, sendDataName);
            slot.ready = true;
            slot.condition.notify_one();
            rethrowAsQueueException();
        }
        slot.condition.notify_one();
    }

    // Takes the object the peer built in the receiving data segment:
    // take(segment) checks and copies it to the heap, then it is destroyed. A
    // failure frees the slot and removes the segment; the queue stays usable.
    // An object of another kind than `kind` ("an image", ...) is refused
    // before it is read, and dropped.
    template <class Object, class Take>
    void receiveObject(const char* objectName, const char* kind, Take take) {
        Call call(*this);
        MessageCondition& slot = *receiveCondition;
        bip::scoped_lock<bip::interprocess_mutex> lock(slot.mutex);
        while (slot.ready) {
            leaveIfClosing();
            slot.condition.timed_wait(lock, endOfWaitSlice());
        }
        try {
            bip::managed_shared_memory& segment = receiveMapping.openFor(slot, receiveDataName, nullptr);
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
            receiveMapping.remove(slot, receiveDataName);
            slot.ready = true;
            slot.condition.notify_one();
            rethrowAsQueueException();
        }
        slot.ready = true;
        slot.condition.notify_one();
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
        d.receiveQueue = std::make_unique<bip::message_queue>(bip::create_only, d.receiveQueueName.c_str(),
                                                              maxMessages, maxMessageSize, ownerOnly());
        d.sendQueue = std::make_unique<bip::message_queue>(bip::create_only, d.sendQueueName.c_str(),
                                                           maxMessages, maxMessageSize, ownerOnly());
        d.admin = std::make_unique<bip::managed_shared_memory>(bip::create_only, d.adminName.c_str(),
                                                               adminSegmentSize, nullptr, ownerOnly());
        d.receiveCondition = d.admin->construct<MessageCondition>("cond1")();
        d.sendCondition = d.admin->construct<MessageCondition>("cond2")();
    };
    actions.open = [&d] {
        d.setNames(false);
        d.receiveQueue = std::make_unique<bip::message_queue>(bip::open_only, d.receiveQueueName.c_str());
        d.sendQueue = std::make_unique<bip::message_queue>(bip::open_only, d.sendQueueName.c_str());
        d.admin = std::make_unique<bip::managed_shared_memory>(bip::open_only, d.adminName.c_str());
        d.receiveCondition = d.admin->find<MessageCondition>("cond2").first;
        d.sendCondition = d.admin->find<MessageCondition>("cond1").first;
        if (!d.receiveCondition || !d.sendCondition)
            throw YMessageQueueException("The admin segment of " + d.name + " holds no conditions");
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

void YMessageQueue::send(const std::string& text) {
    YMessageQueuePrivate::Call call(*_d);
    if (text.size() > maxMessageSize)
        throw YMessageQueueException("Maximum message length exceeded (4096 characters)");
    try {
        while (!_d->sendQueue->timed_send(text.data(), text.size(), 0, endOfWaitSlice())) _d->leaveIfClosing();
    } catch (...) {
        rethrowAsQueueException();
    }
}

std::string YMessageQueue::receive() {
    YMessageQueuePrivate::Call call(*_d);
    std::string buffer(maxMessageSize, '\0');
    try {
        bip::message_queue::size_type received = 0;
        unsigned int priority = 0;
        while (!_d->receiveQueue->timed_receive(buffer.data(), buffer.size(), received, priority,
                                                endOfWaitSlice()))
            _d->leaveIfClosing();
        buffer.resize(std::min<std::size_t>(received, maxMessageSize));
    } catch (...) {
        rethrowAsQueueException();
    }
    return buffer;
}

void YMessageQueue::send(const YImage& image) {
    const auto pixels = checkedMul(std::uint64_t(image.dataSize()) + 4, image.size());
    const auto metadata = checkedMul(1024, image.optionalData().neXus().size());
    const auto size = pixels && metadata ? checkedAdd(*pixels, *metadata) : std::nullopt;
    if (!size) throw YMessageQueueException("Image too large for the message queue");
    _d->sendObject(*size, [&](bip::managed_shared_memory& segment) {
        segment.construct<YShmImage>(imageObjectName())(image, YShmAllocator(segment.get_segment_manager()));
    });
}

void YMessageQueue::send(const DrawingList& list) {
    _d->sendObject(list.memsize() + 4096, [&](bip::managed_shared_memory& segment) {
        segment.construct<ShmDrawingList>(drawingListObjectName())(
            list, YShmAllocator(segment.get_segment_manager()));
    });
}

void YMessageQueue::send(const PixelList& pixels) {
    _d->sendObject(16 * std::uint64_t(pixels.size()) + 4096, [&](bip::managed_shared_memory& segment) {
        segment.construct<ShmPixelList>(pixelListObjectName())(pixels,
                                                               YShmAllocator(segment.get_segment_manager()));
    });
}

void YMessageQueue::receive(YImage& image) {
    YImage received;
    _d->receiveObject<YShmImage>(imageObjectName(), "an image",
                                 [&](const YShmImage& shm, bip::managed_shared_memory& segment) {
                                     checkImage(shm, segment);
                                     received = YImage(shm);
                                 });
    image = std::move(received);
}

void YMessageQueue::receive(DrawingList& list) {
    DrawingList received;
    _d->receiveObject<ShmDrawingList>(
        drawingListObjectName(), "a drawing list", [&](const ShmDrawingList& shm, bip::managed_shared_memory& segment) {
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
        pixelListObjectName(), "a pixel list", [&](const ShmPixelList& shm, bip::managed_shared_memory& segment) {
            const char* base = static_cast<const char*>(segment.get_address());
            if (!shm._liesWithin(base, base + segment.get_size()))
                throw YMessageQueueException("Received pixel list lies outside its data segment");
            PixelList copy(shm, std::allocator<char>());
            received.swap(copy);
        });
    pixels = std::move(received);
}

}  // namespace halvren::imglib
