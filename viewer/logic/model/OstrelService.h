#pragma once
// The model behind one image view: the current image with its mask,
// thumbnails, header and header override, whole-image and region statistics,
// peaks and overlay list; the view's four records (contrast, viewport,
// region shape, peak settings), shared with the views of its synchronisation
// groups; opening images through the view's ImageLoader, the stepping modes
// (movie, watch series) and the detector's live monitor; geometry, cursor
// information, saving, export and the region report.
//
// Lives in the main thread; every operation is called there. A thin shell
// over OstrelServicePrivate.

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSize>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include <yimage/YColorTable.h>
#include <yimage/YDrawingList.h>
#include <yimage/YImage.h>
#include <yimage/YRect.h>

#include "model/CursorInfo.h"
#include "peaks/ImagePeaks.h"
#include "records/ViewData.h"
#include "roi/RoiComputer.h"

class QImage;

namespace ostrel {

class BrenkClient;
class OstrelCore;
class WriteHeaderToFilesThread;
struct ImageStatistics;

// How a view draws its image: 0 flat image, 1 three-dimensional surface.
enum PlottingMode { PLOT_IMAGE = 0, PLOT_SURFACE = 1 };

class OstrelService : public QObject {
    Q_OBJECT

public:
    using DrawingList = halvren::imglib::YDrawingList<std::allocator<char>>;
    using OptionalData = halvren::imglib::YImage::OptionalData;
    using ColorTables = QList<const halvren::imglib::YColorTable*>;

    class OstrelServicePrivate;

    // A view without image; joins its groups with the first taken image.
    explicit OstrelService(OstrelCore& core);
    // Stops the automatic loader (waiting for its thread), leaves the groups,
    // then waits for the loader's running task.
    ~OstrelService() override;

    // Before the view is given back: stops the automatic loader (waiting for
    // its thread) and the live monitor, empties the loader's task queue,
    // drops the results that wait and leaves every group. The view keeps its
    // image and records for reading; it opens nothing and takes no result
    // any more.
    void shutDown();

    // --- Identity and records -------------------------------------------
    // "<width>_<height>_<additional id>" (8-bit), empty without image.
    std::string syncID() const;
    // Third component of the synchronisation identifier (the main window's);
    // takes effect with the next taken image.
    void setAdditionalSyncID(const QString& id);

    const ContrastData& contrastData() const;
    const ViewportData& viewportData() const;
    const StatisticsData& statisticsData() const;
    const PeakData& peakData() const;

    // --- The current image ---------------------------------------------
    const halvren::imglib::YImage& image() const;
    const halvren::imglib::YImage& thumbnail() const;
    // The image's own pixel mask, ownPixelMask(image()), kept beside the
    // image so that a reference can be given: empty before the first image.
    const halvren::imglib::YImage& mask() const;
    const halvren::imglib::YImage& thumbnailMask() const;
    bool imageLoaded() const;
    // -1 without image, else the first / last index of the loader's series.
    int firstIndex() const;
    int lastIndex() const;
    // Index of the current image in its series, -1 before the first image.
    int imageIndex() const;
    // The current image is of a run of its series that its files no longer
    // hold: a re-read since it was read found the series come back shorter
    // or other under the same names (a detector's next run). False without
    // image.
    bool imageOutdated() const;
    // Watching the series, the current image's folder could not be given to
    // the directory watcher (a name that is not valid UTF-8, which the
    // watcher cannot take, or no watch left): the series is re-read on a
    // timer instead (AutoLoader). False without file and while not watching.
    bool imageFolderUnwatched() const;
    // For the watch (AutoLoader): a chosen image (asked for by Goto, a step
    // or a path, not as the series' newest by openLast) is on its way; and
    // the current image is one: the series' last index when it was read,
    // -1 otherwise and without image.
    bool chosenImagePending() const;
    int chosenImageLast() const;
    // The path and the description of the current image as a person reads
    // them (shownText of model/PathText.h); empty without image.
    QString imagePath() const;
    QString imageDescription() const;
    QSharedPointer<const ImageStatistics> statistics() const;
    // Width and height; both -1 without image.
    QSize imageSize() const;
    // The header of the current image (with the header override applied).
    const OptionalData& optionalData() const;

