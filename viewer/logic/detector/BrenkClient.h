#pragma once
// A view's handle on the detector service: shares ownership of the one
// BrenkService, forwards every call to it and relays its signals. The live
// frames of a series go only to the client that started it (monitorSignal).

#include <memory>
#include <string>

#include <QObject>
#include <QString>
#include <boost/optional.hpp>

#include <yimage/YImage.h>

#include "detector/BrenkParameters.h"
#include "detector/BrenkService.h"
#include "detector/BrenkState.h"

namespace ostrel {

class BrenkClient : public QObject {
    Q_OBJECT

public:
    explicit BrenkClient(std::shared_ptr<BrenkService> service, QObject* parent = nullptr);
    ~BrenkClient() override;

    void setUserPermission(bool permission);
    bool userPermission() const;
    bool permission() const;

    bool setHost(const QString& text);
    QString host() const;

    void setMonitorMinPause(double seconds);
    double monitorMinPause() const;

    boost::optional<BrenkState::State> state(bool query);
    boost::optional<std::string> detectorDescription(bool query);
    boost::optional<std::string> detectorNumber(bool query);
    // The setters and cached getters of the parameter table.
    OSTREL_BRENK_PARAMETERS(OSTREL_BRENK_ACCESSORS)

    void setFileNamePattern(const QString& pattern);
    QString fileNamePattern() const;
    QString fileName() const;

    void setMode(BrenkService::Mode mode);
    BrenkService::Mode mode() const;

    void setConnected(bool on);
    bool connected() const;

    // Starts a series whose live frames come to this client.
    void startDetector();
    void abortDetector();

    BrenkService* _getService();
    const BrenkService* _getService() const;

signals:
    void permissionSignal(bool);
    void finished();
    void stateChanged(bool success);
    void configChanged(bool success);
    void fileNameChanged();
    void modeChanged();
    void finishedInitialize(bool success, QString error);
    void finishedSeries(bool success, QString error);
    void finishedAbort(bool success, QString error);
    void newFrame(halvren::imglib::YImage::ImageData, int, int);
    void error(QString);
    // A throttled live frame of the series this client started.
    void monitorSignal(halvren::imglib::YImage);

private slots:
    void _monitorSlot(ostrel::BrenkClient* c, halvren::imglib::YImage img);

private:
    std::shared_ptr<BrenkService> _service;
};

}  // namespace ostrel
