#pragma once
// What the tests of loads through an ImageLoader share: its signals brought
// into the main thread, where the spies count them. A test program that
// includes this lists it among its sources, for moc.

#include <QObject>
#include <QString>

#include "loader/ImageLoader.h"

namespace ostrel::test {

class LoaderRelay : public QObject {
    Q_OBJECT
public:
    explicit LoaderRelay(ImageLoader& loader) {
        connect(&loader, &ImageLoader::newImage, this, &LoaderRelay::newImage);
        connect(&loader, &ImageLoader::loadError, this, &LoaderRelay::loadError);
        connect(&loader, &ImageLoader::imageContainerChangedSignal, this, &LoaderRelay::containerChanged);
        connect(&loader, &ImageLoader::queueDrained, this, &LoaderRelay::queueDrained);
    }
signals:
    void newImage();
    void loadError(const QString& message);
    void containerChanged();
    void queueDrained();
};

}  // namespace ostrel::test
