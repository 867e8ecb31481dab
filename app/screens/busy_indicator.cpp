/*
 * Draws a three-quarter ring that a timer turns while the widget is visible.
 */
#include "app/screens/busy_indicator.h"

#include <QPainter>
#include <QTimer>

namespace ostrel {

BusyIndicator::BusyIndicator(int size, QWidget *parent)
    : QWidget(parent), _size(size), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("busyIndicator"));
    setAccessibleName(tr("Loading"));
    setFixedSize(size, size);
    // Eight degrees per 16 ms tick make a full turn in 45 ticks, about 0.72 s.
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 8) % 360;
        update();
    });
}

void BusyIndicator::setColor(const QColor &color) {
    _color = color;
    update();
}

void BusyIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, _size / 10.0);
    painter.setPen(QPen(_color.isValid() ? _color : palette().color(QPalette::Highlight), pen, Qt::SolidLine,
                        Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // drawArc counts sixteenths of a degree, anticlockwise, so the negative start turns the ring
    // clockwise and the span of 270 leaves a quarter open.
    painter.drawArc(ring, -_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A hidden ring causes no wakeups; the angle is kept for the next show.
    _timer->stop();
}

} // namespace ostrel
