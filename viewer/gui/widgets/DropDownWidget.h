#pragma once
// A widget shown as the content of a drop-down menu that opens from an
// action; the menu opens below the button showing the action that is nearest
// to the pointer.

#include <QWidget>

class QAction;
class QIcon;
class QMenu;

namespace ostrel {

class DropDownWidget : public QWidget {
    Q_OBJECT

public:
    explicit DropDownWidget(QWidget* parent);
    ~DropDownWidget() override;

    void setIcon(const QIcon& icon);
    // The action to place in a tool bar or title bar; triggering it opens
    // the drop-down.
    QAction* action() const;

protected slots:
    virtual void exec();

private:
    QAction* _action;
    QMenu* _menu;
};

}  // namespace ostrel
