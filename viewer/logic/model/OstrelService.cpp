/*
 * Holds the state of one image view and carries requests to the loader and results back to the
 * listeners. The open calls copy the current settings into a request, number it and queue it; when
 * the loader reports an image, newImageSlot() adopts the newest result, joins the matching groups
 * and emits the signals. Region statistics and peaks are computed by background runners whose
 * results carry a serial, so that outdated ones are recognised. Movie, watch and monitor mode feed
 * the same loader queue and exclude each other. The public class mostly forwards to the private
 * part.
 */
#include "model/OstrelService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTimer>

#include <iostream>
#include <limits>
#include <list>

#include <halvren/YBlockPool.h>
#include <halvren/YDispatch.h>
#include <halvren/YException.h>
#include <yimage/YColorTable.h>
#include <yimage/YImageFormats.h>
#include <yimage/YPixelMask.h>

#include "detector/BrenkClient.h"
#include "metatypes/MetaTypes.h"
#include "model/OstrelCore.h"
#include "model/OstrelService_p.h"
#include "model/PathText.h"

namespace ostrel {

using halvren::imglib::YImage;

// ---------------------------------------------------------------------------
// Private part

OstrelService::OstrelServicePrivate::OstrelServicePrivate(OstrelCore& core_, OstrelService& service_)
    : core(core_),
      service(service_),
      autoLoader(&service_),
      monitorHost(BrenkMonitor::defaultHost().toStdString()),
      monitorPort(BrenkMonitor::defaultPort()),
      monitorMinPause(BrenkMonitor::defaultMinPause()) {
    brenkClient = new BrenkClient(core.brenkService(), nullptr);
    // Children of the view for inspection (findChild); all three are
    // destroyed with the private part, before the view's QObject.
    loader.setParent(&service);
    autoLoader.setParent(&service);
    monitor.setParent(&service);
    // The observers belong to no group yet: the group key contains the image size, so joinGroups()
    // enters them with the first image.
    contrastObserver = std::make_unique<_ContrastObserver>(this);
    viewportObserver = std::make_unique<_ViewportObserver>(this);
    statisticsObserver = std::make_unique<_StatisticsObserver>(this);
    peakObserver = std::make_unique<_PeakObserver>(this);
}

OstrelService::OstrelServicePrivate::~OstrelServicePrivate() {
    // The jobs use this object's result slots and mutex and post calls to the view, so both
    // runners must have ended before any of that is destroyed.
    roiRunner.stop();
    peakRunner.stop();
    delete brenkClient;
    brenkClient = nullptr;
    autoLoader.stopLoading();
    autoLoader.wait();
    // The groups refer to their observers by pointer, so each observer leaves its group before it
    // is destroyed.
    core.detach(viewportObserver.get());
    viewportObserver.reset();
    core.detach(contrastObserver.get());
    contrastObserver.reset();
    core.detach(statisticsObserver.get());
    statisticsObserver.reset();
    core.detach(peakObserver.get());
    peakObserver.reset();
}

// Views whose images have the same size and whose additional identifier is equal share a group:
// 2048 by 1024 pixels with "main" gives "2048_1024_main". Without an image the identifier is
// empty.
std::string OstrelService::OstrelServicePrivate::syncID() const {
    if (!imageLoaded()) return std::string();
    return std::to_string(image.width()) + "_" + std::to_string(image.height()) + "_" +
           additionalSyncID.toLocal8Bit().toStdString();
}

// Holds both contrast levels to the range of the image's element type. For 16-bit unsigned pixels
// a foreground of 70000 becomes 65535 and a background of -5 becomes 0. Without an image the
// record passes unchanged.
ContrastData OstrelService::OstrelServicePrivate::withinPixelType(ContrastData data) const {
    if (!imageLoaded()) return data;
    double lowest = 0, highest = 0;
    try {
        halvren::datatypes::visitElementType(image.type(), image.typeBits(), [&]<class T>() {
            lowest = static_cast<double>(std::numeric_limits<T>::lowest());
            highest = static_cast<double>(std::numeric_limits<T>::max());
        });
    } catch (const halvren::YException&) {
        return data;  // no element type: nothing to hold the levels to
    }
    // NaN stays NaN: no level is set then.
    const auto within = [&](double v) { return v < lowest ? lowest : v > highest ? highest : v; };
    data.foreground = within(data.foreground);
    data.background = within(data.background);
    return data;
}

// A snapshot of the four settings as they are when the request is made. It travels with the
// request and comes back in the result, where joinGroups() compares it with the current settings
// to find out whether they were changed while the image loaded.
ImageLoader::Data OstrelService::OstrelServicePrivate::request() const {
    ImageLoader::Data data;
    data.contrastData = contrast;
    data.viewportData = viewport;
    data.statisticsData = statisticsShape;
    data.peakData = peakSettings;
    return data;
}

void OstrelService::OstrelServicePrivate::open(ImageLoader::Task task, ImageLoader::Data data,
                                               bool signalLoadError, bool chosen) {
    if (closed) return;
    // The number lets newImageSlot() tell whether the result it shows answers the newest request
    // or an older one. The two flags after it always describe the newest request.
    data.request = ++requests;
    newestChosen = chosen;
    newestPending = true;
    // A frame chosen while watching: the series is read as it is now before
    // it, so that the watch moves on only for frames written after the
    // choice (AutoLoader).
    if (chosen && watchSeriesMode && task == ImageLoader::OPEN_INDEX) loader.updateBeforeNext();
    // Restarted by each request, so with several quick opens the time printed for an image counts
    // from the latest one.
    loadTimer.restart();
    loader.open(task, std::move(data), signalLoadError);
}

void OstrelService::OstrelServicePrivate::leaveGroups() {
    core.detach(contrastObserver.get());
    core.detach(viewportObserver.get());
    core.detach(statisticsObserver.get());
    core.detach(peakObserver.get());
    inGroups = false;
}

// Moves the four observers to the groups under id. Each one leaves its old group first, so that it
// is never a member of two. A setting that still equals the one sent with the request takes the
// group's value; one that was changed during loading is kept.
void OstrelService::OstrelServicePrivate::joinGroups(const std::string& id, const ImageLoader::Data& result) {
    // Contrast: the group's value unless the user changed the contrast while
    // the image loaded; a record without table gets the default one.
    core.detach(contrastObserver.get());
    core.attach(contrastObserver.get(), id);
    if (contrast == result.contrastData) contrast = contrastObserver->data();
    if (!contrast.colorTable) contrast.colorTable = defaultColorTable;
    // The group's levels may come from an image of another pixel type.
    contrast = withinPixelType(contrast);

    core.detach(viewportObserver.get());
    core.attach(viewportObserver.get(), id);
    if (viewport == result.viewportData) viewport = viewportObserver->data();

    core.detach(statisticsObserver.get());
    core.attach(statisticsObserver.get(), id);
    // The region result that came with the image was requested with the old shape. If the group
    // has another shape, setStatisticsData() is needed to start a new computation; an equal shape
    // needs none.
    if (statisticsShape == result.statisticsData) {
        const StatisticsData shape = statisticsObserver->data();
        if (shape != statisticsShape)
            setStatisticsData(shape);
        else
            statisticsShape = shape;
    }

    core.detach(peakObserver.get());
    core.attach(peakObserver.get(), id);
    if (peakSettings == result.peakData) {
        const PeakData peaks = peakObserver->data();
        if (peaks != peakSettings)
            setPeakData(peaks);
        else
            peakSettings = peaks;
    }
    inGroups = true;
}

void OstrelService::OstrelServicePrivate::newImageSlot() {
    if (closed) return;
    // Must be taken before the image is replaced, since the identifier is derived from the current
    // image.
    const std::string oldID = syncID();
    std::list<ImageLoader::Data> results;
    loader.results(results);
    // One call takes whatever results are waiting, so a later queued call may find none left.
    if (results.empty()) return;
    // Several results waiting (quick opens): the newest is shown, the older
    // ones are dropped with the list.
    const ImageLoader::Data& result = results.back();
    // The newest request has been shown: steps count from its frame again.
    if (!loader.busy()) asking = false;
    // An older result can arrive while a newer request is still on its way. It is shown all the
    // same, but the newest request stays marked as pending.
    const bool newest = result.request == requests;
    if (newest) newestPending = false;
    // Only a frame that was chosen, and not one the watch asked for through openLast(), records
    // where the series ended at the time; otherwise the value is -1.
    chosenLast = newest && newestChosen ? result.last : -1;

    imagePath = result.path;
    // The watch follows the view to a series in another folder.
    watchDirectoryOfImage();
    image = result.image;
    index = result.index;
    shownRun = result.run;
    mask = halvren::imglib::ownPixelMask(image);  // the one the loader read, same pixels
    thumbnail = result.thumbnail;
    thumbnailMask = result.thumbnailMask;
    statistics = result.statistics;
    roiResult = result.roiStatistics;
    // A region result of the previous image still on its way is dropped.
    roiTaken = roiAnnounced = ++roiRequested;
    // The new serial makes a peak result of the previous image fail the comparison in
    // takePeakResult(), and the flag makes the next request for peaks start from this image.
    ++imageSerial;
    peaksOutdated = true;
    // Kept before a header override can be applied to the image below.
    loadedHeader = image.optionalData();

    // An unchanged identifier counts as the same series, so an override of the header is carried
    // over to the new image. With another identifier the override is dropped.
    const std::string newID = syncID();
    if (newID == oldID)
        applyHeaderToNewImage();
    else
        headerOverride = OptionalData();
    // While the view stays in the same groups its settings are current already, so stepping
    // through a series does not detach and attach the observers for each frame.
    if (newID != oldID || !inGroups) joinGroups(newID, result);
    // The levels kept from the image before, of another pixel type perhaps.
    contrast = withinPixelType(contrast);

    // Sent after the image, its statistics and the settings are in place, because listeners may
    // read them back from the service at once.
    emit service.newImageSignal();
    emit service.newStatisticsSignal(statisticsShape);
    emit service.newPeakSignal(peakSettings);
    emit service.resolutionDefinedSignal(resolutionDefined());
    emit service.powderPlotDefinedSignal(powderPlotDefined());
    std::cout << "               TOTAL TIME LOADING IMAGE: " << loadTimer.elapsed() << std::endl;
}

void OstrelService::OstrelServicePrivate::setContrastData(const ContrastData& data) {
    // No level shown or shared lies beyond what the image's pixels can hold
    // (an automatic contrast over a detector's gap value of 2^32 - 1 gave a
    // foreground of 5.9e9 for 32-bit unsigned pixels).
    contrast = withinPixelType(data);
    emit service.newContrastSignal(contrast);
    // The group receives the limited record, the same one this view has just announced, and not
    // the one passed in.
    contrastObserver->publish(contrast);
}

void OstrelService::OstrelServicePrivate::setViewportData(const ViewportData& data) {
    viewport = data;
    emit service.newViewportSignal(viewport);
    viewportObserver->publish(viewport);
}

// The synchronous form of the job in requestRoiStatistics(). It writes the result directly and
// lets exceptions through to the caller.
void OstrelService::OstrelServicePrivate::computeRoiStatistics() {
    RoiComputer computer;
    computer.setImage(image);
    computer.setMask(mask);
    computer.setStatisticsData(statisticsShape);
    roiResult = computer.compute();
}

void OstrelService::OstrelServicePrivate::setStatisticsData(const StatisticsData& data) {
    statisticsShape = data;
    // Without an image the shape is only remembered; nothing is computed, announced or published.
    if (!imageLoaded()) return;
    // Has to come before the request, because the job works on a copy of the shape taken there.
    if (data.selection == StatisticsData::CentredCircle) applyPowderCentreToBeamCentre();
    // The shape is shown at once; its statistics follow with a second
    // newStatisticsSignal once computed.
    requestRoiStatistics();
    emit service.newStatisticsSignal(statisticsShape);
    statisticsObserver->publish(statisticsShape);
}

// Starts a background computation for the current shape and image. If requests 5, 6 and 7 arrive
// while 5 is running, the runner drops 6, and takeRoiResult() refuses the result of 5 because it
// no longer equals the newest number, 7.
void OstrelService::OstrelServicePrivate::requestRoiStatistics() {
    const std::uint64_t serial = ++roiRequested;
    // Shape, image and mask are captured as values of this moment, so the job does not read
    // members that the view may replace meanwhile. The result goes back through roiDone, which the
    // mutex guards.
    roiRunner.post([this, serial, shape = statisticsShape, image = image, mask = mask] {
        RoiStatistics result;
        try {
            RoiComputer computer;
            computer.setImage(image);
            computer.setMask(mask);
            computer.setStatisticsData(shape);
            result = computer.compute();
        } catch (const std::exception& e) {
            // The result stays default-built and is still delivered under its serial, so that a
            // failed computation answers the request as well.
            std::cerr << "Region statistics: " << e.what() << std::endl;
        }
        {
            const std::lock_guard<std::mutex> lock(jobMutex);
            roiDone.serial = serial;
            roiDone.result = std::move(result);
        }
        // The queued call runs in the view's thread, where the signal may be emitted; Qt discards
        // it if the view is destroyed first.
        QMetaObject::invokeMethod(
            &service, [this] { takeRoiResult(true); }, Qt::QueuedConnection);
    });
}

// Adopting a result and announcing it are tracked separately. If settleRoiStatistics() has taken
// the result silently, the queued call that follows finds it taken but not announced and still
// emits the signal, once.
void OstrelService::OstrelServicePrivate::takeRoiResult(bool announce) {
    {
        const std::lock_guard<std::mutex> lock(jobMutex);
        if (roiDone.serial == roiRequested && roiTaken != roiRequested) {
            roiResult = std::move(roiDone.result);
            roiDone.result = RoiStatistics();
            roiTaken = roiRequested;
        }
    }
    if (!announce || closed || roiTaken != roiRequested || roiAnnounced == roiTaken) return;
    roiAnnounced = roiTaken;
    emit service.newStatisticsSignal(statisticsShape);
}

// Makes the region result match the current shape before a getter reads it, and may block for
// that. It waits for the runner and takes the result without a signal, so that a read does not
// trigger listeners in the middle of the call.
void OstrelService::OstrelServicePrivate::settleRoiStatistics() {
    if (!roiStatisticsPending()) return;
    roiRunner.wait();
    takeRoiResult(false);
    if (!roiStatisticsPending()) return;
    // The request was dropped (the view shut down): computed here.
    try {
        computeRoiStatistics();
    } catch (const std::exception& e) {
        std::cerr << "Region statistics: " << e.what() << std::endl;
        roiResult = RoiStatistics();
    }
    // Counts the request as answered after a failure too, in which case the result is the empty
    // one.
    roiTaken = roiRequested;
}

// Searches the current image in the background. The serial is that of the image and not of the
// request, because the search depends on image and mask alone; peakSearchStarted remembers it so
// that the same image is not queued twice.
void OstrelService::OstrelServicePrivate::requestPeakSearch() {
    const std::uint64_t serial = imageSerial;
    peakSearchStarted = serial;
    peakRunner.post([this, serial, image = image, mask = mask] {
        ImagePeaks peaks;
        bool found = true;
        try {
            // The job fills an object of its own, so peakFinder can still be read in the view's
            // thread while the search runs.
            peaks.setImage(image, mask);
        } catch (const std::exception& e) {
            std::cerr << "Peak search: " << e.what() << std::endl;
            found = false;
        }
        {
            const std::lock_guard<std::mutex> lock(jobMutex);
            peaksDone.serial = serial;
            peaksDone.found = found;
            peaksDone.peaks = std::move(peaks);
        }
        QMetaObject::invokeMethod(
            &service, [this] { takePeakResult(true); }, Qt::QueuedConnection);
    });
}

// Adopts a finished search if it belongs to the image shown and its peaks are still missing. With
// announce it also emits newPeakSignal, at most once per image.
void OstrelService::OstrelServicePrivate::takePeakResult(bool announce) {
    {
        const std::lock_guard<std::mutex> lock(jobMutex);
        if (peaksDone.serial == imageSerial && peaksOutdated) {
            // A failed search leaves the previous list, as a search in the
            // caller's thread does.
            if (peaksDone.found) {
                peakFinder = std::move(peaksDone.peaks);
                peaksOutdated = false;
            } else {
                peakSearchFailed = imageSerial;
            }
            // Marks the slot as used, so that the same result is not taken a second time.
            peaksDone.serial = 0;
            peaksDone.peaks = ImagePeaks();
        }
    }
    // A failed search counts as settled as well, so listeners waiting for the signal are told in
    // either case. The signal is also sent when imagePeaks() has taken the result silently before
    // this queued call ran.
    const bool settled = !peaksOutdated || peakSearchFailed == imageSerial;
    if (!announce || closed || !settled || peakSearchStarted != imageSerial || peaksAnnounced == imageSerial)
        return;
    peaksAnnounced = imageSerial;
    emit service.newPeakSignal(peakSettings);
}

std::vector<ImagePeaks::Pixel> OstrelService::OstrelServicePrivate::peakList() const {
    std::vector<ImagePeaks::Pixel> peaks;
    const int n = peakFinder.numberOfPeaks();
    peaks.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) peaks.push_back(peakFinder[i]);
    return peaks;
}

