#include <halvren/YShmSegmentCheck.h>

#include "YShmSegmentCheck_p.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YShmImageData.h>

namespace halvren::shm {

namespace detail {

namespace {

using Lock = image::detail::YSegmentLockFamily::mutex_type;
using RecursiveLock = image::detail::YSegmentLockFamily::recursive_mutex_type;
using Algorithm = image::YShmSegmentManager::memory_algorithm;

static_assert(sizeof(AlgorithmView) == sizeof(Algorithm), "the best-fit header's layout changed");
static_assert(sizeof(ManagerView) == sizeof(image::YShmSegmentManager),
              "the segment manager's layout changed");
static_assert(sizeof(Lock) == sizeof(pthread_mutex_t) && sizeof(RecursiveLock) == sizeof(pthread_mutex_t),
              "the segment's locks are no POSIX mutexes");

// The best-fit allocator's blocks, as Boost lays them out: each starts with
// two words, the size of the block before it when that one is free (else
// the last bytes of that one's payload) and its own size in units of
// `unit` bytes with two flags on top, bit 62 "the block before is
// allocated" and bit 63 "this block is allocated". An allocated block's
// payload follows the two words and runs into the first word of the next
// block; a free block holds its node of the free tree after them. The last
// block, at the end of the segment, is the end mark: allocated, of the size
// of the distance back to the first block, which records the same distance
// in its first word.
constexpr std::size_t unit = Algorithm::Alignment;
constexpr std::size_t wordBytes = sizeof(std::uint64_t);
constexpr std::size_t ctrlBytes = 2 * wordBytes;
constexpr std::size_t nodeBytes = 3 * wordBytes;
// The smallest block: the two words and a free-tree node, whole units.
constexpr std::size_t minBlockUnits = (ctrlBytes + nodeBytes + unit - 1) / unit;
constexpr std::uint64_t sizeMask = (std::uint64_t(1) << 62) - 1;
constexpr std::uint64_t prevAllocatedBit = std::uint64_t(1) << 62;
constexpr std::uint64_t allocatedBit = std::uint64_t(1) << 63;
static_assert(unit == 16 && ctrlBytes % unit == 0, "the best-fit allocator's unit changed");
static_assert(Algorithm::PayloadPerAllocation == ctrlBytes - wordBytes,
              "the best-fit allocator's block header changed");
static_assert(sizeof(void*) == wordBytes && sizeof(std::size_t) == wordBytes, "64-bit words are read");

// A named or unique object's allocation: its node of the index tree, then
// (at nodeBytes) Boost's block header: the value's bytes (a word), the name's
// length (16 bits), the value's alignment (8 bits) and the kind of object with
// the size of a character (3 and 5 bits); then the value at the header's end
// rounded up to the value's alignment, and the name after the value, with
// its terminating NUL.
constexpr std::size_t entryHeaderBytes = 16;
constexpr unsigned namedKind = 1, uniqueKind = 2;

// The mutexes of the header: the kind word of a fresh one, as the maker wrote it.
constexpr std::size_t kindAt = offsetof(pthread_mutex_t, __data.__kind);
// The word that says whether the mutex is held.
constexpr std::size_t lockWordAt = offsetof(pthread_mutex_t, __data.__lock);
template <class L>
int kindOfFresh() {
    L fresh;
    int kind = 0;
    std::memcpy(&kind, reinterpret_cast<const unsigned char*>(&fresh) + kindAt, sizeof kind);
    return kind;
}

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

[[noreturn]] void damaged(const std::string& name, const std::string& what) {
    throw YRuntimeException("The shared-memory segment " + name + " is damaged: " + what);
}

}  // namespace

}  // namespace detail

using namespace detail;

class YShmSegmentCheck::YShmSegmentCheckPrivate {
public:
    YShmSegmentCheckPrivate(const void* base, std::size_t size, const std::string& name, bool whole)
        : bytes(static_cast<const unsigned char*>(base)), size(size), name(name), whole(whole) {}

    // An object of an index, as the walk found it (offsets in the segment).
    struct Entry {
        std::string_view name;
        std::size_t node;
        std::size_t value;
        std::uint64_t valueBytes;
        unsigned alignment;
    };

