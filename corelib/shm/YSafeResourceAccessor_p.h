#pragma once
// The guard under the shared-resource front ends. Two lock files per name in
// the temporary directory decide, against other threads and processes,
// whether this user is the first (it creates the resource, replacing a stale
// one) or a later one (it opens it), and let the last user anywhere remove it:
// every living accessor holds a shared lock on the main file, so an exclusive
// lock on it can be had exactly when nobody uses the name; the sub lock makes
// "nobody uses it, create, become a user" and "stop being a user, nobody else
// uses it, remove" atomic across processes.
//
// R, the resource manager of one kind, offers: Handle; name(); fresh() (a copy
// of the parameters without an opened object); open() and create(), returning
// the handle or throwing YRuntimeException; release() (drops its share of the
// opened object, and the process's own when no other accessor holds one); and
// static remove(name).

#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "YFileLock_p.h"
#include "YTempDirectory.h"

namespace halvren {

namespace detail {
// Names become parts of file and object names: "/", "..", NUL and control
// characters are refused with YRuntimeException.
const std::string& checkedResourceName(const std::string& name);
}  // namespace detail

template <class R>
class YSafeResourceAccessor {
public:
    explicit YSafeResourceAccessor(const R& manager);
    // A second user of the same name: the same protocol again.
    YSafeResourceAccessor(const YSafeResourceAccessor& other) : YSafeResourceAccessor(other._manager) {}
    YSafeResourceAccessor& operator=(const YSafeResourceAccessor&) = delete;
    ~YSafeResourceAccessor();

    typename R::Handle handle() const noexcept { return _handle; }

private:
    // Per kind and process: serialises constructors and destructors, and
    // counts the accessors of each name alive in the process.
    static std::mutex& _mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<std::string, std::int32_t>& _lockedNames() {
        static std::map<std::string, std::int32_t> names;
        return names;
    }

    R _manager;
    std::string _key;
    typename R::Handle _handle;
    std::string _mainLockPath;
    detail::YFileLock _mainLock;
    std::string _subLockPath;
    detail::YFileLock _subLock;
};

template <class R>
YSafeResourceAccessor<R>::YSafeResourceAccessor(const R& manager)
    : _manager(manager.fresh()),
      _key(detail::checkedResourceName(manager.name())),
      _handle(),
      _mainLockPath(tempDirectory() + "/__HALVREN_MAIN_FLK__" + _key),
      _mainLock(_mainLockPath),
      _subLockPath(tempDirectory() + "/__HALVREN_SUB_FLK__" + _key),
      _subLock(_subLockPath) {
    std::lock_guard<std::mutex> guard(_mutex());
    _subLock.lock();
    try {
        auto& names = _lockedNames();
        const auto known = names.find(_key);
        if (known != names.end() && known->second != 0) {
            _handle = _manager.open();
        } else if (_mainLock.tryLock()) {
            // Nobody anywhere uses the name.
            try {
                _handle = _manager.create();
            } catch (...) {
                _mainLock.unlock();
                throw;
            }
            _mainLock.unlock();
        } else {
            _handle = _manager.open();
        }
        try {
            _mainLock.lockSharable();
        } catch (...) {
            _manager.release();
            throw;
        }
        ++names[_key];
    } catch (...) {
        _subLock.unlock();
        throw;
    }
    _subLock.unlock();
}

template <class R>
YSafeResourceAccessor<R>::~YSafeResourceAccessor() {
    std::lock_guard<std::mutex> guard(_mutex());
    bool subLocked = false;
    try {
        _subLock.lock();
        subLocked = true;
    } catch (const std::exception& e) {
        std::cerr << "YSafeResourceAccessor: " << e.what() << "; " << _key << " is left in place\n";
    }
    _manager.release();
    auto& names = _lockedNames();
    const auto it = names.find(_key);
    const bool last = it == names.end() || --it->second <= 0;
    if (last && it != names.end()) names.erase(it);
    if (last && subLocked) {
        _mainLock.unlock();
        try {
            if (_mainLock.tryLock()) {
                // Nobody else anywhere uses the name.
                R::remove(_key);
                _mainLock.unlock();
            }
        } catch (const std::exception& e) {
            std::cerr << "YSafeResourceAccessor: " << e.what() << '\n';
        }
    }
    if (subLocked) _subLock.unlock();
    // The lock files close with their members, dropping a shared lock still held.
}

}  // namespace halvren