// The form that does not wait. While a search is outstanding it returns false and leaves peaks
// untouched; newPeakSignal tells the caller when to ask again. After a failed search it returns
// true with the list the finder held before.
bool OstrelService::OstrelServicePrivate::readyImagePeaks(std::vector<ImagePeaks::Pixel>& peaks) {
    if (peaksOutdated && imageLoaded()) {
        takePeakResult(false);
        if (peaksOutdated && peakSearchFailed != imageSerial) {
            // Repeated calls for one image, such as from repainting, start a single search, and a
            // view that has been shut down starts none.
            if (peakSearchStarted != imageSerial && !closed) requestPeakSearch();
            return false;
        }
    }
    peaks = peakList();
    return true;
}

// The form that waits. It uses the background search if one was started for this image and
// otherwise searches in the caller's thread. After a failed background search it tries again here,
// so that the exception reaches the caller.
std::vector<ImagePeaks::Pixel> OstrelService::OstrelServicePrivate::imagePeaks() {
    if (peaksOutdated && imageLoaded()) {
        if (peakSearchStarted == imageSerial) {
            peakRunner.wait();
            takePeakResult(false);
        }
        if (peaksOutdated) {
            peakFinder.setImage(image, mask);
            peaksOutdated = false;
        }
    }
    return peakList();
}

