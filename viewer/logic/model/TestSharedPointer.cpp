/*
 * The parent handed to QObject owns and deletes this object.
 */
#include "model/TestSharedPointer.h"

namespace ostrel {

TestSharedPointer::TestSharedPointer(QObject* parent) : QObject(parent) {}

}  // namespace ostrel
