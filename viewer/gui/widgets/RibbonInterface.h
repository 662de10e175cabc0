#pragma once
// A ribbon: named tool bars ("groups") of which one is shown at a time. Each
// group has a checkable selector action, placed by the caller in another bar;
// triggering it shows the group. The first group added is shown first.

#include <QMap>
#include <QPointer>
#include <QString>
#include <QToolBar>
#include <QWidget>

class QAction;
class QActionGroup;
class QStackedLayout;

namespace ostrel {

class RibbonInterface : public QWidget {
    Q_OBJECT

public:
    explicit RibbonInterface(QWidget* parent);
    ~RibbonInterface() override;

    // A new tool bar titled name (replacing the map entry of an older group
    // of that name, whose page stays in the stack) and its selector action.
    QAction* addToolBar(const QString& name);
    // The following do nothing when no group has that name.
    void addAction(const QString& name, QAction* action);
    void addWidget(const QString& name, QWidget* widget);
    void addSeparator(const QString& name);
    void show(const QString& name);
    // Makes the ribbon visible.
    void show();
    // Empties every group's tool bar and schedules it for deletion; the
    // names stay registered, and additions to them do nothing from then on.
    void clear();

    // The current page's size hint; -1 x -1 without pages.
    QSize sizeHint() const override;

private slots:
    void show(QAction* selector);

private:
    QStackedLayout* _layout;
    QActionGroup* _selectors;
    // Guarded: clear() deletes the tool bars but keeps the entries.
    QMap<QString, QPointer<QToolBar>> _groups;
    QMap<QAction*, QPointer<QToolBar>> _selectorPages;
};

}  // namespace ostrel
