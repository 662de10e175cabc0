#pragma once
// Qt's style-sheet style keeps what it works out for a widget in caches under
// the widget's address and drops the entries when the widget's destroyed()
// fires; but it follows that signal only for the widgets it styles itself. A
// widget it styles through its container (the line edit of a spin box, the
// list container of a combo box, the viewport of a scroll area) still gets
// entries on its first style question, ones that outlive the widget: a few
// for every view, strewn through the heap.
//
// A witness is a hidden widget under a styled one, polished, so that the
// style follows its destroyed(). That signal, sent with each widget of a tree
// about to go, drops their entries (and nothing else: a widget styled itself
// would drop them on its own).

#include <QWidget>

namespace ostrel {

class StyleSheetWitness : public QWidget {
    Q_OBJECT

public:
    // A child of styled, a widget with a style sheet of its own or inherited.
    explicit StyleSheetWitness(QWidget* styled);

    // Drops the entries of tree and of every widget below it; for a tree not
    // styled again before it goes (an entry made after this one stays).
    void forget(QWidget* tree);
};

}  // namespace ostrel