void OstrelService::OstrelServicePrivate::setPeakData(const PeakData& data) {
    peakSettings = data;
    emit service.newPeakSignal(peakSettings);
    peakObserver->publish(peakSettings);
}

// Called when the group's value changes. It stores and announces the value but does not publish
// it, which would send it back to the group it came from. The levels are limited again because the
// sender's image may have another pixel type.
void OstrelService::OstrelServicePrivate::_ContrastObserver::virtualNotify() {
    _d->contrast = _d->withinPixelType(data());
    emit _d->service.newContrastSignal(_d->contrast);
}

void OstrelService::OstrelServicePrivate::_ViewportObserver::virtualNotify() {
    _d->viewport = data();
    emit _d->service.newViewportSignal(_d->viewport);
}

void OstrelService::OstrelServicePrivate::_StatisticsObserver::virtualNotify() {
    _d->statisticsShape = data();
    _d->applyPowderCentreToBeamCentre();
    // The region result follows the shape, so that the plots of every view of
    // the group show the statistics of the shape they draw.
    if (_d->imageLoaded()) _d->requestRoiStatistics();
    emit _d->service.newStatisticsSignal(_d->statisticsShape);
}

void OstrelService::OstrelServicePrivate::_PeakObserver::virtualNotify() {
    _d->peakSettings = data();
    emit _d->service.newPeakSignal(_d->peakSettings);
}