    PlottingMode plottingMode() const;
    bool showResolutionRings() const;
    bool highlightDefective() const;
    bool highlightSaturated() const;

    // The peaks of the current image, strongest first (at most 1000); the
    // search runs once per image, on the first request (waiting for one that
    // runs in the background).
    std::vector<ImagePeaks::Pixel> imagePeaks();
    // For the GUI thread: the peaks as imagePeaks() gives them when the
    // search of the current image has ended (or failed, leaving the previous
    // list); otherwise starts the search in the background, leaves peaks as
    // they are and returns false, and newPeakSignal follows with the peak
    // settings once the search has ended.
    bool readyImagePeaks(std::vector<ImagePeaks::Pixel>& peaks);

    // --- Overlays --------------------------------------------------------
    void addToPaintList(const DrawingList& list);
    void setPaintList(const DrawingList& list);
    void setPaintList(DrawingList&& list);
    DrawingList paintList() const;
    void clearPaintList();

    // The colour tables offered to the view's widgets, and the one used when
    // the contrast record names none.
    void setColorTables(const ColorTables& colorTables);
    ColorTables colorTables() const;
    const halvren::imglib::YColorTable* defaultColorTable() const;

    // The view's relay to the shared detector service.
    BrenkClient* brenkClient() const;

    // --- Modes (stored values) -------------------------------------------
    std::string brenkMonitorHost() const;
    int brenkMonitorPort() const;
    double brenkMonitorMinPause() const;
    bool movieMode() const;
    bool watchSeriesMode() const;
    bool brenkMonitorMode() const;

    // --- Geometry ----------------------------------------------------------
    // The header's beam centre, both NaN unless both coordinates are present.
    void beamCentre(double& x, double& y) const;
    // Beam centre present.
    bool powderPlotDefined() const;
    // Beam centre and both pixel sizes present.
    bool distanceDefined() const;
    // Beam centre, pixel sizes, detector distance and wavelength present.
    bool resolutionDefined() const;
    // Radius in pixels of the circle around the beam centre through (x, y);
    // -1 without beam centre.
    int computePowderRadius(int x, int y) const;
    // Distance of pixel (x, y) from the beam centre in metres; -1 when not defined.
    double distance(int x, int y) const;
    // Resolution at pixel (x, y) in ångström; -1 when not defined.
    double resolution(int x, int y) const;
    // n rings between the beam centre and the farthest corner, each moved to
    // a resolution of few significant digits: the centre, the ring radii in
    // pixels and their labels ("<d>Å"). Without the full geometry both
    // lists are empty and the centre outputs untouched.
    void recommendResolutionRadius(int n, double& centreX, double& centreY, std::vector<double>& radii,
                                   std::vector<QString>& labels) const;
    // The pixel value as text: 'g' with 6 digits for float images, the full
    // decimal number otherwise; 0 outside the image, empty without image.
    QString intensityString(int x, int y) const;

    // --- Saving, export, legend, header override ---------------------------
    // format "cbf", "tif"/"tiff" or "h5"/"hdf5" (any case); else
    // YBadParameterException "Unrecognized file format". Writers' exceptions
    // pass through; an existing file is replaced only by a complete one.
    void saveAs(const QString& path, const QString& format);
    // The view's picture (contrast, colour table, marks) in a Qt image format,
    // with the colour legend in legendRect unless it is the default rectangle.
    // YNoFileAccessException "Cannot write to <path>" when it cannot be
    // written; an existing file is replaced only by a complete one.
    void exportImage(const QString& path, const QString& format,
                     const halvren::imglib::YRect& legendRect = halvren::imglib::YRect());
    // The colour bar of the current contrast with its tick labels.
    QImage colorLegend(int width, int height) const;
    // Installs the header override for the series (image size unchanged).
    void applyHeaderToSeries(const OptionalData& header);
    // Drops the override and restores the loaded header.
    void resetHeader();
    const OptionalData& globalHeader() const;

