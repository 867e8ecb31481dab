/*
 * Provides the common frame of a modal dialog: a heading, a scrolling body and an optional row of
 * actions. Code using it fills _body, then calls setActions() and, after that, orderBodyTabs(),
 * which links the controls present at that moment. On show, _fit() sizes the dialog to its content
 * and centres it over the parent window.
 */
#include "app/screens/channel_editor_dialog.h"

#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"
#include "app/screens/tap_frame.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

ChannelEditorDialog::ChannelEditorDialog(const QString &title, int maxWidth, QWidget *context)
    : QDialog(context ? context->window() : nullptr), _maxWidth(maxWidth) {
    setWindowTitle(title);
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setFont(desktopFont(TextRole::TitleLarge, this));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget(_scroll);
    _body = new QVBoxLayout(content);
    // Room for the focus ring of the controls.
    _body->setContentsMargins(4, 4, 4, 4);
    _body->setSpacing(8);
    _scroll->setWidget(content);
    layout->addWidget(_scroll, 1);
    DesktopBack::attachModal(this);
}

// The row goes into the dialog's own layout, below the scroll area, so it stays in view while the
// body scrolls.
void ChannelEditorDialog::setActions(const QList<QAbstractButton *> &actions) {
    _actions = new ResponsiveActions(actions, this);
    layout()->addWidget(_actions);
}

void ChannelEditorDialog::orderBodyTabs() {
    QWidget *previous = nullptr;
    QList<QWidget *> controls = focusableControls(_body->parentWidget());
    if (_actions)
        controls += focusableControls(_actions);
    for (QWidget *control : controls) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// True means the key was consumed, even if no button had focus, so Enter in a text field presses
// nothing. Shift+Enter counts as Enter; with Ctrl, Alt or Meta the caller handles it.
bool ChannelEditorDialog::pressFocusedButton(QDialog *dialog, QKeyEvent *event) {
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    event->accept();
    auto *button = qobject_cast<QAbstractButton *>(dialog->focusWidget());
    // Auto-repeat is skipped so that holding Enter clicks once.
    if (button && button->isEnabled() && !event->isAutoRepeat())
        button->click();
    return true;
}

void ChannelEditorDialog::keyPressEvent(QKeyEvent *event) {
    if (!pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

void ChannelEditorDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    _fit();
}

void ChannelEditorDialog::_fit() {
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize room = window ? window->size() - QSize(24, 32) : QSize(_maxWidth, 800);
    // For a 1000x700 window and a _maxWidth of 560, room is 976x668 and the width 560; a 200 wide
    // window gives 240. _maxWidth must be at least 240 for qBound().
    const int width = qBound(240, room.width(), _maxWidth);
    // The hint covers only the scrolling content, hence the addition. A hint of 400 wants 560;
    // beyond the room's height the body scrolls.
    const int wanted = _scroll->widget()->sizeHint().height() + 160;
    const int height = qMax(160, qMin(wanted, room.height()));
    resize(width, height);
    if (window) {
        const QPoint centre = window->mapToGlobal(window->rect().center());
        move(centre - QPoint(width / 2, height / 2));
    }
}

} // namespace ostrel