    const unsigned char* bytes;
    std::size_t size;
    std::string name;
    // Whether the blocks were read (Extent::Whole); else an object's room is
    // what lies between it and the segment's end.
    bool whole;
    std::size_t first = 0, end = 0, used = 0;
    // Allocated and free blocks in the order of the segment: offset and units.
    std::vector<std::pair<std::size_t, std::uint64_t>> allocated, free;
    // The objects of each index in the order of their names.
    std::vector<Entry> named, unique;

    [[noreturn]] void fault(const std::string& what) const { damaged(name, what); }

    std::uint64_t word(std::size_t at) const {
        if (at > size || size - at < wordBytes) fault("a read at " + std::to_string(at) + " leaves it");
        std::uint64_t w;
        std::memcpy(&w, bytes + at, sizeof w);
        return w;
    }

    void header();
    void blocks();
    // The payload of the allocated block that begins at `block`, in bytes:
    // 0 when no allocated block begins there.
    std::size_t payloadAt(std::size_t payload) const;
    // Whether [at, at + n) lies inside the payload of one allocated block.
    bool insideAllocated(std::size_t at, std::size_t n) const;
    std::size_t offsetOf(const void* p) const {
        return std::size_t(reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(bytes));
    }

    // One red-black tree of offset pointers (Boost.Intrusive's compact nodes:
    // parent, left, right; the node's colour, 1 for black, in bit 1 of the
    // parent link; a link of 1 leads nowhere), with its count and header
    // node at `viewAt`. Every node is checked, then visit(node) is called in
    // the tree's order.
    template <class Visit>
    void tree(std::size_t viewAt, const char* which, Visit visit) const;
    template <class Visit>
    std::pair<unsigned, bool> subtree(std::size_t node, std::size_t parent, unsigned depth, std::size_t& seen,
                                      std::size_t count, const char* which, std::size_t& last,
                                      std::size_t& firstNode, Visit& visit) const;
    // Where the link at `field` leads: false for none.
    bool link(std::size_t field, std::uint64_t raw, bool parentLink, std::size_t& target,
              const char* which) const;

