#pragma once
// Paints one SVG resource at a chosen size, centred in the widget.

#include <QSize>
#include <QString>
#include <QSvgRenderer>
#include <QWidget>

namespace ostrel {

class SvgWidget : public QWidget {
    Q_OBJECT

public:
    // A widget without parent showing fileName at its default size.
    explicit SvgWidget(const QString& fileName);
    ~SvgWidget() override;

    // Sets one dimension; the other follows the SVG's aspect ratio.
    void setWidth(int width);
    void setHeight(int height);
    QSize defaultSize() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _fileName;
    QSvgRenderer _renderer;
    int _width;
    int _height;
};

}  // namespace ostrel
