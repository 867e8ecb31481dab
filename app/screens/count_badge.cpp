/*
 * Draws a count pill pinned to the top right corner of the widget it is built on. setCount stores
 * the number and its text, then _place sizes the pill to that text. An event filter on the anchor
 * repeats the placement when the anchor is resized or shown.
 */
#include "app/screens/count_badge.h"

#include "app/screens/desktop_theme.h"

#include <QEvent>
#include <QPainter>

namespace ostrel {

CountBadge::CountBadge(QWidget *anchor) : QLabel(anchor) {
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = font();
    small.setPixelSize(10);
    small.setBold(true);
    setFont(small);
    anchor->installEventFilter(this);
    hide();
}

void CountBadge::setCount(int count) {
    // A negative count is stored as 0, which hides the badge. From 100 on the text stays at 99+,
    // while the accessible name keeps the full number.
    _count = qMax(0, count);
    setText(_count > 99 ? QStringLiteral("99+") : QString::number(_count));
    setAccessibleName(QString::number(_count));
    setVisible(_count > 0);
    _place();
}

bool CountBadge::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        _place();
    return QLabel::eventFilter(watched, event);
}

void CountBadge::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DesktopColors colours = DesktopColors::of(palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.error);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void CountBadge::_place() {
    const QWidget *anchor = parentWidget();
    if (!anchor)
        return;
    const int h = 16;
    // The width is at least the height, so a short text gives a circle: a 6 px text needs 14 and
    // gets 16, a 20 px text gets 28.
    const int w = qMax(h, fontMetrics().horizontalAdvance(text()) + 8);
    setGeometry(anchor->width() - w - 1, 1, w, h);
    raise();
}

} // namespace ostrel