    void freeTree();
    void index(std::size_t viewAt, bool unique);
};

void YShmSegmentCheck::YShmSegmentCheckPrivate::header() {
    if (size < managerAt + sizeof(ManagerView))
        fault(std::to_string(size) + " bytes are too few for a segment");
    std::uint32_t state = 0;
    std::memcpy(&state, bytes, sizeof state);
    if (state != madeState)
        fault("its state word says it was never finished (" + std::to_string(state) + ")");
    ManagerView m;
    std::memcpy(&m, bytes + managerAt, sizeof m);
    const AlgorithmView& a = m.algorithm;
    if (a.size != size - managerAt)
        fault("its header gives " + std::to_string(a.size) + " bytes, the object has " +
              std::to_string(size - managerAt));
    if (a.extraHeaderBytes != sizeof(image::YShmSegmentManager) - sizeof(Algorithm))
        fault("its header gives " + std::to_string(a.extraHeaderBytes) + " bytes of manager header, not " +
              std::to_string(sizeof(image::YShmSegmentManager) - sizeof(Algorithm)));
    if (a.allocated > a.size)
        fault(std::to_string(a.allocated) + " bytes allocated of " + std::to_string(a.size));
    static const int lockKind = kindOfFresh<Lock>(), recursiveKind = kindOfFresh<RecursiveLock>();
    int kind = 0, indexKind = 0;
    std::memcpy(&kind, a.lock + kindAt, sizeof kind);
    std::memcpy(&indexKind, m.indexLock + kindAt, sizeof indexKind);
    if (kind != lockKind || indexKind != recursiveKind)
        fault("a lock of its header is of a kind no segment uses");
}

void YShmSegmentCheck::YShmSegmentCheckPrivate::blocks() {
    // Where Boost puts the first and the end block: after the manager's
    // header, and one end mark before the end of the bytes it manages
    // (already checked to be the object's).
    const std::size_t managed = size - managerAt;
    const std::size_t firstOffset =
        roundUp(sizeof(Algorithm) + (sizeof(ManagerView) - sizeof(AlgorithmView)), unit);
    first = managerAt + firstOffset;
    end = managerAt + firstOffset + (managed / unit * unit - firstOffset / unit * unit - ctrlBytes);
    if (end <= first || end + ctrlBytes > size) fault("its size leaves no room for a block");
    const std::uint64_t span = (end - first) / unit;
    const std::uint64_t firstWord = word(first), endWord = word(end + wordBytes);
    if (firstWord != span || (endWord & sizeMask) != span || !(endWord & allocatedBit))
        fault("its first block and its end mark do not agree");
    const std::size_t limit = (end - first) / (minBlockUnits * unit);
    std::size_t at = first;
    bool previousFree = false;
    std::uint64_t previousUnits = 0;
    std::uint64_t allocatedBytes = 0;
    while (at < end) {
        const std::uint64_t sizeWord = word(at + wordBytes);
        const std::uint64_t units = sizeWord & sizeMask;
        const bool isAllocated = sizeWord & allocatedBit;
        if (units < minBlockUnits || units > (end - at) / unit)
            fault("the block at " + std::to_string(at) + " has a size of " + std::to_string(units) +
                  " units");
        if (bool(sizeWord & prevAllocatedBit) == previousFree)
            fault("the block at " + std::to_string(at) + " says the one before it is " +
                  (previousFree ? "allocated" : "free") + ", which it is not");
        if (previousFree && word(at) != previousUnits)
            fault("the block at " + std::to_string(at) + " gives the free one before it a wrong size");
        if (!isAllocated && previousFree) fault("two free blocks lie side by side at " + std::to_string(at));
        (isAllocated ? allocated : free).emplace_back(at, units);
        if (isAllocated) allocatedBytes += units * unit;
        if (allocated.size() + free.size() > limit) fault("it holds more blocks than fit");
        previousFree = !isAllocated;
        previousUnits = units;
        at += std::size_t(units) * unit;
    }
    if (at != end) fault("its blocks do not end at its end mark");
    if (bool(endWord & prevAllocatedBit) == previousFree || (previousFree && word(end) != previousUnits))
        fault("its end mark does not know the last block");
    ManagerView m;
    std::memcpy(&m, bytes + managerAt, sizeof m);
    if (m.algorithm.allocated != allocatedBytes)
        fault("its header counts " + std::to_string(m.algorithm.allocated) + " bytes allocated, its blocks " +
              std::to_string(allocatedBytes));
    used = allocated.empty()
               ? first
               : allocated.back().first + std::size_t(allocated.back().second) * unit + wordBytes;
}

std::size_t YShmSegmentCheck::YShmSegmentCheckPrivate::payloadAt(std::size_t payload) const {
    if (!whole) return payload >= managerAt && payload < size ? size - payload : 0;
    if (payload < ctrlBytes) return 0;
    const std::size_t block = payload - ctrlBytes;
    const auto it =
        std::lower_bound(allocated.begin(), allocated.end(), std::make_pair(block, std::uint64_t(0)));
    if (it == allocated.end() || it->first != block) return 0;
    return std::size_t(it->second) * unit - ctrlBytes + wordBytes;
}

bool YShmSegmentCheck::YShmSegmentCheckPrivate::insideAllocated(std::size_t at, std::size_t n) const {
    if (at >= size) return false;
    if (!whole) return at >= managerAt && n <= size - at;
    auto it = std::upper_bound(allocated.begin(), allocated.end(),
                               std::make_pair(at, std::numeric_limits<std::uint64_t>::max()));
    if (it == allocated.begin()) return false;
    --it;
    const std::size_t payload = it->first + ctrlBytes;
    const std::size_t payloadEnd = it->first + std::size_t(it->second) * unit + wordBytes;
    return at >= payload && at <= payloadEnd && n <= payloadEnd - at;
}

bool YShmSegmentCheck::YShmSegmentCheckPrivate::link(std::size_t field, std::uint64_t raw, bool parentLink,
                                                     std::size_t& target, const char* which) const {
    const std::uint64_t offset = parentLink ? raw & ~std::uint64_t(2) : raw;
    if (offset == 1) return false;
    target = field + std::size_t(offset);
    if (target < managerAt || target >= size || size - target < nodeBytes || target % wordBytes != 0)
        fault(std::string("a link of the ") + which + " tree points outside the segment");
    return true;
}

template <class Visit>
void YShmSegmentCheck::YShmSegmentCheckPrivate::tree(std::size_t viewAt, const char* which,
                                                     Visit visit) const {
    const std::size_t count = std::size_t(word(viewAt));
    const std::size_t head = viewAt + offsetof(TreeView, links);
    if (count > size / (minBlockUnits * unit))
        fault(std::string("the ") + which + " count " + std::to_string(count) +
              " exceeds what the segment holds");
    const std::uint64_t rawParent = word(head), rawLeft = word(head + wordBytes),
                        rawRight = word(head + 2 * wordBytes);
    if (rawParent & 2) fault(std::string("the ") + which + " tree's header is not red");
    std::size_t root = 0, leftmost = 0, rightmost = 0;
    const bool hasRoot = link(head, rawParent, true, root, which);
    if (hasRoot != (count != 0)) fault(std::string("the ") + which + " tree's root does not match its count");
    link(head + wordBytes, rawLeft, false, leftmost, which);
    link(head + 2 * wordBytes, rawRight, false, rightmost, which);
    if (!hasRoot) {
        if (leftmost != head || rightmost != head)
            fault(std::string("the empty ") + which + " tree has ends");
        return;
    }
    std::size_t seen = 0, last = 0, firstNode = 0;
    const auto [height, red] = subtree(root, head, 0, seen, count, which, last, firstNode, visit);
    (void)height;
    if (red) fault(std::string("the ") + which + " tree's root is red");
    if (seen != count)
        fault(std::string("the ") + which + " tree holds " + std::to_string(seen) +
              " nodes, its count says " + std::to_string(count));
    if (leftmost != firstNode || rightmost != last)
        fault(std::string("the ") + which + " tree's ends are not its first and last nodes");
}

template <class Visit>
std::pair<unsigned, bool> YShmSegmentCheck::YShmSegmentCheckPrivate::subtree(
    std::size_t node, std::size_t parent, unsigned depth, std::size_t& seen, std::size_t count,
    const char* which, std::size_t& last, std::size_t& firstNode, Visit& visit) const {
    // A red-black tree of the segment's nodes is at most 2 log2(n + 1) deep.
    if (depth > 2 * 64 || ++seen > count)
        fault(std::string("the ") + which + " tree holds more nodes than its count");
    const std::uint64_t rawParent = word(node), rawLeft = word(node + wordBytes),
                        rawRight = word(node + 2 * wordBytes);
    std::size_t up = 0, left = 0, right = 0;
    if (!link(node, rawParent, true, up, which) || up != parent)
        fault(std::string("a node of the ") + which + " tree does not lead back to its parent");
    const bool red = !(rawParent & 2);
    const bool hasLeft = link(node + wordBytes, rawLeft, false, left, which);
    const bool hasRight = link(node + 2 * wordBytes, rawRight, false, right, which);
    std::pair<unsigned, bool> lower{1, false}, upper{1, false};
    if (hasLeft) lower = subtree(left, node, depth + 1, seen, count, which, last, firstNode, visit);
    if (firstNode == 0) firstNode = node;
    visit(node);
    last = node;
    if (hasRight) upper = subtree(right, node, depth + 1, seen, count, which, last, firstNode, visit);
    if (lower.first != upper.first) fault(std::string("the ") + which + " tree is out of balance");
    if (red && (lower.second || upper.second))
        fault(std::string("the ") + which + " tree has a red node under a red one");
    return {lower.first + (red ? 0 : 1), red};
}

void YShmSegmentCheck::YShmSegmentCheckPrivate::freeTree() {
    const std::size_t viewAt =
        managerAt + offsetof(ManagerView, algorithm) + offsetof(AlgorithmView, freeBlocks);
    std::uint64_t previous = 0;
    std::vector<bool> found(free.size(), false);
    tree(viewAt, "free-block", [&](std::size_t node) {
        const std::size_t block = node - ctrlBytes;
        const auto it = std::lower_bound(free.begin(), free.end(), std::make_pair(block, std::uint64_t(0)));
        if (node < ctrlBytes || it == free.end() || it->first != block)
            fault("a node of the free-block tree is no free block");
        if (it->second < previous) fault("the free-block tree is out of order");
        previous = it->second;
        found[std::size_t(it - free.begin())] = true;
    });
    if (std::find(found.begin(), found.end(), false) != found.end())
        fault("a free block is missing from its tree");
}

void YShmSegmentCheck::YShmSegmentCheckPrivate::index(std::size_t viewAt, bool isUnique) {
    const char* which = isUnique ? "unique-object" : "named-object";
    std::vector<Entry>& entries = isUnique ? unique : named;
    tree(viewAt, which, [&](std::size_t node) {
        const std::size_t payload = payloadAt(node);
        if (payload == 0) fault(std::string("a node of the ") + which + " tree is no allocated block");
        const std::size_t headerAt = node + nodeBytes;
        if (payload < nodeBytes + entryHeaderBytes)
            fault(std::string("an object of the ") + which + " tree has no room for its header");
        const std::uint64_t valueBytes = word(headerAt);
        const std::uint64_t packed = word(headerAt + wordBytes);
        const unsigned length = unsigned(packed & 0xffff), alignment = unsigned((packed >> 16) & 0xff),
                       kindAndChar = unsigned((packed >> 24) & 0xff);
        if ((kindAndChar & 0x1f) != 1 || (kindAndChar >> 5) != (isUnique ? uniqueKind : namedKind))
            fault(std::string("an object of the ") + which + " tree is of another kind");
        if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > unit)
            fault(std::string("an object of the ") + which + " tree has an alignment of " +
                  std::to_string(alignment));
        const std::size_t room = payload - nodeBytes;
        const std::size_t valueAt = roundUp(entryHeaderBytes, alignment);
        if (valueBytes > room || valueAt + valueBytes + length + 1 > room)
            fault(std::string("an object of the ") + which + " tree does not fit its block");
        const std::size_t value = headerAt + valueAt, nameAt = value + std::size_t(valueBytes);
        const auto* text = reinterpret_cast<const char*>(bytes + nameAt);
        if (length == 0 || std::memchr(text, 0, length) != nullptr || text[length] != 0)
            fault(std::string("an object of the ") + which + " tree has a broken name");
        const std::string_view key(text, length);
        // Boost orders names by length first, then by their bytes.
        if (!entries.empty() &&
            (entries.back().name.size() > length ||
             (entries.back().name.size() == length && entries.back().name.compare(key) >= 0)))
            fault(std::string("the ") + which + " tree is out of order");
        entries.push_back(Entry{key, node, value, valueBytes, alignment});
    });
}

