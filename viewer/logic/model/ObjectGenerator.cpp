/*
 * Has an object made in the core's thread whichever thread asks: elsewhere make() emits a blocking
 * signal, and the core's slot calls make() again, which then takes the direct branch.
 */
#include "model/ObjectGenerator.h"

#include <QThread>

#include "model/OstrelCore.h"

namespace ostrel {

ObjectGenerator::ObjectGenerator(OstrelCore* core) : _core(core) {
    connect(this, &ObjectGenerator::generateSignal, core, &OstrelCore::generateObjectSlot,
            Qt::BlockingQueuedConnection);
}

ObjectGenerator::~ObjectGenerator() = default;

QObject* ObjectGenerator::make() {
    if (QThread::currentThread() == _core->thread()) {
        _object = virtualmake();
        return _object;
    }
    emit generateSignal(this);
    return _object;
}

}  // namespace ostrel
