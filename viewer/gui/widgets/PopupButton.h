#pragma once
// A tool button whose drop-down holds an arbitrary widget instead of menu
// entries; the widget gets the keyboard focus as the drop-down opens, and Tab
// moves among its fields.

#include <QMenu>
#include <QToolButton>

namespace ostrel {

class PopupButton : public QToolButton {
    Q_OBJECT

public:
    // A menu that handles keys and Tab like a plain widget, so that keys the
    // embedded fields leave alone do not walk through menu entries.
    class Menu : public QMenu {
    public:
        explicit Menu(QWidget* parent);

    protected:
        void keyPressEvent(QKeyEvent* event) override;
        void keyReleaseEvent(QKeyEvent* event) override;
        bool focusNextPrevChild(bool next) override;
    };

    // popup is shown in the drop-down; the button does not own it (its
    // widget action does). Popup mode delayed.
    PopupButton(QWidget* popup, QWidget* parent);
    ~PopupButton() override;

    QWidget* popup() const;
    // The text's width in the button's font plus 30; the tool button's height.
    QSize sizeHint() const override;

public slots:
    // Closes the drop-down.
    void hideMenu();

private slots:
    void _setFocus();

private:
    Menu* _menu;
    QWidget* _popup;
};

}  // namespace ostrel