YShmSegmentCheck::YShmSegmentCheck(const void* base, std::size_t size, const std::string& name, Extent extent)
    : _d(new YShmSegmentCheckPrivate(base, size, name, extent == Extent::Whole)) {
    try {
        _d->header();
        if (_d->whole) {
            _d->blocks();
            _d->freeTree();
            _d->index(managerAt + offsetof(ManagerView, named), false);
        }
        _d->index(managerAt + offsetof(ManagerView, unique), true);
    } catch (...) {
        delete _d;
        throw;
    }
}

YShmSegmentCheck::~YShmSegmentCheck() { delete _d; }

bool YShmSegmentCheck::locksFree() const noexcept {
    ManagerView m;
    std::memcpy(&m, _d->bytes + managerAt, sizeof m);
    int word = 0, indexWord = 0;
    std::memcpy(&word, m.algorithm.lock + lockWordAt, sizeof word);
    std::memcpy(&indexWord, m.indexLock + lockWordAt, sizeof indexWord);
    return word == 0 && indexWord == 0;
}

std::size_t YShmSegmentCheck::firstBlock() const noexcept { return _d->first; }

std::size_t YShmSegmentCheck::usedEnd() const noexcept { return _d->used; }

void* YShmSegmentCheck::_find(bool unique, const char* name, std::size_t bytes, std::size_t alignment) const {
    const std::string_view key(name);
    const auto& entries = unique ? _d->unique : _d->named;
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == key; });
    if (it == entries.end()) return nullptr;
    if (it->valueBytes != bytes || it->alignment != alignment)
        _d->fault("its object " + std::string(key) + " holds " + std::to_string(it->valueBytes) +
                  " bytes aligned to " + std::to_string(it->alignment) + ", not one of " +
                  std::to_string(bytes) + " aligned to " + std::to_string(alignment));
    return const_cast<unsigned char*>(_d->bytes + it->value);
}

