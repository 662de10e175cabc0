#include "style/StyleSheetWitness.h"

namespace ostrel {

StyleSheetWitness::StyleSheetWitness(QWidget* styled) : QWidget(styled) {
    hide();
    ensurePolished();
}

void StyleSheetWitness::forget(QWidget* tree) {
    const QList<QWidget*> widgets = tree->findChildren<QWidget*>();
    // The witness itself, should it be part of the tree, goes on its own.
    for (QWidget* widget : widgets)
        if (widget != this) emit destroyed(widget);
    if (tree != this) emit destroyed(tree);
}

}  // namespace ostrel
