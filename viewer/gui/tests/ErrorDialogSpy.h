#pragma once
// Records every message that ErrorDialog::showMessage shows while the spy
// lives and closes each dialog at once (accepted), so code under test that
// reports a failure does not wait for a person. The previous hook returns
// when the spy goes.

#include <QString>
#include <QStringList>

#include "widgets/ErrorDialog.h"

struct ErrorDialogSpy {
    QStringList messages;
    ostrel::ErrorDialog::ShownHook previous;

    ErrorDialogSpy() {
        previous =
            ostrel::ErrorDialog::setShownHook([this](ostrel::ErrorDialog* dialog, const QString& message) {
                messages << message;
                dialog->accept();
            });
    }
    ~ErrorDialogSpy() { ostrel::ErrorDialog::setShownHook(previous); }
    ErrorDialogSpy(const ErrorDialogSpy&) = delete;
    ErrorDialogSpy& operator=(const ErrorDialogSpy&) = delete;
};
