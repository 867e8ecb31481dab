#include "app/screens/ptt_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

QColor lookColor(const dashboard::PttButtonModel &model) {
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
    if (model.timedOut)
        return {};
    switch (model.look()) {
    case dashboard::PttLook::Transmitting:
        return QStringLiteral("🎙 ");
    case dashboard::PttLook::Queued:
        return QStringLiteral("⏳ ");
    case dashboard::PttLook::Receiving:
        return QStringLiteral("🔊 ");
    case dashboard::PttLook::Idle:
        break;
    }
    return QStringLiteral("🎤 ");
}

} // namespace

PttButton::PttButton(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pttButton"));
    setAccessibleName(tr("Push to talk"));
    setMinimumHeight(kHeight);
    setMaximumHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(false);
}

void PttButton::setModel(const dashboard::PttButtonModel &model) {
    _model = model;
    // A hold cannot outlive the button's permission to talk.
    if (!_model.enabled && _held)
        _letGo();
    setAccessibleDescription(_model.shownText());
    update();
}

bool PttButton::_inside(const QPointF &point) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    return shape.contains(point);
}

void PttButton::_report(bool pressed) {
    if (_reported == pressed)
        return;
    _reported = pressed;
    if (onPointer)
        onPointer(pressed);
}

void PttButton::_letGo() {
    _held = false;
    _report(false);
}

void PttButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || _held)
        return;
    if (!_inside(event->position()))
        return;
    if (!_model.enabled) {
        if (onDisabledTap)
            onDisabledTap();
        return;
    }
    _held = true;
    _report(true);
}

void PttButton::mouseMoveEvent(QMouseEvent *event) {
    if (_held)
        _report(_inside(event->position()));
}

void PttButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && _held)
        _letGo();
}

void PttButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, lookColor(_model));
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSizeF(12);
    const QString text = lookIcon(_model) + _model.shownText();
    // Scaled down until the label fits.
    for (QFontMetricsF metrics(font); font.pointSizeF() > 6; metrics = QFontMetricsF(font)) {
        const QRectF needed = metrics.boundingRect(QRectF(rect()), Qt::AlignCenter, text);
        if (needed.width() <= width() - 16 && needed.height() <= height() - 4)
            break;
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, text);
}

} // namespace ostrel
