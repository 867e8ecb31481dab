/*
 * Draws an outline around the focused control while the user works from the keyboard.
 * QApplication's focusChanged signal reaches _follow(), which picks the target, and an
 * application-wide event filter tracks key presses, mouse presses and geometry changes. Both paths
 * end in _place(), which decides from the target and the keyboard-mode flag whether the outline
 * shows, where it goes and how much of it is cut off. The outline is a separate overlay widget, a
 * child of the target's window, so it has to be placed again when the target or one of its
 * ancestors moves.
 */
#include "app/screens/focus_ring.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ostrel {
namespace {

// The overlay lets mouse events through to the control beneath it and takes no focus, so showing
// it does not disturb the focus it marks.
class RingWidget : public QWidget {
public:
    RingWidget(QWidget *target, QWidget *parent) : QWidget(parent), _target(target) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    void setTarget(QWidget *target) {
        _target = target;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The target may have been destroyed since the last update, and then the overlay's own
        // palette is used. Taking the Active group keeps the colour the same in an inactive
        // window.
        const QPalette colours = _target ? _target->palette() : palette();
        QColor ring = colours.color(QPalette::Active, QPalette::Highlight);
        if (colours.color(QPalette::Window).lightnessF() < 0.5)
            ring = ring.lighter(115);
        const QVariant asked = _target ? _target->property("focusRingRadius") : QVariant();
        // The outline runs kOutset pixels outside the control, so its corner radius grows by as
        // much: the default is 6 + 4 = 10, and a property value of 12 gives 16.
        const int radius = (asked.isValid() ? asked.toInt() : 6) + FocusRing::kOutset;
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 pixels wide and centred on the path, so a path 1 pixel inside the edge
        // keeps the whole stroke within the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }

private:
    QPointer<QWidget> _target;
};

// The pointer clears itself when the application object deletes the ring, so install() would then
// build a new one instead of returning a dangling pointer.
QPointer<FocusRing> &installed() {
    static QPointer<FocusRing> ring;
    return ring;
}

} // namespace

FocusRing *FocusRing::install() {
    if (!installed()) {
        auto *ring = new FocusRing;
        ring->setParent(qApp);
        installed() = ring;
        qApp->installEventFilter(ring);
        connect(qApp, &QApplication::focusChanged, ring,
                [ring](QWidget *, QWidget *now) { ring->_follow(now); });
        // A widget may have had the focus before the connection was made, and no signal will
        // report it.
        ring->_follow(QApplication::focusWidget());
    }
    return installed();
}

QWidget *FocusRing::ring() const {
    return _ring && _ring->isVisible() ? _ring.data() : nullptr;
}

bool FocusRing::drawsFor(const QWidget *widget) {
    if (!widget || widget->isWindow() || !widget->parentWidget())
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
        qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
        qobject_cast<const QMenu *>(widget))
        return false;
    if (const auto *combo = qobject_cast<const QComboBox *>(widget); combo && combo->isEditable())
        return false;
    return true;
}

void FocusRing::_follow(QWidget *focus) {
    _target = drawsFor(focus) ? focus : nullptr;
    _place();
}

void FocusRing::_place() {
    // _target stays set while the ring is hidden, so a later key press or Show event can bring the
    // ring back without a focus change.
    if (!_target || !_keyboardMode || !_target->isVisible() || !_target->hasFocus()) {
        if (_ring)
            _ring->hide();
        return;
    }
    // Drawn over the window, so a control at the edge of its row keeps its
    // whole ring; only a scrolled view cuts it, as it cuts the control.
    QWidget *window = _target->window();
    // A child widget cannot be drawn outside its own window, so a target in another window needs a
    // new overlay there.
    if (!_ring || _ring->parentWidget() != window) {
        if (_ring)
            _ring->deleteLater();
        _ring = new RingWidget(_target, window);
    }
    static_cast<RingWidget *>(_ring.data())->setTarget(_target);
    const QRect control(_target->mapTo(window, QPoint(0, 0)), _target->size());
    const QRect ring = control.adjusted(-kOutset, -kOutset, kOutset, kOutset);
    // Each enclosing viewport cuts the visible part. A control at y 180 with height 30 has a ring
    // from 176 with height 38; a viewport from 0 with height 200 leaves 176 with height 24.
    QRect visible = ring;
    for (QWidget *up = _target->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea *>(up->parentWidget()) &&
            static_cast<QAbstractScrollArea *>(up->parentWidget())->viewport() == up)
            visible &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    if (visible.isEmpty()) {
        _ring->hide();
        return;
    }
    _ring->setGeometry(ring);
    // The mask is in the overlay's own coordinates, hence the shift by the ring's corner. The
    // geometry stays uncut, so the outline keeps its shape and only loses the hidden part.
    _ring->setMask(QRegion(visible.translated(-ring.topLeft())));
    _ring->show();
    _ring->raise();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (!_keyboardMode) {
            _keyboardMode = true;
            _place();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press can also pass through objects that are not widgets, such as the native window
        // object; those are ignored.
        if (_keyboardMode && watched->isWidgetType()) {
            _keyboardMode = false;
            _place();
        }
        break;
    // The overlay hangs on the window and not on the control's parent, so it does not follow when
    // a container between them moves, and ancestors have to be watched too.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // The control, or anything it sits in (a scrolled list), moved.
        if (_target && watched->isWidgetType() && watched != _ring &&
            (watched == _target || static_cast<QWidget *>(watched)->isAncestorOf(_target)))
            _place();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel
