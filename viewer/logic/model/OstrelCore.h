#pragma once
// The process-wide registry of the viewer's views: it owns the view models,
// keeps the synchronisation groups of the four record kinds keyed by the
// views' synchronisation identifiers, holds the four process-wide
// synchronisation switches, the colour tables offered to the views and the one
// detector service shared by every view. Lives and is used in the main thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/Synchronizer.h"
#include "records/ViewData.h"

namespace halvren::imglib {
class YColorTable;
}

namespace ostrel {

class BrenkService;
class ObjectGenerator;
class OstrelService;

class OstrelCore : public QObject {
    Q_OBJECT

public:
    template <class T>
    using Groups = std::map<std::string, Synchronizer<T>*>;
    using ColorTables = QList<const halvren::imglib::YColorTable*>;

    // No services, no groups, the four switches on, no default colour table;
    // creates the detector service, lists the built-in colour tables ("High
    // Dynamic Range", "Grey Scale", "Heat", "Rainbow") and registers the
    // record types as meta types ("ViewportData", "ContrastData",
    // "StatisticsData", "const StatisticsData*", "PeakData").
    OstrelCore();
    // Deletes every view model (they leave their groups), then the remaining
    // groups, then releases the detector service.
    ~OstrelCore() override;

    // Selects the default colour table by its identifier; an unknown name is a
    // programming error and stops the program.
    void setDefaultColorTable(const QString& name);
    const halvren::imglib::YColorTable* defaultColorTable() const { return _defaultColorTable; }
    const ColorTables& colorTables() const { return _colorTables; }

    // Creates a view model for this registry with the additional
    // synchronisation identifier (the owning main window's), the default
    // colour table and the colour-table list, and registers it.
    OstrelService* newService(const QString& additionalSyncID);
    // Gives a view model back: it stops its automatic loader and live monitor,
    // empties its loader's queue and leaves every group (no member of any
    // group and no running thread of the model remain when this returns: each
    // has ended its run; the system thread under it, which Qt starts
    // detached, leaves the process a moment later); then it is unregistered
    // and its deletion scheduled in the event loop.
    // A model that is not registered is still scheduled for deletion.
    void deleteService(OstrelService* service);
    const std::set<OstrelService*>& services() const { return _services; }

    // A new reference to the shared detector service.
    std::shared_ptr<BrenkService> brenkService() const { return _brenkService; }

    // Joins observer to the group of its kind under syncID (creating the group
    // with a default-built value when there is none); the observer silently
    // takes the group's value.
    void attach(AbstractObserver<ContrastData>* observer, const std::string& syncID);
    void attach(AbstractObserver<ViewportData>* observer, const std::string& syncID);
    void attach(AbstractObserver<StatisticsData>* observer, const std::string& syncID);
    void attach(AbstractObserver<PeakData>* observer, const std::string& syncID);
    // Removes observer from the first group of its kind (in key order) that
    // holds it; a group left empty is deleted with its key. An observer in no
    // group changes nothing.
    void detach(AbstractObserver<ContrastData>* observer);
    void detach(AbstractObserver<ViewportData>* observer);
    void detach(AbstractObserver<StatisticsData>* observer);
    void detach(AbstractObserver<PeakData>* observer);

    // The groups of one kind by synchronisation identifier (owned).
    const Groups<ContrastData>& contrastGroups() const { return _contrastGroups; }
    const Groups<ViewportData>& viewportGroups() const { return _viewportGroups; }
    const Groups<StatisticsData>& statisticsGroups() const { return _statisticsGroups; }
    const Groups<PeakData>& peakGroups() const { return _peakGroups; }

    // The process-wide switches.
    bool synchronizeViewport() const { return _synchronizeViewport; }
    bool synchronizeContrast() const { return _synchronizeContrast; }
    bool synchronizeStatistics() const { return _synchronizeStatistics; }
    bool synchronizePeaks() const { return _synchronizePeaks; }

public slots:
    // Set a switch: an unchanged value does nothing; otherwise every group of
    // the kind follows it (a group switched on again brings every member to
    // the value published last) and the matching signal is emitted.
    void synchronizeViewportSlot(bool on);
    void synchronizeContrastSlot(bool on);
    void synchronizeStatisticsSlot(bool on);
    void synchronizePeaksSlot(bool on);

    // Runs generator->make() in the registry's thread.
    void generateObjectSlot(ObjectGenerator* generator);

signals:
    void synchronizeViewportSignal(bool on);
    void synchronizeContrastSignal(bool on);
    void synchronizeStatisticsSignal(bool on);
    void synchronizePeaksSignal(bool on);

private:
    template <class T>
    void _attach(Groups<T>& groups, bool enabled, AbstractObserver<T>* observer, const std::string& syncID);
    template <class T>
    void _detach(Groups<T>& groups, AbstractObserver<T>* observer);
    template <class T>
    bool _switch(Groups<T>& groups, bool& flag, bool on);

    std::set<OstrelService*> _services;  // owned
    Groups<ContrastData> _contrastGroups;
    Groups<ViewportData> _viewportGroups;
    Groups<StatisticsData> _statisticsGroups;
    Groups<PeakData> _peakGroups;
    ColorTables _colorTables;  // built-in tables, not owned
    const halvren::imglib::YColorTable* _defaultColorTable = nullptr;
    bool _synchronizeViewport = true;
    bool _synchronizeContrast = true;
    bool _synchronizeStatistics = true;
    bool _synchronizePeaks = true;
    std::shared_ptr<BrenkService> _brenkService;
    // Given back, deletion pending: deleted with the registry if the event
    // loop has not done it by then (their destructors call detach).
    std::vector<QPointer<OstrelService>> _released;
};

}  // namespace ostrel
