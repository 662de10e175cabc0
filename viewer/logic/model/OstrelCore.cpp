/*
 * Creates and retires the view models and sorts their observers into synchronisation groups, one
 * map per record kind, keyed by identifier. The public attach, detach and switch methods pick the
 * map and flag of their kind and hand over to the templates _attach(), _detach() and _switch(). A
 * group comes into being with its first observer and goes with its last. Retired models are
 * remembered until the event loop has deleted them, because their destructors still call back into
 * this object.
 */
#include "model/OstrelCore.h"

#include <yimage/YColorTable.h>

#include <QByteArray>
#include <QMetaType>

#include "detector/BrenkService.h"
#include "model/ObjectGenerator.h"
#include "model/OstrelService.h"

namespace ostrel {

using halvren::imglib::YColorTable;

OstrelCore::OstrelCore() {
    _brenkService = std::make_shared<BrenkService>(nullptr);
    _colorTables << &YColorTable::hdr() << &YColorTable::grey() << &YColorTable::heat()
                 << &YColorTable::rainbow();
    qRegisterMetaType<ViewportData>("ViewportData");
    qRegisterMetaType<ContrastData>("ContrastData");
    qRegisterMetaType<StatisticsData>("StatisticsData");
    qRegisterMetaType<const StatisticsData*>("const StatisticsData*");
    qRegisterMetaType<PeakData>("PeakData");
}

OstrelCore::~OstrelCore() {
    // The models leave their groups while they are destroyed.
    const std::set<OstrelService*> services = std::move(_services);
    // A moved-from set has no guaranteed content, so it is emptied explicitly; the loop below
    // walks the local copy, which nothing called from a destructor can change.
    _services.clear();
    for (OstrelService* service : services) delete service;
    // A model the event loop has already deleted reads as null here, and deleting null does
    // nothing.
    for (const QPointer<OstrelService>& service : _released) delete service.data();
    _released.clear();
    for (auto& [key, group] : _contrastGroups) delete group;
    for (auto& [key, group] : _viewportGroups) delete group;
    for (auto& [key, group] : _statisticsGroups) delete group;
    for (auto& [key, group] : _peakGroups) delete group;
    _contrastGroups.clear();
    _viewportGroups.clear();
    _statisticsGroups.clear();
    _peakGroups.clear();
    _brenkService.reset();
}

void OstrelCore::setDefaultColorTable(const QString& name) {
    const QByteArray wanted = name.toUtf8();
    for (const YColorTable* table : _colorTables) {
        if (table->identifier() == wanted.toStdString()) {
            _defaultColorTable = table;
            return;
        }
    }
    qFatal("ASSERT: \"a colour table named %s\" in file %s, line %d", wanted.constData(), __FILE__, __LINE__);
}

OstrelService* OstrelCore::newService(const QString& additionalSyncID) {
    auto* service = new OstrelService(*this);
    service->setAdditionalSyncID(additionalSyncID);
    service->setDefaultColorTable(_defaultColorTable);
    service->setColorTables(_colorTables);
    _services.insert(service);
    return service;
}

void OstrelCore::deleteService(OstrelService* service) {
    if (!service) return;
    // Ends the model's activity and takes it out of its groups while it is still registered; only
    // the object itself outlives this call, until the event loop deletes it.
    service->shutDown();
    _services.erase(service);
    // Forgets models that are gone by now, so the list does not grow with every view that was ever
    // closed.
    std::erase_if(_released, [](const QPointer<OstrelService>& p) { return p.isNull(); });
    _released.emplace_back(service);
    service->deleteLater();
}

template <class T>
void OstrelCore::_attach(Groups<T>& groups, bool enabled, AbstractObserver<T>* observer,
                         const std::string& syncID) {
    // For a new key operator[] inserts a null pointer, which is filled in through this reference.
    Synchronizer<T>*& group = groups[syncID];
    if (!group) {
        group = new Synchronizer<T>();
        // A group created while the switch is off must start disabled like the others of its kind.
        group->setEnabled(enabled);
    }
    observer->setSynchronizer(*group);
}

template <class T>
void OstrelCore::_detach(Groups<T>& groups, AbstractObserver<T>* observer) {
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        Synchronizer<T>* group = it->second;
        if (!group || !group->observers().count(observer)) continue;
        group->removeObserver(observer);
        if (group->observers().empty()) {
            // The erase ends the iterator's validity, so the group is deleted through the pointer
            // copied before and the method returns at once.
            groups.erase(it);
            delete group;
        }
        return;
    }
}

template <class T>
bool OstrelCore::_switch(Groups<T>& groups, bool& flag, bool on) {
    if (flag == on) return false;
    // Set before the walk, so a group that a notification creates meanwhile already starts in the
    // new state and is skipped by the enabled() test below.
    flag = on;
    // A notification may make a model change its groups: walk the keys as
    // they are now and look each group up again.
    std::vector<std::string> keys;
    keys.reserve(groups.size());
    for (const auto& [key, group] : groups) keys.push_back(key);
    for (const std::string& key : keys) {
        auto it = groups.find(key);
        // An earlier notification in this loop may have emptied and deleted this group.
        if (it == groups.end() || !it->second) continue;
        Synchronizer<T>* group = it->second;
        if (group->enabled() == on) continue;
        group->setEnabled(on);
        if (on) {
            // Publishing the group's own value again brings members that went their own way while
            // it was off back to it.
            const T value = group->data();
            group->setData(value);
        }
    }
    return true;
}

void OstrelCore::attach(AbstractObserver<ContrastData>* observer, const std::string& syncID) {
    _attach(_contrastGroups, _synchronizeContrast, observer, syncID);
}
void OstrelCore::attach(AbstractObserver<ViewportData>* observer, const std::string& syncID) {
    _attach(_viewportGroups, _synchronizeViewport, observer, syncID);
}
void OstrelCore::attach(AbstractObserver<StatisticsData>* observer, const std::string& syncID) {
    _attach(_statisticsGroups, _synchronizeStatistics, observer, syncID);
}
void OstrelCore::attach(AbstractObserver<PeakData>* observer, const std::string& syncID) {
    _attach(_peakGroups, _synchronizePeaks, observer, syncID);
}

void OstrelCore::detach(AbstractObserver<ContrastData>* observer) { _detach(_contrastGroups, observer); }
void OstrelCore::detach(AbstractObserver<ViewportData>* observer) { _detach(_viewportGroups, observer); }
void OstrelCore::detach(AbstractObserver<StatisticsData>* observer) { _detach(_statisticsGroups, observer); }
void OstrelCore::detach(AbstractObserver<PeakData>* observer) { _detach(_peakGroups, observer); }

void OstrelCore::synchronizeViewportSlot(bool on) {
    if (_switch(_viewportGroups, _synchronizeViewport, on)) emit synchronizeViewportSignal(on);
}
void OstrelCore::synchronizeContrastSlot(bool on) {
    if (_switch(_contrastGroups, _synchronizeContrast, on)) emit synchronizeContrastSignal(on);
}
void OstrelCore::synchronizeStatisticsSlot(bool on) {
    if (_switch(_statisticsGroups, _synchronizeStatistics, on)) emit synchronizeStatisticsSignal(on);
}
void OstrelCore::synchronizePeaksSlot(bool on) {
    if (_switch(_peakGroups, _synchronizePeaks, on)) emit synchronizePeaksSignal(on);
}

void OstrelCore::generateObjectSlot(ObjectGenerator* generator) {
    if (generator) generator->make();
}

}  // namespace ostrel
