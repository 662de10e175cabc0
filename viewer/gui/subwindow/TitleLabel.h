#pragma once
// The title of a sub-window's title bar: shows the whole title when it fits
// and otherwise its end, elided at the left (the file name stays visible);
// the tool tip always holds the whole title.

#include <QLabel>
#include <QString>

namespace ostrel {

class TitleLabel : public QLabel {
public:
    explicit TitleLabel(QWidget* parent = nullptr);

    // Stores the title, measures it with the label's font and shows it
    // elided to the label's width when it does not fit.
    void setTitle(const QString& title);
    QString title() const { return _title; }

    // Width 0 (the label takes what the bar leaves), height 25.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _showElided();

    QString _title;
    int _titleWidth = 0;
};

}  // namespace ostrel
