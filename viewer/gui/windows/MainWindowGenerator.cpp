/*
 * Each virtualmake() call builds a new, unshown window from the stored registry pointer, which
 * must be non-null and still alive then.
 */
#include "windows/MainWindowGenerator.h"

#include "windows/MainWindow.h"

namespace ostrel {

MainWindowGenerator::MainWindowGenerator(OstrelCore* core, bool useShaders)
    : ObjectGenerator(core), _registry(core), _useShaders(useShaders) {}

MainWindowGenerator::~MainWindowGenerator() = default;

QObject* MainWindowGenerator::virtualmake() { return new MainWindow(*_registry, _useShaders, false); }

}  // namespace ostrel
