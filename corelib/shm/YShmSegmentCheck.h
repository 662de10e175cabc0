#pragma once
// The check of a managed segment that another process made, before Boost or
// the library walks it. A segment damaged by another process of the user
// would otherwise make its opener spin for good (a state word that never
// says "made"), read or write far outside the segment (sizes, tree links,
// block headers, an object's shape or pixel block) or fail inside a lock (a
// lock of a kind no segment uses). The check reads the header, every block
// of the allocator in order with the tree of the free ones, and the trees of
// named and unique objects with each node's name and value: Boost's own
// find, construct, destroy, allocate and deallocate then walk only what it
// found sound, as long as nobody writes into the segment meanwhile. What the
// objects hold (pixels, texts) is not checked; checkImage checks where an
// image's parts lie.

#include <cstddef>
#include <string>
#include <typeinfo>

#include <halvren/YExport.h>
#include <halvren/YShmImage.h>

namespace halvren::shm {

// Throws YRuntimeException naming the segment and the first fault found
// unless the POSIX shared-memory object of the name (without the leading
// "/"), mapped read-only for the check, is a finished segment (YShmSegment)
// of its size that passes the checks of YShmSegmentCheck. Returns the
// object's size in bytes. A missing object is no fault here (the open that
// follows says so): 0.
HALVREN_EXPORT std::size_t checkSegmentObject(const std::string& name);

class HALVREN_EXPORT YShmSegmentCheck {
public:
    // What is read. Whole: everything above, for a segment nobody changes
    // meanwhile (or whose locks the caller holds). UniqueObjects: the header
    // and the tree of unique objects (made with the segment, never changed),
    // every link, name and value bounded by the segment: for a segment others
    // may be allocating in, whose blocks and named objects change meanwhile
    // and are not read (find() then finds nothing, checkImage checks bounds
    // only).
    enum class Extent { Whole, UniqueObjects };

    // Checks the segment mapped at `base` (segment.get_address() for a
    // YShmSegment), of `size` bytes: its object's size when it was mapped,
    // as checkSegmentObject returned it, not what the header says. Throws
    // YRuntimeException naming `name` and the first fault found.
    YShmSegmentCheck(const void* base, std::size_t size, const std::string& name,
                     Extent extent = Extent::Whole);
    ~YShmSegmentCheck();
    YShmSegmentCheck(const YShmSegmentCheck&) = delete;
    YShmSegmentCheck& operator=(const YShmSegmentCheck&) = delete;

    // The named object of that name, found in what the check read (not by
    // Boost's walk): null when the segment holds none, YRuntimeException
    // when what it holds under the name is not one T (another size or
    // alignment). The pointer is into the mapping checked.
    template <class T>
    T* find(const char* objectName) const {
        return static_cast<T*>(_find(false, objectName, sizeof(T), alignof(T)));
    }
    // The same for the unique object of type T.
    template <class T>
    T* findUnique() const {
        return static_cast<T*>(_find(true, typeid(T).name(), sizeof(T), alignof(T)));
    }

    // Throws YRuntimeException unless the image, an object inside the checked
    // mapping, refers to this segment's manager alone and to blocks of it that
    // are allocated: its shape (at most 64 extents) and its pixel block, with a
    // sound header; its pixel type and filter are known ones, and a raw
    // image's block holds the pixels its shape and bits say.
    void checkImage(const image::YShmImage& image) const;

    // Whether the segment's two locks (its allocator's and its index's) say
    // they are free now. A user that knows nobody else may hold them (the
    // sender and receiver of a message queue's segment) refuses a segment
    // whose locks are held: a lock no process will give back would make
    // every allocation wait for its time-out.
    bool locksFree() const noexcept;

    // Offsets from the mapping's start: the first block of the allocator,
    // and the end of the bytes the allocated blocks may use (the last one's
    // end and the word of the next block it may use too; the first block
    // when nothing is allocated).
    std::size_t firstBlock() const noexcept;
    std::size_t usedEnd() const noexcept;

    class YShmSegmentCheckPrivate;

private:
    void* _find(bool unique, const char* name, std::size_t bytes, std::size_t alignment) const;

    YShmSegmentCheckPrivate* _d;
};

}  // namespace halvren::shm
