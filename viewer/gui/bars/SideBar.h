#pragma once
// A collapsible panel of the side-bar tree beside the image sub-windows.
// Every side bar belongs to a sync class (a 64-bit identifier): all live bars
// of one class, in whatever sub-window, are shown and hidden together, and
// the class remembers its visibility so that a bar made later opens in the
// state last chosen for its class. GUI thread only.

#include <QString>
#include <QWidget>

#include <map>
#include <set>

namespace ostrel {

class ContainerSideBar;

class SideBar : public QWidget {
    Q_OBJECT

public:
    // Upper limit of every side bar's width, and the width the panel starts with.
    static constexpr int maxSideBarWidth = 350;
    static constexpr int defaultSideBarWidth = 350;

    // A hidden bar of that class, registered with the other bars of the class.
    explicit SideBar(unsigned long long syncClass);
    ~SideBar() override;

    void setTitle(const QString& title);
    QString title() const;
    // Tool tip of the bar's header; set it before the bar joins a container.
    void setInfoText(const QString& infoText);
    QString infoText() const;

    // Depth in the tree: 0 for the outermost container.
    virtual void setLevel(unsigned int level);
    unsigned int level() const;
    // Height of the header painted above the bar: 0, 30 or 25 by level.
    virtual int titleHeight() const;

    unsigned long long syncClass() const;

    ContainerSideBar* parentSideBar();
    const ContainerSideBar* parentSideBar() const;
    void setParentSideBar(ContainerSideBar* parent);

    // The shared visibility of the bar's class.
    bool visible() const;
    // The visibility a class starts with when its first bar is made.
    static void setDefaultVisibility(unsigned long long syncClass, bool visible);

    // Asks the enclosing container to scroll this bar into view.
    void ensureVisible();

public slots:
    // Shows or hides this bar and every bar of its class; nothing for the
    // outermost container or a request that changes nothing.
    virtual void toggleVisible(bool visible);

signals:
    // Sent by the bar that starts a change; its peers follow it.
    void toggledVisible(bool visible);
    // Sent by every bar that becomes shown, with itself.
    void gotVisbile(SideBar* sideBar);

private:
    ContainerSideBar* _parentSideBar = nullptr;
    unsigned int _level = 0;
    QString _title;
    QString _infoText;
    unsigned long long _syncClass;

    static std::map<unsigned long long, std::set<SideBar*>> _syncMap;
    static std::map<unsigned long long, bool> _globalVisibleMap;
    static std::map<unsigned long long, bool> _defaultVisibleMap;
    static bool _emitSignal;
};

}  // namespace ostrel
