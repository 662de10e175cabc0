// What a closed view leaves in the style-sheet caches, measured on the heap.
// A view here holds what the style-sheet style styles through containers,
// in its sub-window's title bar (a combo box and a spin box: a list container
// and a line edit styled by the bar's sheet) or in its side bars under the
// main window's styled stack (a spin box in a scroll area: its viewport and
// line edit; a combo box). Views are opened and closed one after another as
// the main window and its area do it: through the teardown, and without its
// steps on the style-sheet caches (the pixmap cache emptied all the same);
// what the second leaves more is the entries those steps drop. Each way is
// measured in a process of its own (this program, run again): left entries
// are found again by later widgets that take the same addresses.

#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPixmapCache>
#include <QProcess>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "subwindow/AbstractSubWindow.h"
#include "windows/ViewTeardown.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_SANITIZER_HEAP 1
#endif
#endif
#ifdef OSTREL_TEST_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

using namespace ostrel;

namespace {

// The bytes of the heap in use now.
std::size_t heapInUse() {
#ifdef OSTREL_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// How many of each kind of widget a view holds.
constexpr int KINDS = 3;

QStackedWidget* styledStack() {
    auto* stack = new QStackedWidget;
    stack->setStyleSheet(QStringLiteral("background-color: #334455;"));
    return stack;
}

// The main window's part in a view's life: its side-bar stack under a style
// sheet, the place its sub-windows show in, the teardown.
struct Host {
    Host() : stack(styledStack()), frames(new QHBoxLayout), teardown(stack) {
        auto* layout = new QVBoxLayout(&window);
        layout->addLayout(frames);
        layout->addWidget(stack);
        window.resize(800, 500);
        window.show();
    }

    // One view opened, shown and closed; through the teardown or not.
    void openAndClose(bool throughTeardown) {
        auto* frame = new AbstractSubWindow;
        auto* sideBars = new QWidget;
        auto* bars = new QVBoxLayout(sideBars);
        for (int i = 0; i < KINDS; ++i) {
            if (inTitleBar) {
                auto* combo = new QComboBox;
                combo->addItems({QStringLiteral("1"), QStringLiteral("5")});
                frame->addTitleBarWidget(combo);
                frame->addTitleBarWidget(new QSpinBox);
            } else {
                auto* scroll = new QScrollArea;
                scroll->setWidget(new QSpinBox);
                bars->addWidget(scroll);
                bars->addWidget(new QComboBox);
            }
        }
        stack->addWidget(sideBars);
        stack->setCurrentWidget(sideBars);
        if (throughTeardown) teardown.opened(frame);
        frames->addWidget(frame);
        frame->show();
        QCoreApplication::processEvents();
        // The area's removal: hidden, out of the window, deleted later.
        frame->hide();
        frame->setParent(nullptr);
        QCoreApplication::processEvents();
        if (throughTeardown) teardown.frameGoing(frame);
        delete frame;
        if (throughTeardown) {
            teardown.frameGone(sideBars, [] {});
        } else {
            delete sideBars;
            QPixmapCache::clear();
        }
        QCoreApplication::processEvents();
    }

    // The heap left in use a view, over rounds of views after a few first
    // ones (which fill what Qt keeps once for all views).
    double leftPerView(bool throughTeardown, int rounds) {
        for (int i = 0; i < 10; ++i) openAndClose(throughTeardown);
        const std::size_t before = heapInUse();
        for (int i = 0; i < rounds; ++i) openAndClose(throughTeardown);
        return (double(heapInUse()) - double(before)) / rounds;
    }

    // Where the view's widgets styled through their containers are.
    bool inTitleBar = true;
    QWidget window;
    QStackedWidget* stack;
    QHBoxLayout* frames;
    ViewTeardown teardown;
};

// The heap left a view in a process of its own: that of views through the
// teardown (throughTeardown) or not, in the title bar or the side bars; NaN
// when the measure failed.
double measuredInAChild(bool inTitleBar, bool throughTeardown) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--measure"), inTitleBar ? QStringLiteral("title") : QStringLiteral("side"),
                 throughTeardown ? QStringLiteral("with") : QStringLiteral("without")});
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished(10000);
        return std::nan("");
    }
    bool ok = false;
    const double left = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? left : std::nan("");
}

}  // namespace

class TestMainwinTeardown : public QObject {
    Q_OBJECT

private slots:
    void aClosedViewsStyleSheetEntriesGo_data();
    void aClosedViewsStyleSheetEntriesGo();
};

void TestMainwinTeardown::aClosedViewsStyleSheetEntriesGo_data() {
    QTest::addColumn<bool>("inTitleBar");
    QTest::addColumn<int>("containerStyled");
    QTest::newRow("title bar") << true << 2 * KINDS;
    QTest::newRow("side bars") << false << 3 * KINDS;
}

void TestMainwinTeardown::aClosedViewsStyleSheetEntriesGo() {
    QFETCH(bool, inTitleBar);
    QFETCH(int, containerStyled);
    const double with = measuredInAChild(inTitleBar, true);
    const double without = measuredInAChild(inTitleBar, false);
    QVERIFY(!std::isnan(with) && !std::isnan(without));
    // Several hundred bytes of entries for each widget styled through its
    // container (430 to 670 on Qt 6.4; without one of the steps nothing
    // goes): at least 200 go with the teardown.
    QVERIFY2(without - with >= 200.0 * containerStyled,
             qPrintable(QStringLiteral("left a view: %1 bytes without the teardown, %2 with it")
                            .arg(without, 0, 'f', 0)
                            .arg(with, 0, 'f', 0)));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
        Host host;
        host.inTitleBar = std::strcmp(argv[2], "title") == 0;
        std::printf("%.1f\n", host.leftPerView(std::strcmp(argv[3], "with") == 0, 100));
        return 0;
    }
    TestMainwinTeardown test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_mainwin_teardown.moc"
