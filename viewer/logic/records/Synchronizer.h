#pragma once
// Synchronisation groups: views that share a record kind (contrast, viewport,
// region shape, peak settings) join one Synchronizer<T>; a member publishes
// its own change, and the group pushes the value to every other member whose
// copy differs. Used in the main thread only; there is no lock.

#include <QtGlobal>

#include <set>
#include <vector>

namespace ostrel {

template <class T>
class Synchronizer;

// The member side of a group. The owner leaves the group (removeObserver)
// before destroying the member; the destructor does not.
template <class T>
class AbstractObserver {
public:
    AbstractObserver() = default;
    AbstractObserver(const AbstractObserver&) = delete;
    AbstractObserver& operator=(const AbstractObserver&) = delete;
    virtual ~AbstractObserver() = default;

    // Joins group: it becomes the member's group, the member is added to its
    // set (once) and takes the group's value silently, without virtualNotify().
    void setSynchronizer(Synchronizer<T>& group);
    Synchronizer<T>* synchronizer() const { return _synchronizer; }

    // The member's copy of the group's value.
    const T& data() const { return _data; }

    // The member's own change: when it has joined a group and its copy
    // differs, the copy becomes value and the group pushes it to the others.
    void publish(const T& value);

protected:
    // Called by the group after the copy has been replaced by its value.
    virtual void virtualNotify() = 0;

private:
    friend class Synchronizer<T>;
    Synchronizer<T>* _synchronizer = nullptr;
    T _data;
};

template <class T>
class Synchronizer {
public:
    Synchronizer() = default;
    Synchronizer(const Synchronizer&) = delete;
    Synchronizer& operator=(const Synchronizer&) = delete;

    // value becomes the group's value (also while disabled); when enabled,
    // every member whose copy differs takes it and is notified, in ascending
    // address order.
    void setData(const T& value);
    const T& data() const { return _data; }

    // Only the flag: enabling a group again is followed by setData(data()),
    // which brings every diverged member to the newest value.
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool enabled() const { return _enabled; }

    // Leaves the member's group pointer as it is.
    void removeObserver(AbstractObserver<T>* observer) { _observers.erase(observer); }
    const std::set<AbstractObserver<T>*>& observers() const { return _observers; }

private:
    friend class AbstractObserver<T>;
    T _data;
    std::set<AbstractObserver<T>*> _observers;  // not owned
    bool _enabled = true;
};

template <class T>
void AbstractObserver<T>::setSynchronizer(Synchronizer<T>& group) {
    _synchronizer = &group;
    group._observers.insert(this);
    _data = group._data;
}

template <class T>
void AbstractObserver<T>::publish(const T& value) {
    if (!_synchronizer || !(_data != value)) return;
    _data = value;
    _synchronizer->setData(value);
}

template <class T>
void Synchronizer<T>::setData(const T& value) {
    _data = value;
    if (!_enabled) return;
    // A notification may publish again (nested setData) or make the registry
    // detach a member: walk a snapshot and skip members that have left.
    const std::vector<AbstractObserver<T>*> members(_observers.begin(), _observers.end());
    for (AbstractObserver<T>* member : members) {
        if (!_observers.count(member)) continue;
        if (!member->_synchronizer) qFatal("Synchronizer::setData: a member without _synchronizer");
        if (member->_data != _data) {
            member->_data = _data;
            member->virtualNotify();
        }
    }
}

}  // namespace ostrel
