#pragma once
// A slider and a number box over the current series of a view, with "Load
// File" and "Cancel": loads the image of the chosen number. The box shows
// the number of the image shown until the user chooses another.

#include <QWidget>

class QPushButton;
class QSlider;
class QSpinBox;

namespace ostrel {

class OstrelService;

class GotoWidget : public QWidget {
    Q_OBJECT

public:
    GotoWidget(OstrelService* service, QWidget* parent);
    ~GotoWidget() override;

signals:
    // An image was requested.
    void loadFile();
    // The user gave up.
    void cancel();

protected:
    // Return and Enter load the chosen image.
    void keyPressEvent(QKeyEvent* event) override;
    // Re-reads the series on disk so that the range is current.
    void showEvent(QShowEvent* event) override;

private slots:
    void _loadFile();
    void _cancel();
    void _update();

private:
    OstrelService* _service;
    QSpinBox* _spinBox;
    QSlider* _slider;
    QPushButton* _loadButton;
    QPushButton* _cancelButton;
    // The user changed the number (or is typing one) since the drop-down
    // opened or the last choice was taken.
    bool _chosen = false;
};

}  // namespace ostrel
