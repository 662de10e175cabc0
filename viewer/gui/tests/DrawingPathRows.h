#pragma once
// The two drawing paths a view test runs on, as the rows of its data: a
// column "shaders", true on the shader path and false on the processor one.

#include <QTest>

namespace ostrel::test {

inline void addDrawingPathRows(const char* shaderRow = "shaders", const char* processorRow = "processor") {
    QTest::addColumn<bool>("shaders");
    QTest::newRow(shaderRow) << true;
    QTest::newRow(processorRow) << false;
}

}  // namespace ostrel::test
