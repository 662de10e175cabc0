#pragma once
// The private part of OstrelService: the view's state, its loader, stepping
// thread, live monitor and detector relay, and its four group members.

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "detector/BrenkMonitor.h"
#include "loader/ImageLoader.h"
#include "model/AutoLoader.h"
#include "model/NewestJobRunner.h"
#include "model/OstrelService.h"
#include "peaks/ImagePeaks.h"
#include "records/Synchronizer.h"
#include "records/ViewData.h"
#include "roi/RoiComputer.h"

namespace ostrel {

class OstrelService::OstrelServicePrivate {
public:
    OstrelServicePrivate(OstrelCore& core, OstrelService& service);
    ~OstrelServicePrivate();
    OstrelServicePrivate(const OstrelServicePrivate&) = delete;
    OstrelServicePrivate& operator=(const OstrelServicePrivate&) = delete;

    // The four group members; each carries the group's value and hands a
    // value that arrives from the group to the view.
    class _ContrastObserver : public AbstractObserver<ContrastData> {
    public:
        explicit _ContrastObserver(OstrelServicePrivate* d) : _d(d) {}
        ~_ContrastObserver() override = default;

    protected:
        void virtualNotify() override;

    private:
        OstrelServicePrivate* _d;
    };
    class _ViewportObserver : public AbstractObserver<ViewportData> {
    public:
        explicit _ViewportObserver(OstrelServicePrivate* d) : _d(d) {}
        ~_ViewportObserver() override = default;

    protected:
        void virtualNotify() override;

    private:
        OstrelServicePrivate* _d;
    };
    class _StatisticsObserver : public AbstractObserver<StatisticsData> {
    public:
        explicit _StatisticsObserver(OstrelServicePrivate* d) : _d(d) {}
        ~_StatisticsObserver() override = default;

    protected:
        void virtualNotify() override;

    private:
        OstrelServicePrivate* _d;
    };
    class _PeakObserver : public AbstractObserver<PeakData> {
    public:
        explicit _PeakObserver(OstrelServicePrivate* d) : _d(d) {}
        ~_PeakObserver() override = default;

    protected:
        void virtualNotify() override;

    private:
        OstrelServicePrivate* _d;
    };

    // --- Model (OstrelService.cpp) -----------------------------------------
    std::string syncID() const;
    bool imageLoaded() const { return !image.empty(); }
    // Queues a load; chosen: the request asks for another image than the
    // series' newest (openLast asks for that).
    void open(ImageLoader::Task task, ImageLoader::Data data, bool signalLoadError, bool chosen = true);
    ImageLoader::Data request() const;
    void newImageSlot();
    void setContrastData(const ContrastData& data);
    // data with its levels held to the range of the image's pixel type
    // (unchanged without an image).
    ContrastData withinPixelType(ContrastData data) const;
    void setViewportData(const ViewportData& data);
    void setStatisticsData(const StatisticsData& data);
    void setPeakData(const PeakData& data);
    // Leaves every group; true when the view was a member.
    void leaveGroups();
    void joinGroups(const std::string& id, const ImageLoader::Data& result);
    void shutDown();
    // Region statistics of the current shape over the current image, in the
    // calling thread.
    void computeRoiStatistics();

    // --- Whole-image work off the GUI thread (OstrelService.cpp) --------------
    // Queues the region statistics of the current shape over the current image
    // on roiRunner; the result comes back by a queued call to takeRoiResult.
    void requestRoiStatistics();
    // Takes the result of the newest region request once it is in; with
    // announce, emits newStatisticsSignal for it (once per request).
    void takeRoiResult(bool announce);
    bool roiStatisticsPending() const { return roiTaken != roiRequested; }
    // For callers that read the region result back at once: waits for the
    // newest request and takes its result.
    void settleRoiStatistics();
    // Starts the peak search of the current image on peakRunner.
    void requestPeakSearch();
    // Takes the finished search of the current image; with announce, emits
    // newPeakSignal once per image.
    void takePeakResult(bool announce);
    // The peak list; false while the search of the current image runs (which
    // it then starts when needed).
    bool readyImagePeaks(std::vector<ImagePeaks::Pixel>& peaks);
    // The peak list, searched in the calling thread or waited for.
    std::vector<ImagePeaks::Pixel> imagePeaks();
    std::vector<ImagePeaks::Pixel> peakList() const;

    // --- Modes ---------------------------------------------------------------
    void watchImageContainer(bool on);
    // While watching: the watcher watches the folder of the image shown
    // (none for an image without file).
    void watchDirectoryOfImage();
    void setMovieMode(bool flag);
    void setWatchSeriesMode(bool flag);
    void setBrenkMonitorMode(bool flag);
    void setBrenkMonitorHost(const QString& host, int port, double minPause);

