#include "bars/InfoBarRaw.h"

#include <QTextCursor>

#include "bars/FieldEdit.h"
#include "model/OstrelService.h"

namespace ostrel {

InfoBarRaw::InfoBarRaw(int syncClass, SubWindow* subWindow) : InfoBar(syncClass, subWindow) {
    setTitle(tr("Raw Header"));
}

void InfoBarRaw::setText() {
    clearText();
    const OstrelService::OptionalData data = ostrelService()->optionalData();
    const auto raw = data.rawHeader();
    if (!raw) return;
    // The header as stored, every byte of it, and never read as markup.
    FieldEdit* edit = fieldEdit();
    QTextCursor end = edit->textCursor();
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    edit->insertPlainText(QString::fromUtf8(raw->data(), static_cast<qsizetype>(raw->size())));
}

}  // namespace ostrel