namespace {

// The buffer of a shared-memory image as it lies in its object: the
// allocator (an offset pointer to the segment manager), then the offset
// pointer to its block (1: none).
struct BufferView {
    std::int64_t allocator;
    std::int64_t block;
};
static_assert(sizeof(BufferView) == sizeof(image::YShmImageData),
              "the shared-memory buffer's layout changed");
// The block's header: the allocator word (an offset pointer to the segment
// manager), the count of holders and the capacity (32 bits each), the size.
static_assert(sizeof(image::YShmImageData::_Data64) == 3 * wordBytes &&
                  image::YShmImageData::headerBytes == 4 * wordBytes,
              "the shared-memory block header's layout changed");

}  // namespace

void YShmSegmentCheck::checkImage(const image::YShmImage& image) const {
    const YShmSegmentCheckPrivate& d = *_d;
    const auto* manager = d.bytes + managerAt;
    const std::size_t at = d.offsetOf(&image);
    if (!d.insideAllocated(at, sizeof image)) d.fault("an image lies outside its allocated blocks");
    const auto sameManager = [&](const void* m) { return static_cast<const void*>(manager) == m; };
    const auto& shape = image.shape();
    const auto& data = image.imageData();
    if (!sameManager(image.allocator().get_segment_manager()) ||
        !sameManager(shape.get_allocator().get_segment_manager()) ||
        !sameManager(data.alloc().get_segment_manager()))
        d.fault("an image names another segment's manager");
    if (shape.size() > shape.capacity() || shape.size() > 64)
        d.fault("an image has " + std::to_string(shape.size()) + " extents of room for " +
                std::to_string(shape.capacity()));
    // The shape and the pixel block are freed through the image: blocks of
    // their own, no object's of the indexes.
    const auto objectsBlock = [&](std::size_t payload) {
        for (const auto* entries : {&d.named, &d.unique})
            for (const auto& e : *entries)
                if (e.node == payload) return true;
        return false;
    };
    std::size_t shapeAt = 0;
    if (shape.capacity() != 0) {
        shapeAt = d.offsetOf(shape.data());
        const std::size_t room = d.payloadAt(shapeAt);
        if (room == 0 || shape.capacity() > room / sizeof(unsigned) || objectsBlock(shapeAt))
            d.fault("an image's shape is no allocated block of its own of its size");
    }
    BufferView buffer;
    std::memcpy(&buffer, &data, sizeof buffer);
    std::uint64_t used = 0;
    if (buffer.block != 1) {
        const std::size_t block = d.offsetOf(&data) + offsetof(BufferView, block) + std::size_t(buffer.block);
        const std::size_t room = d.payloadAt(block);
        if (room < image::YShmImageData::headerBytes || block == shapeAt || objectsBlock(block))
            d.fault("an image's pixel block is no allocated block of its own");
        const std::int64_t owner = std::int64_t(d.word(block));
        if (block + std::size_t(owner) != managerAt)
            d.fault("an image's pixel block names another segment's manager");
        const std::uint64_t counts = d.word(block + wordBytes), sizes = d.word(block + 2 * wordBytes);
        const auto references = std::int32_t(std::uint32_t(counts));
        const std::uint32_t capacity = std::uint32_t(counts >> 32), filled = std::uint32_t(sizes);
        if (references < 1 || filled > capacity || capacity > room - image::YShmImageData::headerBytes)
            d.fault("an image's pixel block has a header of " + std::to_string(references) + " holders, " +
                    std::to_string(filled) + " bytes of " + std::to_string(capacity));
        used = filled;
    }
    if (image.type() < datatypes::NONE || image.type() > datatypes::FLOAT || image.typeBits() > 64)
        d.fault("an image has the pixel type " + std::to_string(int(image.type())) + " of " +
                std::to_string(image.typeBits()) + " bits");
    const auto filter = image.filter();
    if (filter != image::YCompression::NONE && filter != image::YCompression::LZ4 &&
        filter != image::YCompression::BS2LZ4 && filter != image::YCompression::BS4LZ4)
        d.fault("an image has the filter " + std::to_string(int(filter)));
    if (filter == image::YCompression::NONE && used > 0) {
        const auto pixels = checkedProduct(shape.begin(), shape.end());
        const auto bits = pixels ? checkedMul(*pixels, image.typeBits()) : std::nullopt;
        if (!bits || *bits > used * 8)
            d.fault("an image of " + (pixels ? std::to_string(*pixels) : std::string("too many")) +
                    " pixels of " + std::to_string(image.typeBits()) + " bits holds only " +
                    std::to_string(used) + " bytes");
    }
}

