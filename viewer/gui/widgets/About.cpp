#include "About.h"

namespace ostrel {

About::About(QWidget* parent) : QDialog(parent) {}

About::~About() = default;

void About::_updateGeometry() { updateGeometry(); }

}  // namespace ostrel
