#pragma once
// What a closing view lets go of, in one order, in one place: the parts of
// it that Qt and the driver keep process-wide, which would otherwise add up
// with every file opened and closed, strewn through the heap.
//
// When a view opens, its sub-window's title bar (which the widgets in the bar
// follow in style) gets a style-sheet witness, as the main window's side-bar
// stack has one for every view's side bars. When it closes (the document
// area hides it, takes it out of its window and deletes it later):
//   1. its sub-window about to be destroyed, its widgets whole and styled
//      for the last time (hiding and taking it out restyled them): their
//      entries in the style-sheet caches dropped (frameGoing);
//   2. its drawers destroyed with it, each freeing its objects of its
//      context and giving its native window and context to DrawerWindowPool,
//      which keeps them for the next view;
//   3. the sub-window gone: its side bars' style-sheet entries dropped and the
//      side bars deleted (the thumbnail's window to the pool, as in 2)
//      (frameGone);
//   4. its view model given back to the registry: its frames go, and then
//      the library's kept blocks and the heap's free pages (OstrelService);
//   5. Qt's pixmap cache emptied.
//
// Qt's caches that steps 1, 3 and 5 empty, and the two that are kept clear
// of views instead, work as in the Qt of OSTREL_TEARDOWN_QT (Debian 12's),
// whose internals this relies on; a build against another stops here, and
// already when CMake configures the tree (gui/CMakeLists.txt reads the
// version below):
//   - the style-sheet style keeps what it works out for a widget under the
//     widget's address and drops it when the widget's destroyed() fires,
//     but follows that signal only for the widgets it styles itself: one it
//     styles through its container (a spin box's line edit, a combo box's
//     list container, a scroll area's viewport) keeps entries that outlive
//     it. A witness is a hidden widget under a styled one, polished, so that
//     the style follows its destroyed(): that signal, sent with each widget
//     of a tree about to go, drops their entries (qstylesheetstyle.cpp:
//     QStyleSheetStyleCaches::objectDestroyed, and where the style connects
//     to it);
//   - the pixmap cache keeps the pictures drawn of an icon or a style-sheet
//     image under keys of their own objects, which no widget asks for once
//     the view's widgets are gone (up to its 10 MiB limit: a hundred small
//     pixmaps a view), and, emptied, still keeps the key of every picture
//     dropped until that key is asked for again: the icons the views' widgets
//     make again are shared (style/SharedIcons.h), so that the next view asks
//     for the keys of the last (qpixmapcache.cpp);
//   - the font keeps the glyphs drawn on an OpenGL surface in a cache for
//     that context, which outlives the context: the main view's cursor box
//     draws its text into a picture of its own (ImageDrawerMain, qtextureglyphcache).
// Re-read those places in the new Qt's sources, run the tests of
// gui/tests/test_mainwin_teardown.cpp and gui/tests/test_gl_mainwin_caches.cpp,
// then set the version.

#include <QtGlobal>

#include <functional>

#define OSTREL_TEARDOWN_QT QT_VERSION_CHECK(6, 4, 2)

static_assert(QT_VERSION == OSTREL_TEARDOWN_QT,
              "gui/windows/ViewTeardown.h relies on the internals of the caches of the Qt of "
              "OSTREL_TEARDOWN_QT, not of this one: re-read them in this Qt (ViewTeardown.h says where), run "
              "the tests it names, then set OSTREL_TEARDOWN_QT");

class QWidget;

namespace ostrel {

class AbstractSubWindow;

class ViewTeardown {
public:
    // sideBarStack: the widget that the views' side-bar trees live under,
    // its style sheet set (the style follows a witness made under a styled
    // widget); it gets the witness of the side bars.
    explicit ViewTeardown(QWidget* sideBarStack);
    ViewTeardown(const ViewTeardown&) = delete;
    ViewTeardown& operator=(const ViewTeardown&) = delete;

    // A view opens in frame: a witness under its title bar.
    void opened(AbstractSubWindow* frame);
    // Step 1: frame is about to be destroyed, its widgets whole.
    void frameGoing(AbstractSubWindow* frame);
    // Steps 3 to 5: the view's frame was destroyed; sideBars is the root of
    // its side-bar tree, releaseModel gives its model back.
    void frameGone(QWidget* sideBars, const std::function<void()>& releaseModel);

private:
    QWidget* _sideBarWitness;
};

}  // namespace ostrel
