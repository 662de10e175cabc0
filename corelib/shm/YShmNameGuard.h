#pragma once
// The guarded create-or-open of named shared objects (segments, queues, the
// objects of a channel) that several processes create and open in any order.
// Two lock files per name in lockDirectory(), a main and a sub one, decide
// against other threads and processes whether a user is the first of the name
// (it creates the objects, replacing stale ones) or a later one (it opens
// them), and who removes the objects: the main lock tells whether the name is
// in use, the sub lock makes "nobody uses it, create" and "leave, remove"
// atomic across processes.

#include <cstddef>
#include <functional>
#include <string>

#include <halvren/YExport.h>

namespace halvren::shm {

class HALVREN_EXPORT YShmNameGuard {
public:
    // Longest name accepted, in bytes. The longest prefix put before a name
    // (27 bytes) and the name stay within NAME_MAX (255 bytes), the limit of
    // a lock file's name and of a POSIX shared-memory object's name.
    static constexpr std::size_t maxNameLength = 200;

    // The one check of names that become parts of object and lock-file
    // names: returns the name when it is not empty and holds no "/", no "..",
    // no NUL or other control character and at most maxNameLength bytes; else
    // throws YRuntimeException saying what it holds.
    static const std::string& checkedName(const std::string& name);

    // Throws YRuntimeException unless the open file belongs to the effective
    // user and grants nothing to group or others; `what` names it in the
    // message ("Lock file /tmp/x", ...). Root is held to the same rule.
    static void checkOwnedByUs(int fd, const std::string& what);
    // The same check of the POSIX shared-memory object of the name (without
    // the leading "/"), when one exists; opened without following links.
    // Another user's object is refused with the same message whether or not
    // the caller may open it.
    static void checkSharedMemoryOwner(const std::string& name);
    // Removes the POSIX shared-memory object of the name (without the leading
    // "/") when it belongs to the effective user; another user's object is
    // left alone, whatever the caller's privileges. Never throws.
    static void removeSharedMemory(const std::string& name) noexcept;

    // Who uses a name and who removes its objects. One pair of lock files
    // serves one kind of sharing only.
    enum class Sharing {
        // Every user holds the name; the last one anywhere removes the objects.
        LastUserRemoves,
        // The creator holds the name alone and removes the objects when it
        // leaves; the users that open them meanwhile are its peers. The next
        // user after the creator has left creates afresh.
        CreatorRemoves,
    };

    // The lock files of a name: lockDirectory() + "/" + prefix + name.
    struct LockFiles {
        std::string mainPrefix;
        std::string subPrefix;
    };

    // What the guard does with the objects of the name. Within a process the
    // guards run their actions one at a time, so an action must not make or
    // release another guard.
    struct Actions {
        // Nobody anywhere uses the name: make the objects, replacing stale ones.
        std::function<void()> create;
        // Open the objects another user made.
        std::function<void()> open;
        // Drop this user's handles on the objects; must not throw.
        std::function<void()> close;
        // Remove the objects by name; must not throw.
        std::function<void()> remove;
        // Optional: whether the objects have gone over to another process
        // that holds no lock of the name. The last user then leaves them and
        // the lock files in place, so that the name stays that process's
        // (it removes the objects itself); must not throw.
        std::function<bool()> handedOver = nullptr;
    };

    // Checks the name, opens its lock files (created owner-only; a symbolic
    // link or anything but a regular file is refused) and calls create() or
    // open(). When that or taking the locks fails, the handles are dropped
    // (and the objects and lock files this user made are removed) and the
    // error is thrown: a bad name or lock file as YRuntimeException, else
    // what create() or open() threw. The actions are kept until the user
    // leaves.
    YShmNameGuard(const std::string& name, const LockFiles& files, Sharing sharing, Actions actions);
    // Leaves the name as release() does.
    ~YShmNameGuard();

    // When nobody anywhere uses the name (no creator of a CreatorRemoves
    // name holds it, no user of a LastUserRemoves one), calls remove() and
    // deletes the lock files, and returns true; else false. Throws as the
    // constructor does for a bad name or lock file.
    static bool removeIfUnused(const std::string& name, const LockFiles& files,
                               const std::function<void()>& remove);
    YShmNameGuard(const YShmNameGuard&) = delete;
    YShmNameGuard& operator=(const YShmNameGuard&) = delete;

    const std::string& name() const noexcept;
    // Whether this user created the objects.
    bool created() const noexcept;

    // Leaves the name: calls close(), then remove() when the objects must
    // go and were not handed over (and then deletes the lock files too), and
    // drops the locks.
    // Failures are logged, never thrown; a second call does nothing.
    void release() noexcept;

    class YShmNameGuardPrivate;

private:
    YShmNameGuardPrivate* _d;
};

}  // namespace halvren::shm