void OstrelService::OstrelServicePrivate::shutDown() {
    // Set first, because open(), newImageSlot() and the mode setters test it and do nothing from
    // here on, even if a queued event still calls them.
    closed = true;
    roiRunner.stop();
    peakRunner.stop();
    autoLoader.stopLoading();
    autoLoader.wait();
    movieMode = false;
    watchSeriesMode = false;
    monitor.stop();
    monitorMode = false;
    directoryWatcher.reset();
    folderUnwatched = false;
    // Emptied after the automatic loader and the monitor have stopped, since these could otherwise
    // fill the queue again.
    loader.emptyTaskQueue();
    // Results that finished meanwhile are dropped.
    std::list<ImageLoader::Data> results;
    loader.results(results);
    // Leaving the groups comes last; from then on no change made in another view reaches this one.
    leaveGroups();
}

// --- Modes ----------------------------------------------------------------

void OstrelService::OstrelServicePrivate::watchImageContainer(bool on) {
    if (!on) {
        directoryWatcher.reset();
        folderUnwatched = false;
        return;
    }
    // The new watcher replaces any former one and starts without a folder, so the folder of the
    // current image is handed to it right away below.
    directoryWatcher = std::make_shared<QFileSystemWatcher>();
    QObject::connect(directoryWatcher.get(), &QFileSystemWatcher::directoryChanged, &service,
                     qOverload<QString>(&OstrelService::_scanImageContainterSlot));
    watchDirectoryOfImage();
}

