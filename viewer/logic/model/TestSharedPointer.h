#pragma once
// An empty object class.

#include <QObject>

namespace ostrel {

class TestSharedPointer : public QObject {
    Q_OBJECT

public:
    explicit TestSharedPointer(QObject* parent);
};

}  // namespace ostrel
