#pragma once
// The dialog through which every failure reaches the user: one message and a
// Close button. showMessage builds one dialog per message, parented to the
// active window, runs it modally and deletes it when the run ends; messages
// are never collected or merged.

#include <QDialog>
#include <QString>

#include <functional>

namespace ostrel {

class ErrorDialog : public QDialog {
    Q_OBJECT

public:
    // Called with each dialog of showMessage once its modal run has started
    // and with the message as shown; it may read the dialog and close it
    // (accept, reject, done). Lets unattended runs and tests go on without a
    // person at the screen; null (the default) leaves the dialog to the user.
    using ShownHook = std::function<void(ErrorDialog* dialog, const QString& message)>;

    // message is 8-bit text; line breaks show as separate lines. The dialog
    // is deleted when it closes.
    ErrorDialog(const char* message, QWidget* parent);
    ~ErrorDialog() override;

    // Shows message in a new modal dialog over the active window (no parent
    // when none is active) and returns the result of its run. The message
    // goes to standard error too, after "ostrel: " and with a line break.
    static int showMessage(const char* message);
    static int showMessage(const QString& message);

    // Installs the hook (see ShownHook) and returns the one it replaces.
    static ShownHook setShownHook(ShownHook hook);
};

}  // namespace ostrel
