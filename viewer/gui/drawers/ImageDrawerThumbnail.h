#pragma once
// The overview of the whole image in a sub-window's view bar: the model's
// thumbnail with the main view's contrast, the part the main view shows
// shaded on it; dragging pans and the wheel zooms the main view.

#include "drawers/ImageDrawerMain.h"

namespace ostrel {

class ImageDrawerThumbnail : public ImageDrawer {
    Q_OBJECT

public:
    // main must outlive the thumbnail.
    explicit ImageDrawerThumbnail(ImageDrawerMain* main, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    const halvren::imglib::YImage& baseImage() const override;
    ContrastData defaultContrast() const override;
    ViewportData correctViewport(const ViewportData& requested, const ViewportData& current) const override;
    ViewportData defaultViewport() const override;
    ViewportData effectiveViewportData() const override { return ViewportData(); }
    double imageScaleFactor() const override;
    int moveDirection() const override { return -1; }

    // The shaded frame of the main view's visible part, in thumbnail pixels.
    QRectF visibleFrame() const;

protected:
    void paint(QPainter* painter) override;
    void virtualWheelEvent(QWheelEvent* event) override;

protected slots:
    void newImageSlot() override;

private:
    ImageDrawerMain* _mainDrawer;
};

}  // namespace ostrel
