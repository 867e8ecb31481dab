#pragma once

#include "app/screens/dashboard_presentation.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ostrel {

// True for the keys that open a control's actions: the Menu key and Shift+F10.
inline bool isActionsKey(const QKeyEvent &event) {
    return event.key() == Qt::Key_Menu ||
           (event.key() == Qt::Key_F10 && (event.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier);
}

// A card or row frame that reports primary and secondary taps. With an action
// it takes the keyboard focus: Enter or Space taps, the Menu key and
// Shift+F10 act as the secondary tap.
class TapFrame : public QFrame {
public:
    using QFrame::QFrame;

    void setActions(std::function<void()> tap, std::function<void()> secondaryTap = {}) {
        onTap = std::move(tap);
        onSecondaryTap = std::move(secondaryTap);
        setFocusPolicy(onTap || onSecondaryTap ? Qt::StrongFocus : Qt::NoFocus);
    }

    std::function<void()> onTap;
    std::function<void()> onSecondaryTap;

protected:
    // Taking the press makes the release come here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (!rect().contains(event->position().toPoint()))
            return;
        if (event->button() == Qt::LeftButton && onTap)
            onTap();
        else if (event->button() == Qt::RightButton && onSecondaryTap)
            onSecondaryTap();
    }
    void keyPressEvent(QKeyEvent *event) override {
        const int key = event->key();
        if (isActionsKey(*event) && onSecondaryTap) {
            if (!event->isAutoRepeat())
                onSecondaryTap();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && onTap &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            if (!event->isAutoRepeat())
                onTap();
            return;
        }
        QFrame::keyPressEvent(event);
    }
    // The Menu key reaches us as a key press; the mouse has its own path.
    void contextMenuEvent(QContextMenuEvent *event) override { event->accept(); }
};

// Empties a layout of rebuilt cards or rows. A card may be rebuilt from inside
// its own click, so the widgets go through the event loop.
inline void clearRebuiltLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// The controls of `container` that take the keyboard focus, in creation order.
inline QList<QWidget *> focusableControls(const QWidget *container) {
    QList<QWidget *> out;
    for (QWidget *child : container->findChildren<QWidget *>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && !child->isWindow())
            out.append(child);
    }
    return out;
}

// New controls join the end of the window's tab order; this puts a rebuilt
// container's controls back right after `before`, in their own order.
inline void orderTabs(QWidget *before, const QWidget *container) {
    QWidget *previous = before;
    for (QWidget *control : focusableControls(container)) {
        if (previous && previous->window() == control->window())
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// Where the keyboard focus should come back to after a rebuild; kept by the
// view between rebuilds while a stand-in holds the focus.
struct FocusMemo {
    QString name;
    int index = -1;
    QPointer<QWidget> standIn;
    // A focus is on its way through the event loop; another rebuild may come first.
    int pending = 0;
};

// Keeps the keyboard focus in place while a container's controls are rebuilt:
// made before the rebuild, it gives the focus back to the control of the same
// name (or at the same place) when it goes. A control that cannot take the
// focus now (disabled while a join runs) leaves it with a stand-in, its
// nearest focusable card or `fallback`, until a later rebuild can give it back.
class FocusKeeper {
public:
    FocusKeeper(QWidget *container, FocusMemo *memo = nullptr, QWidget *fallback = nullptr)
        : _container(container), _memo(memo), _fallback(fallback) {
        QWidget *focus = QApplication::focusWidget();
        if (!container || (!focus && !(memo && memo->pending)))
            return;
        const bool wanted = memo && !memo->name.isEmpty() && (memo->pending || memo->standIn == focus);
        if (wanted) {
            _kept = true;
            _name = memo->name;
            _index = memo->index;
        } else if (focus && container->isAncestorOf(focus)) {
            _kept = true;
            _name = focus->objectName();
            _index = int(focusableControls(container).indexOf(focus));
        } else if (memo) {
            *memo = FocusMemo();
        }
    }
    ~FocusKeeper();
    FocusKeeper(const FocusKeeper &) = delete;
    FocusKeeper &operator=(const FocusKeeper &) = delete;

private:
    QPointer<QWidget> _container;
    FocusMemo *_memo;
    QPointer<QWidget> _fallback;
    bool _kept = false;
    QString _name;
    int _index = -1;
};

inline FocusKeeper::~FocusKeeper() {
    if (!_kept || !_container)
        return;
    const QList<QWidget *> controls = focusableControls(_container);
    QStringList names;
    for (const QWidget *control : controls)
        names.append(control->objectName());
    const int target = dashboard::focusTarget(_name, _index, names);
    if (target < 0)
        return;
    QWidget *wanted = controls.at(target);
    QWidget *taking = wanted;
    if (!wanted->isEnabled()) {
        taking = nullptr;
        for (QWidget *up = wanted->parentWidget(); up && up != _container.data(); up = up->parentWidget()) {
            if ((up->focusPolicy() & Qt::TabFocus) && up->isEnabled()) {
                taking = up;
                break;
            }
        }
        if (!taking)
            taking = _fallback;
    }
    const int pending = _memo ? _memo->pending + 1 : 0;
    if (_memo)
        *_memo = FocusMemo{_name, _index, taking == wanted ? nullptr : taking, taking ? pending : 0};
    if (!taking)
        return;
    // New controls show through the event loop; the focus follows them there.
    QPointer<QWidget> control = taking;
    QPointer<QWidget> container = _container;
    FocusMemo *memo = _memo;
    QTimer::singleShot(0, control, [control, container, memo, pending] {
        if (container && memo && memo->pending == pending) {
            memo->pending = 0;
            if (!memo->standIn)
                *memo = FocusMemo();
        }
        if (control && control->isVisible())
            control->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace ostrel
