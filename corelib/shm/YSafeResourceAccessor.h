#pragma once
// The guard over one user's access to a named inter-process resource that
// several processes create and open in any order, generic over the resource
// manager R that knows how to make, open, drop and remove the resource of its
// name. The first user anywhere creates the resource (replacing a stale one),
// later users open it, and the last user anywhere removes it; the decision
// is YShmNameGuard's, on the lock files "__HALVREN_MAIN_FLK__" + name and
// "__HALVREN_SUB_FLK__" + name in lockDirectory(), which every kind of
// resource shares. The segment and message-queue front ends (YShmInitializer,
// YShmMessageQueueInitializer) each own one.
//
// R is copyable (a copy holds the name and parameters, no share of an opened
// resource) and offers:
//     const std::string& name() const;
//     Handle create();        // nobody anywhere uses the name: make the
//                             // resource afresh and return its handle
//     Handle open();          // open the resource another user made
//     void close() noexcept;  // drop this manager's share of the resource
//     void remove() noexcept; // remove the named resource
// create() and open() report failures by throwing; the accessor then does
// not exist and leaves the name as it found it.

#include <string>
#include <utility>

#include <halvren/YShmNameGuard.h>

namespace halvren {

template <class R>
class YSafeResourceAccessor {
public:
    using Manager = R;
    using Handle = decltype(std::declval<R&>().open());

    // Creates or opens the resource of the manager's name through a copy of
    // manager. Throws YRuntimeException for a bad name or lock file, else
    // what create() or open() threw.
    explicit YSafeResourceAccessor(const R& manager)
        : _manager(manager),
          _resource(),
          _guard(_manager.name(), {"__HALVREN_MAIN_FLK__", "__HALVREN_SUB_FLK__"},
                 shm::YShmNameGuard::Sharing::LastUserRemoves,
                 {[this] { _resource = _manager.create(); }, [this] { _resource = _manager.open(); },
                  [this] {
                      _resource = Handle();
                      _manager.close();
                  },
                  [this] { _manager.remove(); }}) {}
    // A further user of the same name and parameters: the same protocol again,
    // which opens what this process already holds.
    YSafeResourceAccessor(const YSafeResourceAccessor& other) : YSafeResourceAccessor(other._manager) {}
    YSafeResourceAccessor& operator=(const YSafeResourceAccessor&) = delete;
    // Leaves the name: drops this user's share and, when it was the last user
    // anywhere, removes the resource. Throws nothing.
    ~YSafeResourceAccessor() = default;

    const std::string& name() const noexcept { return _guard.name(); }
    // What create() or open() returned.
    Handle resource() const { return _resource; }
    // Whether this user created the resource.
    bool created() const noexcept { return _guard.created(); }

private:
    R _manager;
    Handle _resource;
    // Last: it leaves the name before the members its actions use go.
    shm::YShmNameGuard _guard;
};

}  // namespace halvren