std::size_t checkSegmentObject(const std::string& name) {
    return detail::checkSegmentObject(name, [](const YShmSegmentCheck&) {});
}

std::size_t detail::checkSegmentObject(const std::string& name,
                                       const std::function<void(const YShmSegmentCheck&)>& use,
                                       YShmSegmentCheck::Extent extent) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return 0;
        throw YRuntimeException("Cannot open the shared-memory object " + name + ": " + std::strerror(error));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw YRuntimeException("Cannot read the size of the shared-memory object " + name + ": " +
                                std::strerror(error));
    }
    const std::size_t size = std::size_t(st.st_size);
    if (size < managerAt + sizeof(ManagerView)) {
        ::close(fd);
        damaged(name, std::to_string(size) + " bytes are too few for a segment");
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);
    if (map == MAP_FAILED)
        throw YRuntimeException("Cannot map the shared-memory object " + name + ": " + std::strerror(error));
    // A user of the segment may be inside an allocation or a change of its
    // index at this moment, its blocks or trees half done under the lock it
    // holds: a fault found while a lock was held, before or after the walk,
    // is looked at again, for a bounded time, before it counts. A segment
    // nobody is changing fails at once.
    const auto held = [&] {
        int word = 0, indexWord = 0;
        const auto* manager = static_cast<const unsigned char*>(map) + managerAt;
        std::memcpy(&word,
                    manager + offsetof(ManagerView, algorithm) + offsetof(AlgorithmView, lock) + lockWordAt,
                    sizeof word);
        std::memcpy(&indexWord, manager + offsetof(ManagerView, indexLock) + lockWordAt, sizeof indexWord);
        return word != 0 || indexWord != 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        const bool heldBefore = held();
        try {
            const YShmSegmentCheck check(map, size, name, extent);
            use(check);
            break;
        } catch (const YRuntimeException&) {
            if ((heldBefore || held()) && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            ::munmap(map, size);
            throw;
        } catch (...) {
            ::munmap(map, size);
            throw;
        }
    }
    ::munmap(map, size);
    return size;
}

void detail::checkSegmentInUse(image::YShmSegmentManager& manager, std::size_t size,
                               const std::string& name) {
    // The index's lock, then the allocator's, as Boost takes them when it
    // makes a named object; each waited for at most its time-out.
    auto* at = reinterpret_cast<unsigned char*>(&manager);
    auto& allocatorLock =
        *reinterpret_cast<Lock*>(at + offsetof(ManagerView, algorithm) + offsetof(AlgorithmView, lock));
    auto& indexLock = *reinterpret_cast<RecursiveLock*>(at + offsetof(ManagerView, indexLock));
    indexLock.lock();
    try {
        allocatorLock.lock();
    } catch (...) {
        indexLock.unlock();
        throw;
    }
    try {
        const YShmSegmentCheck check(at - managerAt, size, name);
    } catch (...) {
        allocatorLock.unlock();
        indexLock.unlock();
        throw;
    }
    allocatorLock.unlock();
    indexLock.unlock();
}

}  // namespace halvren::shm