void OstrelService::OstrelServicePrivate::watchDirectoryOfImage() {
    if (!directoryWatcher) return;
    // An image without file (taken or live) has no directory to watch. The
    // watcher takes a folder as text and watches the UTF-8 form of that
    // text: a name that is not valid UTF-8 does not come back from its text
    // (its other bytes become replacement characters), so it is not given to
    // the watcher, which could watch another folder instead; the watch mode
    // re-reads that series on its timer, as one the watcher did not take.
    const QByteArray bytes = QByteArray::fromStdString(imagePath);
    const QString name = QFile::decodeName(bytes);
    const QStringList wanted = !bytes.isEmpty() && QFile::encodeName(name) == bytes
                                   ? QStringList{QFileInfo(name).dir().absolutePath()}
                                   : QStringList();
    const QStringList watched = directoryWatcher->directories();
    // Frames of one series share a folder, so the comparison spares removing and adding the same
    // watch for each new image.
    if (watched != wanted) {
        if (!watched.isEmpty()) directoryWatcher->removePaths(watched);
        if (!wanted.isEmpty()) directoryWatcher->addPaths(wanted);
    }
    // True when the image has a file but the watcher holds no folder for it, either because the
    // name was held back above or because the watcher did not accept it.
    folderUnwatched = !bytes.isEmpty() && directoryWatcher->directories().isEmpty();
}

void OstrelService::OstrelServicePrivate::setMovieMode(bool flag) {
    // Both switches need a series to walk through. Without an image, or after shutDown(), the call
    // changes nothing and emits no signal.
    if (!imageLoaded() || closed) return;
    if (flag) {
        // The live monitor is stopped before the queue is emptied, so that none of its frames
        // lands between those of the movie.
        monitor.stop();
        loader.emptyTaskQueue();
        monitorMode = false;
        if (watchSeriesMode) {
            // Switching the watch off waits only for a limited time, so the wait without limit
            // after it makes sure the previous run has ended before the same loader starts in its
            // other mode.
            setWatchSeriesMode(false);
            autoLoader.wait();
        }
        autoLoader.startLoading(AutoLoader::Movie);
        movieMode = true;
    } else {
        // Stopping precedes emptying the queue, so that fewer requests of the ending run are left
        // to be shown after the movie was switched off.
        autoLoader.stopLoading();
        loader.emptyTaskQueue();
        movieMode = false;
        autoLoader.wait(200);
    }
    emit service.movieModeSignal(flag);
}

// The counterpart of setMovieMode() on the same automatic loader: switching one on ends the other,
// which also emits the other's signal with false.
void OstrelService::OstrelServicePrivate::setWatchSeriesMode(bool flag) {
    if (!imageLoaded() || closed) return;
    if (flag) {
        monitor.stop();
        loader.emptyTaskQueue();
        monitorMode = false;
        if (movieMode) {
            setMovieMode(false);
            autoLoader.wait();
        }
        autoLoader.startLoading(AutoLoader::WatchSeries);
        watchSeriesMode = true;
    } else {
        autoLoader.stopLoading();
        loader.emptyTaskQueue();
        watchSeriesMode = false;
        autoLoader.wait(200);
    }
    emit service.watchSeriesModeSignal(flag);
}

// Unlike the movie and the watch, the monitor needs no loaded image, as its frames come from the
// detector. Switching it on ends the other two modes first; for a view without an image those two
// calls return at once.
void OstrelService::OstrelServicePrivate::setBrenkMonitorMode(bool flag) {
    if (closed) return;
    const bool old = monitorMode;
    if (flag) {
        setWatchSeriesMode(false);
        setMovieMode(false);
        monitor.start(monitorHost, monitorPort, monitorMinPause);
    } else {
        monitor.stop();
        loader.emptyTaskQueue();
    }
    monitorMode = flag;
    // Only a real change is signalled, although switching on again does call monitor.start() once
    // more.
    if (old != flag) emit service.brenkMonitorModeSignal(flag);
}

void OstrelService::OstrelServicePrivate::setBrenkMonitorHost(const QString& host, int port,
                                                              double minPause) {
    const std::string text = host.toStdString();
    // A pause that is shorter or longer counts as a change, like another host or port: going from
    // 0.5 to 0.25 does. Setting the same values again neither restarts the monitor nor emits the
    // signal.
    const bool changed = text != monitorHost || port != monitorPort || minPause < monitorMinPause ||
                         minPause > monitorMinPause;
    monitorHost = text;
    monitorPort = port;
    monitorMinPause = minPause;
    if (!changed) return;
    // A monitor that is running is started again, so that it takes up the new address and pause
    // without being switched off by hand.
    if (monitorMode && !closed) {
        setWatchSeriesMode(false);
        setMovieMode(false);
        monitor.start(monitorHost, monitorPort, monitorMinPause);
    }
    // Views created later read these defaults in their constructor and so begin with the address
    // set last; views that exist already keep theirs.
    BrenkMonitor::setDefaultHost(host);
    BrenkMonitor::setDefaultPort(port);
    BrenkMonitor::setDefaultMinPause(minPause);
    emit service.brenkMonitorHostSignal(host, port, minPause);
}

// ---------------------------------------------------------------------------
// Public shell

