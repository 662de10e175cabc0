#pragma once

// The Qt whose internals the wrappers of this folder model: Debian 12's
// libqt6core6, with its event dispatcher on GLib. They tell the sanitizer
// what happens inside libQt6Core, where it sees nothing: which calls give up
// and retake a mutex (QWaitCondition::wait) or lock a recursive one, how a
// task reaches a pool thread and how waitForDone sees it end, which GLib call
// follows a post (g_main_context_wakeup with the receiver's context), where a
// posted call is delivered (the EventNotifyCallback that
// QCoreApplication::notifyInternal2 runs before, QObject::event), when a
// QThread's dispatcher pushes and pops its context around run(), and the
// mangled names wrapped.
// Another Qt may do any of these otherwise, and a model gone wrong hides
// races or invents them without a word: a build against another Qt stops
// here, and already when CMake configures the tree (tests/sanitizers/
// CMakeLists.txt reads the version from the line below). Re-read those places
// in the new Qt's sources, run test_viewer_tsan_qt, then set the version.
#include <QtGlobal>

#define OSTREL_TSAN_MODELLED_QT QT_VERSION_CHECK(6, 4, 2)

static_assert(QT_VERSION == OSTREL_TSAN_MODELLED_QT,
              "viewer/tests/sanitizers/tsan/ models the internals of the Qt of OSTREL_TSAN_MODELLED_QT, "
              "not of this one: re-read its wrappers against this Qt (ModelledQt.h says what), run "
              "test_viewer_tsan_qt, then set OSTREL_TSAN_MODELLED_QT");

#if !QT_CONFIG(glib)
#error "viewer/tests/sanitizers/tsan/ sees posted events through Qt's GLib event dispatcher: this Qt has none"
#endif
