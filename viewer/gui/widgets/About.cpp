/*
 * Builds the whole box in the constructor and runs it there, so the caller goes on only after the
 * box is closed. Labels come first, followed by two read-only text panes filled from compiled-in
 * resources. Each pane starts hidden and is tied to a checkable button, whose toggling shows or
 * hides it; the fixed-size layout then resizes the box. The resources must be registered before
 * the panes are filled.
 */
#include "widgets/About.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#ifndef OSTREL_VERSION
// Used when the build defines no version. A replacement must be a string literal too, as
// QStringLiteral takes nothing else.
#define OSTREL_VERSION "unknown"
#endif
#ifndef OSTREL_BUILD
#define OSTREL_BUILD "RELEASE"
#endif

// Kept outside the namespace because Q_INIT_RESOURCE declares the resource's function, which would
// otherwise be looked up inside ostrel. Resources in a static library need this call to be linked
// in.
static void initWidgetsResources() { Q_INIT_RESOURCE(widgets); }

namespace ostrel {

namespace {

// A resource read whole as 8-bit text, up to its first zero byte.
QString resourceText(const QString& path) {
    QFile file(path);
    // A resource that can't be opened gives an empty text, and so an empty pane.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QByteArray bytes = file.readAll();
    const qsizetype end = bytes.indexOf('\0');
    if (end >= 0) bytes.truncate(end);
    return QString::fromUtf8(bytes);
}

QFont applicationFont(int points) { return QFont(QApplication::font().family(), points); }

// The button starts unchecked, so the caller has to hide the pane for the two to agree from the
// start.
QPushButton* foldButton(const QString& text, QWidget* pane) {
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    QObject::connect(button, &QPushButton::toggled, pane, &QWidget::setVisible);
    return button;
}

}  // namespace

About::About(QWidget* parent) : QDialog(parent) {
    initWidgetsResources();
    setWindowTitle(QStringLiteral("About OSTREL"));

    auto* layout = new QVBoxLayout;
    // The dialog always takes its layout's size: it grows and shrinks as the
    // panes unfold and fold.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("OSTREL Viewer"));
    title->setFont(applicationFont(14));
    layout->addWidget(title);

    QString info = QChar(0x00A9) + QStringLiteral(" 2026 HALVREN");
    info += QStringLiteral("\nVersion: ") + QStringLiteral(OSTREL_VERSION);
    const QString build = QStringLiteral(OSTREL_BUILD);
    // A release build adds nothing; with version "unknown" and build "DEBUG" the line reads
    // "Version: unknown DEBUG".
    if (build != QStringLiteral("RELEASE")) info += QLatin1Char(' ') + build;
    // The date this source file was compiled, which stays the same when only other files are
    // rebuilt.
    info += QLatin1Char('\n') + QStringLiteral(__DATE__);
    info += QStringLiteral("\nWritten by the HALVREN viewer team");
    auto* information = new QLabel(info);
    information->setFont(applicationFont(12));
    layout->addWidget(information);

    auto* link =
        new QLabel(QStringLiteral("Download the latest version from the "
                                  "<a href=\"https://halvren.example.org/ostrel\">HALVREN web site</a>."));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                  Qt::LinksAccessibleByKeyboard);
    link->setOpenExternalLinks(true);
    layout->addWidget(link);

    auto* changelog = new QTextEdit;
    changelog->setObjectName(QStringLiteral("changelog"));
    changelog->setReadOnly(true);
    changelog->setMinimumSize(500, 500);
    changelog->setLineWrapMode(QTextEdit::NoWrap);
    changelog->setPlainText(resourceText(QStringLiteral(":/CHANGELOG")));
    // A child hidden explicitly stays hidden when the dialog is shown.
    changelog->hide();
    layout->addWidget(changelog);
    auto* changelogButton = foldButton(QStringLiteral("Changelog"), changelog);
    // Connected after foldButton's own connection, so the pane has already changed its visibility
    // when this slot runs.
    connect(changelogButton, &QPushButton::toggled, this, &About::_updateGeometry);
    layout->addWidget(changelogButton);

    auto* license = new QTextEdit;
    license->setObjectName(QStringLiteral("license"));
    license->setReadOnly(true);
    license->setMinimumSize(500, 500);
    license->setPlainText(resourceText(QStringLiteral(":/license.txt")));
    license->hide();
    layout->addWidget(license);
    auto* licenseButton = foldButton(QStringLiteral("License"), license);
    connect(licenseButton, &QPushButton::toggled, this, &About::_updateGeometry);
    layout->addWidget(licenseButton);

    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);

    // The widgets added so far had no parent; this makes the dialog their parent and owner.
    setLayout(layout);
    // Comes last, as it returns only when the dialog is closed.
    exec();
}

About::~About() = default;

void About::_updateGeometry() { updateGeometry(); }

}  // namespace ostrel