OstrelService::OstrelService(OstrelCore& core) : QObject(nullptr) {
    // Comes before the connections, because queued signals depend on their argument types being
    // registered.
    registerMetaTypes();
    _d = std::make_unique<OstrelServicePrivate>(core, *this);
    OstrelServicePrivate* d = _d.get();
    // Queued, so that the slot runs from the event loop of the view's thread and may replace the
    // image and emit signals there.
    connect(&d->loader, &ImageLoader::newImage, this, &OstrelService::_newImageSlot, Qt::QueuedConnection);
    connect(&d->loader, &ImageLoader::loadError, this, &OstrelService::imageLoadErrorSignal);
    // Every request ended, also by a failure that is not shown: steps count
    // from the frame on the screen again, and none is on its way.
    connect(
        &d->loader, &ImageLoader::queueDrained, this,
        [d] {
            // The call is queued, so a new request may have been made since the loader ran empty;
            // its marks must then stay.
            if (d->loader.busy()) return;
            d->asking = false;
            d->newestPending = false;
        },
        Qt::QueuedConnection);
    connect(&d->loader, &ImageLoader::imageContainerChangedSignal, this,
            &OstrelService::imageContainerChangedSignal);
    // Monitor frames enter through openImage() and thus the loader's queue, like files. The
    // connection after it tells the monitor each time an image has been shown.
    connect(&d->monitor, &BrenkMonitor::newImage, this, qOverload<YImage>(&OstrelService::openImage));
    connect(this, &OstrelService::newImageSignal, &d->monitor, &BrenkMonitor::newImageSlot);
    connect(d->brenkClient, &BrenkClient::monitorSignal, this, qOverload<YImage>(&OstrelService::openImage));
}

// The release is posted instead of called, because the members, images included, are destroyed
// only after this body has finished. Without an application object there is no event loop to run
// it.
OstrelService::~OstrelService() {
    // A closed view's frames were the largest blocks of the heap: once the
    // members have let them go, none is kept for a next frame and the free
    // pages go back to the system.
    if (QCoreApplication::instance()) QTimer::singleShot(0, [] { halvren::image::releaseKeptBlocks(); });
}

void OstrelService::shutDown() { _d->shutDown(); }

std::string OstrelService::syncID() const { return _d->syncID(); }
void OstrelService::setAdditionalSyncID(const QString& id) { _d->additionalSyncID = id; }

const ContrastData& OstrelService::contrastData() const { return _d->contrast; }
const ViewportData& OstrelService::viewportData() const { return _d->viewport; }
const StatisticsData& OstrelService::statisticsData() const { return _d->statisticsShape; }
const PeakData& OstrelService::peakData() const { return _d->peakSettings; }

const YImage& OstrelService::image() const { return _d->image; }
const YImage& OstrelService::thumbnail() const { return _d->thumbnail; }
const YImage& OstrelService::mask() const { return _d->mask; }
const YImage& OstrelService::thumbnailMask() const { return _d->thumbnailMask; }
bool OstrelService::imageLoaded() const { return _d->imageLoaded(); }
int OstrelService::firstIndex() const { return _d->imageLoaded() ? _d->loader.firstIndex() : -1; }
int OstrelService::lastIndex() const { return _d->imageLoaded() ? _d->loader.lastIndex() : -1; }
int OstrelService::imageIndex() const { return _d->index; }
// Compares the run the shown frame was read from with the one the loader has now: a frame of run 3
// is outdated once the loader stands at run 4, even if its index still exists.
bool OstrelService::imageOutdated() const { return _d->imageLoaded() && _d->shownRun != _d->loader.run(); }
bool OstrelService::imageFolderUnwatched() const { return _d->folderUnwatched; }
bool OstrelService::chosenImagePending() const { return _d->newestPending && _d->newestChosen; }
int OstrelService::chosenImageLast() const { return _d->imageLoaded() ? _d->chosenLast : -1; }

QString OstrelService::imagePath() const {
    if (!_d->imageLoaded()) return QString();
    return shownText(_d->imagePath);
}

QString OstrelService::imageDescription() const {
    if (!_d->imageLoaded()) return QString("");
    const auto text = _d->image.optionalData().imageDescription();
    return text ? shownText(*text) : QString("");
}

QSharedPointer<const ImageStatistics> OstrelService::statistics() const { return _d->statistics; }

QSize OstrelService::imageSize() const {
    if (!_d->imageLoaded()) return QSize(-1, -1);
    return QSize(_d->image.width(), _d->image.height());
}

const OstrelService::OptionalData& OstrelService::optionalData() const { return _d->image.optionalData(); }

PlottingMode OstrelService::plottingMode() const { return _d->plottingMode; }
bool OstrelService::showResolutionRings() const { return _d->showResolutionRings; }
bool OstrelService::highlightDefective() const { return _d->highlightDefective; }
bool OstrelService::highlightSaturated() const { return _d->highlightSaturated; }

std::vector<ImagePeaks::Pixel> OstrelService::imagePeaks() { return _d->imagePeaks(); }

bool OstrelService::readyImagePeaks(std::vector<ImagePeaks::Pixel>& peaks) {
    return _d->readyImagePeaks(peaks);
}

void OstrelService::addToPaintList(const DrawingList& list) {
    // The signal follows once after the whole list was added, so listeners redraw once and not for
    // each element.
    for (std::size_t i = 0; i < list.size(); ++i) _d->paintList.pushBack(list[i]);
    emit paintListSignal();
}

