#pragma once
// The program's About box: name, version and build, a link to the maker's
// site and two panes that unfold, the change log and the licence. The
// constructor runs the dialog modally; when it returns, the dialog is closed.

#include <QDialog>

namespace ostrel {

class About : public QDialog {
    Q_OBJECT

public:
    explicit About(QWidget* parent);
    ~About() override;

private slots:
    void _updateGeometry();
};

}  // namespace ostrel
