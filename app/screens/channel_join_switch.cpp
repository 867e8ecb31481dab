#include "app/screens/channel_join_switch.h"

#include <QPainter>

namespace ostrel {

ChannelJoinSwitch::ChannelJoinSwitch(QWidget *parent) : QAbstractButton(parent) {
    setFixedSize(40, 24);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibilityLabel(false, false));
}

QString ChannelJoinSwitch::accessibilityLabel(bool on, bool busy) {
    if (busy)
        return tr("Connecting to channel");
    return on ? tr("Disconnect from channel") : tr("Connect to channel");
}

void ChannelJoinSwitch::setState(bool on, bool busy, bool enabled) {
    _on = on;
    _busy = busy;
    setEnabled(enabled);
    setAccessibleName(accessibilityLabel(on, busy));
    update();
}

void ChannelJoinSwitch::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor track = _busy ? QColor(0x25, 0x63, 0xEB)
                         : _on ? QColor(0x16, 0xA3, 0x4A)
                               : QColor(0x9C, 0xA3, 0xAF);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? track : track.lighter(130));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.setBrush(Qt::white);
    const double x = (_on || _busy) ? width() - 22 : 2;
    painter.drawEllipse(QRectF(x, 2, 20, 20));
}

} // namespace ostrel