void OstrelService::setPaintList(const DrawingList& list) {
    _d->paintList = list;
    emit paintListSignal();
}

void OstrelService::setPaintList(DrawingList&& list) {
    // Taking the list into a local first leaves the caller's object moved-from instead of handing
    // it the old drawings; these are freed when the local goes out of scope.
    DrawingList taken(std::move(list));
    _d->paintList.swap(taken);
    emit paintListSignal();
}

OstrelService::DrawingList OstrelService::paintList() const { return _d->paintList; }

void OstrelService::clearPaintList() {
    _d->paintList.clear();
    emit paintListSignal();
}

void OstrelService::setColorTables(const ColorTables& colorTables) { _d->colorTables = colorTables; }
OstrelService::ColorTables OstrelService::colorTables() const { return _d->colorTables; }
const halvren::imglib::YColorTable* OstrelService::defaultColorTable() const { return _d->defaultColorTable; }
void OstrelService::setDefaultColorTable(const halvren::imglib::YColorTable* colorTable) {
    _d->defaultColorTable = colorTable;
}

BrenkClient* OstrelService::brenkClient() const { return _d->brenkClient; }

std::string OstrelService::brenkMonitorHost() const { return _d->monitorHost; }
int OstrelService::brenkMonitorPort() const { return _d->monitorPort; }
double OstrelService::brenkMonitorMinPause() const { return _d->monitorMinPause; }
bool OstrelService::movieMode() const { return _d->movieMode; }
bool OstrelService::watchSeriesMode() const { return _d->watchSeriesMode; }
bool OstrelService::brenkMonitorMode() const { return _d->monitorMode; }

// --- Slots -------------------------------------------------------------------

void OstrelService::setContrastData(const ContrastData& data) { _d->setContrastData(data); }
void OstrelService::setViewportData(const ViewportData& data) { _d->setViewportData(data); }
void OstrelService::setStatisticsData(const StatisticsData& data) { _d->setStatisticsData(data); }
void OstrelService::setPeakData(const PeakData& data) { _d->setPeakData(data); }

// Queues the file for loading; the image is shown later through newImageSlot(). A null name is
// passed on as an empty path.
void OstrelService::openImage(const char* fileName) {
    ImageLoader::Data data = _d->request();
    // The name's bytes are opened as they are: decoded and encoded again a
    // name that is not valid UTF-8 would name another file.
    data.path = fileName ? fileName : "";
    // Its index is known once it is shown.
    _d->asking = false;
    _d->open(ImageLoader::OPEN_PATH, std::move(data), true);
}

void OstrelService::openImage(int imageIndex) {
    if (!_d->imageLoaded()) return;
    ImageLoader::Data data = _d->request();
    data.index = imageIndex;
    // Remembered until the request is settled, so that nextImage() steps on from this frame and
    // openLast() can see that it is already on its way.
    _d->askedIndex = imageIndex;
    _d->askedRun = _d->loader.run();
    _d->asking = true;
    _d->open(ImageLoader::OPEN_INDEX, std::move(data), true);
}

void OstrelService::openImage(YImage image) {
    ImageLoader::Data data = _d->request();
    data.image = std::move(image);
    // An image handed over directly has no index that was asked for, so steps count from the index
    // shown.
    _d->asking = false;
    _d->open(ImageLoader::TAKE_IMAGE, std::move(data), true);
}

void OstrelService::nextImage(int n, bool signalLoadError) {
    if (!_d->imageLoaded()) return;
    ImageLoader::Data data = _d->request();
    // From the frame last asked for while that request is on its way, so
    // that every step of quick presses counts (the newest request is still
    // the one shown). The loader tests the range; the sum only must not
    // overflow.
    const long long next = static_cast<long long>(_d->asking ? _d->askedIndex : _d->index) + n;
    // The sum is formed in 64 bits and then held to the int range: index 5 plus INT_MAX would be
    // 2147483652 and becomes INT_MAX.
    data.index = next > INT_MAX ? INT_MAX : next < INT_MIN ? INT_MIN : static_cast<int>(next);
    // With frame 10 shown, three quick steps ask for 11, 12 and 13; counted from the shown frame,
    // each of them would ask for 11.
    _d->askedIndex = data.index;
    _d->askedRun = _d->loader.run();
    _d->asking = true;
    _d->open(ImageLoader::OPEN_INDEX, std::move(data), signalLoadError);
}

void OstrelService::nextImage(int n) { nextImage(n, true); }
void OstrelService::nextImage() { nextImage(1, true); }

// Serves the user and the watch. With signalLoadError set the last frame is requested in any case;
// without it a frame that is already shown or asked for is skipped.
void OstrelService::openLast(bool signalLoadError) {
    if (!_d->imageLoaded()) return;
    ImageLoader::Data data = _d->request();
    data.index = _d->loader.lastIndex();
    // The watch asks again whenever the series is re-read: the last image,
    // shown or on its way, is not loaded twice, unless it was read of a run
    // before the one on disk now.
    const std::uint64_t run = _d->loader.run();
    // If frame 41 is the last one and is shown from the same run, nothing happens. If the series
    // was written anew and again ends at 41, the run differs and the frame is loaded.
    if (!signalLoadError && (_d->asking ? _d->askedIndex : _d->index) == data.index &&
        (_d->asking ? _d->askedRun : _d->shownRun) == run)
        return;
    _d->askedIndex = data.index;
    _d->askedRun = run;
    _d->asking = true;
    // The final false marks the request as not chosen, so open() does not have the series re-read
    // first and chosenImageLast() gives -1 for it.
    _d->open(ImageLoader::OPEN_INDEX, std::move(data), signalLoadError, false);
}

