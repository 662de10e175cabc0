#pragma once
// The frame of every document window of the multiple-document area: a title
// bar (title, tool widgets and buttons, exit button) above one content
// widget. The frame tracks whether it is the active window and paints its
// title bar in the active or the non-active colour; it reports activation,
// state changes and close requests by signals and never closes itself.

#include <QAction>
#include <QColor>
#include <QList>
#include <QWidget>

#include "model/ApiCallable.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class TitleLabel;

class AbstractSubWindow : public QWidget {
    Q_OBJECT

public:
    // The bar above the content: spacing, tool layout, title, spacing, exit
    // button. Actions added to it (QWidget::addAction) get a tool button.
    class TitleBar : public QWidget {
    public:
        TitleBar();

        void setTitle(const QString& title);
        QPushButton* exitButton() const;
        // Items go into the tool layout left to right in the order of the calls.
        void addWidget(QWidget* widget);
        void addSpacing(int size);
        void showExitButton();
        void hideExitButton();
        QList<QWidget*> titleWidgets() const;
        QList<QAction*> titleActions() const;
        // Stored with alpha 255; the style follows at the next setActivated.
        void setActiveColor(uchar red, uchar green, uchar blue);
        void setNonActiveColor(uchar red, uchar green, uchar blue);
        QColor activeColor() const { return _activeColor; }
        QColor nonActiveColor() const { return _nonActiveColor; }
        bool activated() const { return _active; }
        TitleLabel* titleLabel() const { return _titleLabel; }
        // Sets the flag and applies the style of the active or non-active
        // colour; a style already in use is not set again (every new style
        // sheet has Qt restyle the whole bar).
        void setActivated(bool activated);

        QSize minimumSizeHint() const override;

    protected:
        void actionEvent(QActionEvent* event) override;

    private:
        static QString _styleSheet(const QColor& color);

        TitleLabel* _titleLabel = nullptr;
        QPushButton* _exitButton = nullptr;
        QHBoxLayout* _toolLayout = nullptr;
        int _count = 0;
        QList<QAction*> _actions;
        QList<QWidget*> _widgets;
        bool _active = false;
        QColor _activeColor;
        QColor _nonActiveColor;
        // The style sheets of the two colours, made when a colour is set.
        QString _activeSheet;
        QString _nonActiveSheet;
    };

    explicit AbstractSubWindow(QWidget* parent = nullptr);
    // Has the style-sheet style drop what it keeps for the frame's widgets,
    // which are all still there and are styled no more.
    ~AbstractSubWindow() override;

    // A previous content widget is detached (no parent), not deleted.
    void setWidget(QWidget* widget);
    QWidget* widget() const { return _widget; }
    void addTitleBarWidget(QWidget* widget);
    void addTitleBarAction(QAction* action);
    void addTitleBarSpacing(int size);
    TitleBar* titleBar() const { return _titleBar; }

    bool active() const;
    void setActivated(bool activated);

public slots:
    // Hide or show the tool widgets, the tool buttons and the exit button.
    API_CALLABLE void hideToolButtons();
    API_CALLABLE void showToolButtons();
    // Each component is clamped to 0..255.
    API_CALLABLE void setActiveColor(int red, int green, int blue);
    API_CALLABLE void setNonActiveColor(int red, int green, int blue);

signals:
    void gotActivated(ostrel::AbstractSubWindow* window);
    void windowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
    // A close was requested; the receiver removes and destroys the window.
    void terminated(ostrel::AbstractSubWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void _processFocusChanged(QWidget* old, QWidget* now);

private:
    void _becomeActive();
    void _becomeInactive();

    bool _active = false;
    QWidget* _widget = nullptr;
    QVBoxLayout* _layout = nullptr;
    TitleBar* _titleBar = nullptr;
};

}  // namespace ostrel
