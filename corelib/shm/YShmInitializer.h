#pragma once
// Access to a named managed shared-memory segment that several processes
// create and open in any order: the first user anywhere creates it (replacing
// a stale one), later users open it, and the last user anywhere removes it.
// The segment is "__HALVREN__DATA__" + name, created owner-only, and guarded
// by the lock files "__HALVREN_MAIN_FLK__" + name and "__HALVREN_SUB_FLK__" +
// name in lockDirectory(). The segment records its maker: a segment whose
// maker still runs is not stale even when no lock file tells of it (its
// users see another lock directory) and is left alone.

#include <cstdint>

#include <halvren/YExport.h>
#include <halvren/YShmImageData.h>

namespace halvren::shm {

class HALVREN_EXPORT YShmInitializer {
public:
    // Creates or opens the segment of that name and size in bytes. Throws
    // YRuntimeException for an invalid name, a lock file that cannot be
    // opened, a segment that cannot be created or opened, or one whose
    // running maker keeps its lock files in another directory.
    YShmInitializer(const char* name, std::uint32_t size);
    // A second user of the same segment (the process's one mapping).
    YShmInitializer(const YShmInitializer& other);
    YShmInitializer& operator=(const YShmInitializer&) = delete;
    ~YShmInitializer();

    // The manager of the opened segment, valid while an initializer of the
    // name exists in this process.
    image::YShmSegmentManager* segmentManager();
    const image::YShmSegmentManager* segmentManager() const;

    class YShmInitializerPrivate;

private:
    YShmInitializerPrivate* _d;
};

}  // namespace halvren::shm