void OstrelService::openLast() { openLast(true); }

void OstrelService::scanImageContainer() { _d->loader.update(); }

void OstrelService::setPlottingMode(PlottingMode mode) {
    // Announced even if the mode is unchanged, unlike the three toggles below.
    _d->plottingMode = mode;
    emit plottingModeSignal(mode);
}

void OstrelService::toggleShowResolutionRings(bool on) {
    // An unchanged value emits nothing, which keeps a control that is both connected to the signal
    // and calling this slot from looping.
    if (_d->showResolutionRings == on) return;
    _d->showResolutionRings = on;
    emit resolutionRingsSignal(on);
}

void OstrelService::toggleHighlightDefective(bool on) {
    if (_d->highlightDefective == on) return;
    _d->highlightDefective = on;
    emit defectiveSignal(on);
}

void OstrelService::toggleHighlightSaturated(bool on) {
    if (_d->highlightSaturated == on) return;
    _d->highlightSaturated = on;
    emit saturatedSignal(on);
}

void OstrelService::watchImageContainer(bool on) { _d->watchImageContainer(on); }
void OstrelService::setMovieMode(bool flag) { _d->setMovieMode(flag); }
void OstrelService::setMovieModeStep(int step) { _d->autoLoader.setStepSize(step); }
int OstrelService::movieModeStep() { return _d->autoLoader.stepSize(); }
void OstrelService::setWatchSeriesMode(bool flag) { _d->setWatchSeriesMode(flag); }
void OstrelService::setBrenkMonitorMode(bool flag) { _d->setBrenkMonitorMode(flag); }
void OstrelService::setBrenkMonitorHost(QString host, int port, double minPause) {
    _d->setBrenkMonitorHost(host, port, minPause);
}

void OstrelService::setCursorCoordinates(double imgX, double imgY) {
    // Works without an image too: the record then carries the labels with empty values, so a
    // display of it is cleared.
    emit cursorInfoSignal(CursorInfo(this, imgX, imgY));
}

void OstrelService::_newImageSlot() { _d->newImageSlot(); }
void OstrelService::_scanImageContainterSlot(QString) {
    // A watched HDF5 series is re-read on the watch's poll only: a writer
    // makes a new data file's entry just before it opens the master to link
    // it, and a re-read started by that entry would hold the master's lock
    // (libhdf5's, taken at every open) at the moment the writer asks for it.
    if (halvren::imglib::isHdf5FileName(_d->imagePath)) return;
    _d->loader.update();
}
// Unlike the overload for the directory watcher, this one re-reads an HDF5 series too.
void OstrelService::_scanImageContainterSlot() { _d->loader.update(); }

// --- Geometry, saving, report: forwarding ------------------------------------

void OstrelService::beamCentre(double& x, double& y) const { _d->beamCentre(x, y); }
bool OstrelService::powderPlotDefined() const { return _d->powderPlotDefined(); }
bool OstrelService::distanceDefined() const { return _d->distanceDefined(); }
bool OstrelService::resolutionDefined() const { return _d->resolutionDefined(); }
int OstrelService::computePowderRadius(int x, int y) const { return _d->computePowderRadius(x, y); }
double OstrelService::distance(int x, int y) const { return _d->distance(x, y); }
double OstrelService::resolution(int x, int y) const { return _d->resolution(x, y); }
void OstrelService::recommendResolutionRadius(int n, double& centreX, double& centreY,
                                              std::vector<double>& radii,
                                              std::vector<QString>& labels) const {
    _d->recommendResolutionRadius(n, centreX, centreY, radii, labels);
}
QString OstrelService::intensityString(int x, int y) const { return _d->intensityString(x, y); }

void OstrelService::saveAs(const QString& path, const QString& format) { _d->saveAs(path, format); }
void OstrelService::exportImage(const QString& path, const QString& format,
                                const halvren::imglib::YRect& legendRect) {
    _d->exportImage(path, format, legendRect);
}
QImage OstrelService::colorLegend(int width, int height) const { return _d->colorLegend(width, height); }
void OstrelService::applyHeaderToSeries(const OptionalData& header) { _d->applyHeaderToSeries(header); }
void OstrelService::resetHeader() { _d->resetHeader(); }
const OstrelService::OptionalData& OstrelService::globalHeader() const { return _d->headerOverride; }

// Lets a caller check first whether the getters below would have to wait for a computation.
bool OstrelService::roiStatisticsPending() const { return _d->roiStatisticsPending(); }

RoiStatistics OstrelService::roiStatistics() const {
    // Each of the three readers settles the statistics first, so what it returns or writes belongs
    // to the current shape and not to the one before; the call may block until the runner is done.
    _d->settleRoiStatistics();
    return _d->roiStatistics();
}

QString OstrelService::roiStatisticsToString() const {
    _d->settleRoiStatistics();
    return _d->roiStatisticsToString();
}

void OstrelService::writeRoiStatisticsToFile(const char* path) const {
    _d->settleRoiStatistics();
    _d->writeRoiStatisticsToFile(path);
}

}  // namespace ostrel
