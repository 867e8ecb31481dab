#pragma once

#include <QDialog>
#include <QList>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

// A dialog of the channel editor: a title, a scrolling body and an action row,
// at most `maxWidth` wide and kept inside its window. Back (Escape) closes it;
// it deletes itself when closed.
class ChannelEditorDialog : public QDialog {
    Q_OBJECT
public:
    ChannelEditorDialog(const QString &title, int maxWidth, QWidget *context);

    QVBoxLayout *body() const { return _body; }
    // The action row, after a back button; the dialog takes the buttons.
    void setActions(const QList<QAbstractButton *> &actions);

    // Enter presses the focused button and nothing else: in a field it would
    // press the dialog's default button (back, or the first row's action).
    static bool pressFocusedButton(QDialog *dialog, QKeyEvent *event);

protected:
    // The body's controls, then the action row: rows rebuilt later join the
    // end of the tab order otherwise, after the actions below them.
    void orderBodyTabs();
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _fit();

    int _maxWidth;
    QScrollArea *_scroll;
    QVBoxLayout *_body;
    QWidget *_actions = nullptr;
};

} // namespace ostrel
