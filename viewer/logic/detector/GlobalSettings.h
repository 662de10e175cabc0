#pragma once
// The system-wide settings scope of the program (organisation "HALVREN",
// application "OSTREL"), without fallbacks: only this application's
// system-wide values are seen. Made on the stack where needed; prints the
// keys it holds on construction.

#include <QSettings>

namespace ostrel {

class GlobalSettings : public QSettings {
public:
    explicit GlobalSettings(QObject* parent = nullptr);
};

}  // namespace ostrel
