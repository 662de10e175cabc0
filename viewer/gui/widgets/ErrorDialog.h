#pragma once
// The dialog through which every failure reaches the user: its message and a
// Close button. The interactive viewer blocks: showMessage builds one dialog
// per message, parented to the active window, runs it modally and deletes it
// when the run ends. A daemon does not: its errors come inside the handlers
// of requests and loads, which must go on and answer, so showMessage opens
// one window-modal dialog without a loop of its own and adds the messages
// that come while it is open to it, the latest few shown below a line that
// counts the others; a new one opens after it is closed. The dialog grows to
// fit its text up to the room the screen has, and scrolls the text beyond
// that, the latest message in view; the count line stays above it.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QLabel;
class QScrollArea;

namespace ostrel {

class ErrorDialog : public QDialog {
    Q_OBJECT

public:
    // Called with each dialog of showMessage once it is up (a blocking
    // dialog once its modal run has started, a collecting one once it shows
    // the message) and with the message as the dialog shows it; it may read
    // the dialog and close it (accept, reject, done). Lets unattended runs
    // and tests go on without a person at the screen; null (the default)
    // leaves the dialog to the user.
    using ShownHook = std::function<void(ErrorDialog* dialog, const QString& message)>;

    // How many of the messages a collecting dialog has been given it shows:
    // the latest, below a line that counts the others.
    static constexpr int shownMessages = 10;

    // message is 8-bit text, UTF-8 decoded; a byte that is not part of it
    // shows as "\xNN" (as titles show a name). Line breaks show as separate
    // lines. The dialog is deleted when it closes.
    ErrorDialog(const char* message, QWidget* parent);
    ~ErrorDialog() override;

    // Blocking (the default): shows message in a new modal dialog over the
    // active window (no parent when none is active) and returns the result of
    // its run. Not blocking: adds message to the collecting dialog, opening
    // one over the active main window when none is open, and returns
    // QDialog::Rejected at once. Either way the message goes to standard
    // error too, after "ostrel: " and with a line break.
    static int showMessage(const char* message);
    static int showMessage(const QString& message);

    // Chooses how showMessage shows its messages (see above); a daemon sets
    // false before its first window opens.
    static void setBlocking(bool blocking);

    // Installs the hook (see ShownHook) and returns the one it replaces.
    static ShownHook setShownHook(ShownHook hook);

    // The messages given to this dialog since it opened, the latest
    // shownMessages of them kept.
    std::int64_t messageCount() const { return _count; }

private:
    void _add(const QString& message);
    void _fit();

    QLabel* _countLine = nullptr;
    QLabel* _text = nullptr;
    QScrollArea* _scroll = nullptr;
    QStringList _messages;
    std::int64_t _count = 1;
};

}  // namespace ostrel
