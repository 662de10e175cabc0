#include "windows/ViewTeardown.h"

#include <QPixmapCache>
#include <QWidget>

#include "subwindow/AbstractSubWindow.h"

namespace ostrel {

namespace {

const char* const WITNESS_NAME = "ostrelStyleSheetWitness";

// A hidden, polished child of a styled widget: the style-sheet style follows
// its destroyed(), which drops the entries of the widget it names.
class StyleSheetWitness : public QWidget {
public:
    explicit StyleSheetWitness(QWidget* styled) : QWidget(styled) {
        setObjectName(QLatin1String(WITNESS_NAME));
        hide();
        ensurePolished();
    }

    // Drops the entries of tree and of every widget below it; for a tree not
    // styled again before it goes (an entry made after this one stays).
    void forget(QWidget* tree) {
        const QList<QWidget*> widgets = tree->findChildren<QWidget*>();
        // The witness itself, should it be part of the tree, goes on its own.
        for (QWidget* widget : widgets)
            if (widget != this) emit destroyed(widget);
        if (tree != this) emit destroyed(tree);
    }
};

StyleSheetWitness* witnessUnder(QWidget* styled) {
    return static_cast<StyleSheetWitness*>(
        styled->findChild<QWidget*>(QLatin1String(WITNESS_NAME), Qt::FindDirectChildrenOnly));
}

}  // namespace

ViewTeardown::ViewTeardown(QWidget* sideBarStack) : _sideBarWitness(new StyleSheetWitness(sideBarStack)) {}

void ViewTeardown::opened(AbstractSubWindow* frame) {
    // Under the bar's style sheet: the combo boxes' list containers and the
    // line edits in the bar are styled through their containers.
    new StyleSheetWitness(frame->titleBar());
}

void ViewTeardown::frameGoing(AbstractSubWindow* frame) {
    if (StyleSheetWitness* witness = witnessUnder(frame->titleBar())) witness->forget(frame);
}

void ViewTeardown::frameGone(QWidget* sideBars, const std::function<void()>& releaseModel) {
    static_cast<StyleSheetWitness*>(_sideBarWitness)->forget(sideBars);
    delete sideBars;
    releaseModel();
    // What the widgets still shown need is drawn again on their next paint.
    QPixmapCache::clear();
}

}  // namespace ostrel
