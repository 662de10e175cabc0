#pragma once
// The stepping thread behind a view's movie and watch-series modes. It loads
// nothing itself: it decides when the next request is due and asks the view
// model, through queued signals, to open the next or the last image; it
// learns from the model's signals (direct, in the main thread) that an image
// was shown or that the series changed on disk. At most one request is
// outstanding; a movie shows at most one image every 200 ms.
//
// In both modes the model's directory watcher tells of files made, removed
// or renamed over in the series' folder. An HDF5 series also grows inside
// its files (frames appended to an open data file, a master written in
// place), which changes no entry of the folder and, on a network file
// system, tells this host nothing: while either mode runs on one, the model
// is asked to re-read it every 250 ms, every 500 ms once it has not grown
// for 2 s (its loader re-reads at most once per 100 ms and keeps at most one
// re-read waiting, so a slow re-read never piles requests up). So is a
// series whose folder the watcher could not take (a name that is not valid
// UTF-8). A series that comes back as another run (shorter, or other under
// the same names: OstrelService::imageOutdated()) is followed too: the watch
// shows the new run's last image, a movie goes on from its first. An image
// the user chose while watching (Goto, a step) stays until the series grows
// past what the read of that image found: frames written before the choice
// are no reason to leave it, and no request of the watch replaces it on its
// way or follows it with what was known before it showed.

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

namespace ostrel {

class OstrelService;

class AutoLoader : public QThread {
    Q_OBJECT

public:
    enum Mode { Movie = 0, WatchSeries = 1 };

    // Without parent; service is the model it steps.
    explicit AutoLoader(OstrelService* service);
    // stopLoading(), then waits for the thread without limit.
    ~AutoLoader() override;

    // Watches and re-reads the series, wires the model's signals, records the
    // model's indices and the mode, starts the re-read requests above, then
    // wakes the running thread or
    // starts it (low priority). A thread still ending after stopLoading() is
    // waited for and started again, so a quick off and on never loses it.
    void startLoading(Mode mode);
    // Unwires the signals, stops watching the series (and the re-read
    // requests) and asks the thread to end; does not wait for it.
    void stopLoading();

    void setStepSize(int stepSize);
    int stepSize() const;

signals:
    // Ask the model to step by n images.
    void nextImageSignal(int n, bool signalLoadError);
    // Ask the model to open the last image of the series.
    void lastImageSignal(bool signalLoadError);

private slots:
    void _directoryChangedSlot();
    void _newImageSlot();
    void _nextImageSlot(int n, bool signalLoadError);
    void _lastImageSlot(bool signalLoadError);
    void _imageShownSlot();
    void _pollSlot();

protected:
    void run() override;

private:
    // Takes the model's indices; answers: counts as the answer to the
    // request outstanding; chosenLast: OstrelService::chosenImageLast() of
    // an image just shown.
    void _updateIndices(bool answers, int chosenLast = -1);
    void _disconnect();
    void _requestStop();
    QString _seriesShown() const;

    OstrelService* _service;
    bool _stop = false;
    mutable QMutex _mutex;  // guards _stop and everything below
    QWaitCondition _wake;
    int _minimumPause = 10;  // ms
    int _framePeriod = 200;  // ms
    Mode _mode = Movie;
    int _currentIndex = -1;
    int _firstIndex = -1;
    int _lastIndex = -1;
    // The image shown is of a run of the series before the one on disk.
    bool _outdated = false;
    // The last index from which the series must grow before the watch asks
    // for the newest image: the last index when it last asked, or the one
    // the read of an image the user chose found; -1 before any of this
    // series.
    int _watchedLast = -1;
    // Chosen images shown, and their count when the watch last asked: a
    // request decided before a choice showed is dropped on arrival.
    quint64 _choicesShown = 0;
    quint64 _choicesAsked = 0;
    bool _updated = false;
    int _stepSize = 1;
    // Movie steps: counted as they go out (under _mutex) and as they reach
    // the view (GUI thread). A stop marks those still on their way as stale:
    // they are dropped on arrival instead of stepping the view after the
    // stop, or stepping it twice from one index after a quick restart.
    quint64 _stepsSent = 0;
    quint64 _stepsArrived = 0;  // GUI thread only
    quint64 _staleSteps = 0;    // GUI thread only
    // A step handed to the view whose image is not shown yet. A run started
    // meanwhile counts from that image, not from the one shown before it.
    bool _stepLoading = false;
    // The re-read requests (GUI thread): running while a mode is on;
    // _polledLast is the last index seen at the previous
    // request, _grown the time since it last changed.
    QTimer _poll;
    int _polledLast = -1;
    QElapsedTimer _grown;
    // The series shown (GUI thread): its master, or the folder of numbered
    // files; another one is watched afresh.
    QString _series;
};

}  // namespace ostrel
