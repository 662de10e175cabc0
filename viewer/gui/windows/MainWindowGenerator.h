#pragma once
// Makes a main window in the registry's thread for another thread (the
// remote-control server). Closing a window made this way hides and deletes it
// and does not end the application.

#include "model/ObjectGenerator.h"

namespace ostrel {

class MainWindowGenerator : public ObjectGenerator {
    Q_OBJECT

public:
    MainWindowGenerator(OstrelCore* core, bool useShaders);
    ~MainWindowGenerator() override;

protected:
    // A new MainWindow for the registry with the shader flag, quit-on-close off.
    QObject* virtualmake() override;

private:
    OstrelCore* _registry;
    bool _useShaders;
};

}  // namespace ostrel
