/*
 * Paints and names a small toggle from the state its owner gives it. A click does not change _on
 * or _busy, so the owner must call setState() when the connection changes. Busy outranks on in
 * both the name and the track colour.
 */
#include "app/screens/channel_join_switch.h"

#include <QPainter>

namespace ostrel {

ChannelJoinSwitch::ChannelJoinSwitch(QWidget *parent) : QAbstractButton(parent) {
    setFixedSize(40, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Equals the corner radius used in paintEvent(), half the 24 pixel height.
    setProperty("focusRingRadius", 12);
    _updateName();
}

QString ChannelJoinSwitch::accessibilityLabel(bool on, bool busy) {
    if (busy)
        return tr("Connecting to channel");
    return on ? tr("Disconnect from channel") : tr("Connect to channel");
}

QString ChannelJoinSwitch::accessibleNameFor(bool on, bool busy, const QString &channelName) {
    const QString label = accessibilityLabel(on, busy);
    // A name made only of spaces counts as none, so no trailing ": " appears.
    return channelName.trimmed().isEmpty() ? label : label + QStringLiteral(": ") + channelName.trimmed();
}

void ChannelJoinSwitch::setState(bool on, bool busy, bool enabled) {
    _on = on;
    _busy = busy;
    setEnabled(enabled);
    _updateName();
    // Needed because a change of _on or _busy alone does not make Qt repaint.
    update();
}

void ChannelJoinSwitch::setChannelName(const QString &name) {
    _channelName = name;
    _updateName();
}

void ChannelJoinSwitch::_updateName() {
    setAccessibleName(accessibleNameFor(_on, _busy, _channelName));
    setToolTip(accessibleName());
}

void ChannelJoinSwitch::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor track = _busy ? QColor(0x25, 0x63, 0xEB)
                         : _on ? QColor(0x16, 0xA3, 0x4A)
                               : QColor(0x9C, 0xA3, 0xAF);
    painter.setPen(Qt::NoPen);
    QColor shown = track;
    // Only the track fades when disabled; the knob stays solid white.
    if (!isEnabled())
        shown.setAlphaF(0.45);
    painter.setBrush(shown);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.setBrush(Qt::white);
    // The knob is 20 wide with a 2 pixel margin: off puts it at x = 2, on or busy at 40 - 22 = 18,
    // ending at 38.
    const double x = (_on || _busy) ? width() - 22 : 2;
    painter.drawEllipse(QRectF(x, 2, 20, 20));
}

} // namespace ostrel
