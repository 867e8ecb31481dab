/*
 * Turns mouse and key events into one pressed state and paints the button from the model last set.
 * A press claims _hold, changes go out through _report, and a hold ends in _letGo. A key-up is not
 * believed at once: it starts _keyUp, and the hold ends if no matching key-down arrives before the
 * timer runs out. setModel affects painting and new presses but leaves a running hold alone.
 */
#include "app/screens/ptt_button.h"

#include "app/screens/desktop_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

QColor lookColor(const dashboard::PttButtonModel &model) {
    // A disabled button is grey unless it timed out; after a time-out it keeps the colour of its
    // look.
    if (!model.enabled && !model.timedOut)
        return QColor(0x9C, 0xA3, 0xAF);
    switch (model.look()) {
    case dashboard::PttLook::Transmitting:
        return QColor(0xDC, 0x26, 0x26);
    case dashboard::PttLook::Queued:
        return QColor(0xD9, 0x77, 0x06);
    case dashboard::PttLook::Receiving:
        return QColor(0x16, 0xA3, 0x4A);
    case dashboard::PttLook::Idle:
        break;
    }
    return QColor(0x25, 0x63, 0xEB);
}

QString lookIcon(const dashboard::PttButtonModel &model) {
    // An empty name means no glyph, and paintEvent then reserves no room for one.
    if (model.timedOut)
        return {};
    switch (model.look()) {
    case dashboard::PttLook::Transmitting:
        return QStringLiteral("mic");
    case dashboard::PttLook::Idle:
        return QStringLiteral("mic_none");
    case dashboard::PttLook::Receiving:
        return QStringLiteral("volume_up");
    case dashboard::PttLook::Queued:
        return QStringLiteral("hourglass");
    }
    return {};
}

} // namespace

PttButton::PttButton(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pttButton"));
    setAccessibleName(tr("Push to talk"));
    setMinimumHeight(kHeight);
    setMaximumHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(false);
    // Keyboard users talk by holding Space or Enter on the focused button.
    setFocusPolicy(Qt::StrongFocus);
    _keyUp.setSingleShot(true);
    connect(&_keyUp, &QTimer::timeout, this, [this] {
        if (_hold == Hold::Keyboard)
            _letGo();
    });
}

bool PttButton::isHoldKey(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void PttButton::setModel(const dashboard::PttButtonModel &model) {
    if (model == _model)
        return;
    _model = model;
    setAccessibleDescription(_model.shownText());
    update();
}

// Tests the rounded shape, not the rectangle: the corner point (0, 0) lies about 19.8 from the
// arc's centre at (14, 14), beyond the radius of 14, so it is outside.
bool PttButton::_inside(const QPointF &point) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    return shape.contains(point);
}

void PttButton::_report(bool pressed) {
    if (_reported == pressed)
        return;
    // Stored before the callback runs, so code called from it already sees the new state.
    _reported = pressed;
    if (onPointer)
        onPointer(pressed);
}

// The hold is cleared before reporting, so held() is false inside the callback. If the pointer had
// already slid off, false was reported then and is not repeated.
void PttButton::_letGo() {
    _keyUp.stop();
    _hold = Hold::None;
    _holdKey = 0;
    _report(false);
}

void PttButton::mousePressEvent(QMouseEvent *event) {
    // The first input owns the button: a click during a keyboard hold is ignored, and so is a key
    // during a pointer hold.
    if (event->button() != Qt::LeftButton || _hold != Hold::None)
        return;
    if (!_inside(event->position()))
        return;
    if (!_model.enabled) {
        if (onDisabledTap)
            onDisabledTap();
        return;
    }
    _hold = Hold::Pointer;
    _report(true);
}

void PttButton::mouseMoveEvent(QMouseEvent *event) {
    if (_hold == Hold::Pointer)
        _report(_inside(event->position()));
}

void PttButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && _hold == Hold::Pointer)
        _letGo();
}

void PttButton::keyPressEvent(QKeyEvent *event) {
    // Shift is not among the refused modifiers, so Shift+Space still talks.
    if (!isHoldKey(event->key()) ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A held key repeats; only the first press counts.
    if (_hold == Hold::Keyboard && event->key() == _holdKey && _keyUp.isActive()) {
        // The key came back within the window, so the hold goes on and nothing is reported. A
        // key-up at 0 ms and a key-down at 20 ms leave the talk unbroken.
        _keyUp.stop();
        return;
    }
    // A repeat cannot start a hold, for instance from a key already down when the focus arrived,
    // nor can it send onDisabledTap again and again.
    if (event->isAutoRepeat() || _hold != Hold::None)
        return;
    if (!_model.enabled) {
        if (onDisabledTap)
            onDisabledTap();
        return;
    }
    _hold = Hold::Keyboard;
    _holdKey = event->key();
    _report(true);
}

void PttButton::keyReleaseEvent(QKeyEvent *event) {
    if (!isHoldKey(event->key())) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat() && _hold == Hold::Keyboard && event->key() == _holdKey) {
        // A real release is therefore reported about 60 ms late. Modifiers are not checked here,
        // so pressing Ctrl during the hold cannot leave it stuck.
        _keyUp.start(kRepeatWindowMs);
    }
}

void PttButton::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    // The key-up goes elsewhere now; the user has let go of this button.
    if (_hold == Hold::Keyboard)
        _letGo();
}

void PttButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the smoothed edge inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, lookColor(_model));
    const QString icon = lookIcon(_model);
    const int iconSize = icon.isEmpty() ? 0 : 20;
    QRect textArea = rect().adjusted(8 + iconSize, 0, -8, 0);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSizeF(12);
    const QString text = _model.shownText();
    // Scaled down until the label fits.
    for (QFontMetricsF metrics(font); font.pointSizeF() > 6; metrics = QFontMetricsF(font)) {
        const QRectF needed = metrics.boundingRect(QRectF(textArea), Qt::AlignCenter, text);
        if (needed.width() <= textArea.width() && needed.height() <= height() - 4)
            break;
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    painter.setFont(font);
    const QRectF used = QFontMetricsF(font).boundingRect(QRectF(textArea), Qt::AlignCenter, text);
    if (iconSize > 0) {
        // White reads on every colour of the button.
        const QPixmap glyph = iconPixmap(icon, Qt::white, iconSize, devicePixelRatioF());
        // The glyph sits 4 pixels left of the measured text. On a 240 wide button the text area
        // runs from 28 to 232; text 100 wide starts at 80, so the glyph starts at 56.
        painter.drawPixmap(QPointF(used.left() - iconSize - 4, (height() - iconSize) / 2.0), glyph);
    }
    painter.setPen(Qt::white);
    painter.drawText(textArea, Qt::AlignCenter, text);
}

} // namespace ostrel