    // --- Region report -------------------------------------------------------
    // The region statistics are computed in the background: after a shape
    // is set (or arrives from the group) they are pending until taken, and
    // newStatisticsSignal is emitted again once they are. The three readers
    // below wait for a pending result; the GUI thread asks
    // roiStatisticsPending() first and reads on that later signal.
    bool roiStatisticsPending() const;
    RoiStatistics roiStatistics() const;
    // The report, its first line "# <the image's path>", the path as a
    // person reads it (shownText of model/PathText.h).
    QString roiStatisticsToString() const;
    // Writes the report (UTF-8, its first line the bytes of the image's
    // path); std::runtime_error with the path when the file cannot be
    // opened, written or closed.
    void writeRoiStatisticsToFile(const char* path) const;

    // The job that writes the header into every CBF file of the series of the
    // current image; set up, not started, owned by the caller.
    WriteHeaderToFilesThread* writeHeaderToFilesThread(const OptionalData& header) const;

signals:
    void newImageSignal();
    // The loader's message, one character a byte of its text (pathChars of
    // model/PathText.h): the names in it keep their bytes.
    void imageLoadErrorSignal(QString message);
    void headerChangedSignal();
    void newViewportSignal(ostrel::ViewportData data);
    void newContrastSignal(ostrel::ContrastData data);
    void newStatisticsSignal(ostrel::StatisticsData data);
    void newPeakSignal(ostrel::PeakData data);
    void imageContainerChangedSignal();
    void plottingModeSignal(ostrel::PlottingMode mode);
    void resolutionRingsSignal(bool on);
    void resolutionDefinedSignal(bool defined);
    void powderPlotDefinedSignal(bool defined);
    void defectiveSignal(bool on);
    void saturatedSignal(bool on);
    void movieModeSignal(bool on);
    void watchSeriesModeSignal(bool on);
    void brenkMonitorModeSignal(bool on);
    void brenkMonitorHostSignal(QString host, int port, double minPause);
    void paintListSignal();
    void cursorInfoSignal(ostrel::CursorInfo info);

public slots:
    void setContrastData(const ostrel::ContrastData& data);
    void setViewportData(const ostrel::ViewportData& data);
    // Stores the shape; with an image: queues the region statistics, emits
    // and pushes to the group.
    void setStatisticsData(const ostrel::StatisticsData& data);
    void setPeakData(const ostrel::PeakData& data);

    // The file of these bytes, opened as they are.
    void openImage(const char* fileName);
    void openImage(int imageIndex);
    void openImage(halvren::imglib::YImage image);
    void nextImage(int n, bool signalLoadError);
    void nextImage(int n);
    void nextImage();
    void openLast(bool signalLoadError);
    void openLast();
    void scanImageContainer();

    void setPlottingMode(ostrel::PlottingMode mode);
    void toggleShowResolutionRings(bool on);
    void toggleHighlightDefective(bool on);
    void toggleHighlightSaturated(bool on);

    void watchImageContainer(bool on);
    void setMovieMode(bool flag);
    void setMovieModeStep(int step);
    int movieModeStep();
    void setWatchSeriesMode(bool flag);
    void setBrenkMonitorMode(bool flag);
    void setBrenkMonitorHost(QString host, int port, double minPause);

    void setDefaultColorTable(const halvren::imglib::YColorTable* colorTable);

    // Emits cursorInfoSignal with the CursorInfo of image position (imgX, imgY).
    void setCursorCoordinates(double imgX, double imgY);

private slots:
    void _newImageSlot();
    void _scanImageContainterSlot(QString path);
    void _scanImageContainterSlot();

private:
    std::unique_ptr<OstrelServicePrivate> _d;
};

}  // namespace ostrel