    // --- Geometry (OstrelService_geometry.cpp) -------------------------------
    void beamCentre(double& x, double& y) const;
    bool powderPlotDefined() const;
    bool distanceDefined() const;
    bool resolutionDefined() const;
    int computePowderRadius(int x, int y) const;
    double distance(int x, int y) const;
    double resolution(int x, int y) const;
    void recommendResolutionRadius(int n, double& centreX, double& centreY, std::vector<double>& radii,
                                   std::vector<QString>& labels) const;
    QString intensityString(int x, int y) const;
    void applyPowderCentreToBeamCentre();
    void applyBeamCentreToPowderCentre();

    // --- Saving, export, header override (OstrelService_export.cpp) ----------
    void saveAs(const QString& path, const QString& format);
    void exportImage(const QString& path, const QString& format, const halvren::imglib::YRect& legendRect);
    QImage colorLegend(int width, int height) const;
    void applyHeaderToSeries(const OptionalData& header);
    void resetHeader();
    // The override laid over a newly taken image of the series.
    void applyHeaderToNewImage();
    const halvren::imglib::YColorTable& colorTable() const;

    // --- Region report (OstrelService_report.cpp) ----------------------------
    RoiStatistics roiStatistics() const { return roiResult; }
    QString roiStatisticsToString() const;
    // The report after its first line, which names the image.
    QString roiStatisticsBody() const;
    void writeRoiStatisticsToFile(const char* path) const;

    OstrelCore& core;
    OstrelService& service;
    ContrastData contrast;
    std::unique_ptr<_ContrastObserver> contrastObserver;
    ViewportData viewport;
    std::unique_ptr<_ViewportObserver> viewportObserver;
    StatisticsData statisticsShape;
    std::unique_ptr<_StatisticsObserver> statisticsObserver;
    PeakData peakSettings;
    std::unique_ptr<_PeakObserver> peakObserver;
    QElapsedTimer loadTimer;
    halvren::imglib::YImage image;
    halvren::imglib::YImage thumbnail;
    halvren::imglib::YImage mask;  // ownPixelMask(image), set with the image
    halvren::imglib::YImage thumbnailMask;
    OptionalData loadedHeader;
    OptionalData headerOverride;
    int seriesStartIndex = 0;
    PlottingMode plottingMode = PLOT_IMAGE;
    bool showResolutionRings = false;
    bool highlightDefective = true;
    bool highlightSaturated = true;
    int index = -1;
    // The index the newest request asks for, while one is on its way
    // (asking): steps count from it, so that quick presses all count.
    int askedIndex = -1;
    bool asking = false;
    // The series' run (ImageLoader::run()) of the current image, and when
    // the newest request was made.
    std::uint64_t shownRun = 0;
    std::uint64_t askedRun = 0;
    // Requests are numbered (ImageLoader::Data::request): the newest one's
    // number, whether it was chosen (a Goto, a step, a path: not the
    // series' newest) and whether it is still on its way. The watch asks
    // for nothing while a chosen one is (AutoLoader).
    std::uint64_t requests = 0;
    bool newestChosen = false;
    bool newestPending = false;
    // The current image is the newest request's, a chosen one: the series'
    // last index when it was read. -1 otherwise.
    int chosenLast = -1;
    std::shared_ptr<QFileSystemWatcher> directoryWatcher;
    // The watcher is on and the current image's folder is not in it.
    bool folderUnwatched = false;
    ImageLoader loader;
    QSharedPointer<const ImageStatistics> statistics;
    std::string imagePath;
    AutoLoader autoLoader;
    BrenkMonitor monitor;
    std::string monitorHost;
    int monitorPort = 80;
    double monitorMinPause = 0;
    bool monitorMode = false;
    bool movieMode = false;
    bool watchSeriesMode = false;
    QString additionalSyncID;
    const halvren::imglib::YColorTable* defaultColorTable = nullptr;
    ColorTables colorTables;
    RoiStatistics roiResult;
    ImagePeaks peakFinder;
    bool peaksOutdated = true;
    DrawingList paintList;
    BrenkClient* brenkClient = nullptr;
    // The view is a member of its groups (set with the first taken image).
    bool inGroups = false;
    // shutDown() ran: no request is queued and no result taken any more.
    bool closed = false;

    // Region requests: counters of the GUI thread (requested, taken, announced)
    // and the newest finished job's result, guarded by jobMutex.
    std::uint64_t roiRequested = 0;
    std::uint64_t roiTaken = 0;
    std::uint64_t roiAnnounced = 0;
    // Peak searches: the serial of the current image, the image whose search
    // was started last, whose search failed, whose list was announced.
    std::uint64_t imageSerial = 0;
    std::uint64_t peakSearchStarted = 0;
    std::uint64_t peakSearchFailed = 0;
    std::uint64_t peaksAnnounced = 0;
    std::mutex jobMutex;
    struct {
        std::uint64_t serial = 0;
        RoiStatistics result;
    } roiDone;
    struct {
        std::uint64_t serial = 0;
        bool found = false;
        ImagePeaks peaks;
    } peaksDone;
    // Last members: stopped first, so that no job outlives what it reports to.
    NewestJobRunner roiRunner;
    NewestJobRunner peakRunner;
};

}  // namespace ostrel
