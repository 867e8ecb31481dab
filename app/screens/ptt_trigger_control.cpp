/*
 * Draws a round-ended button whose colours, icon and caption all come from one small model. A free
 * function derives that model from the trigger string, the radio connection and a live snapshot;
 * setModel stores it, refreshes the texts and schedules a repaint, and painting reads the stored
 * copy. Nothing here listens for changes, so a new model has to be built and set whenever an input
 * changes.
 */
#include "app/screens/ptt_trigger_control.h"

#include "app/live/live_snapshot.h"
#include "app/screens/desktop_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {
const QColor kTransmitting(0xd3, 0x2f, 0x2f);
const QColor kQueued(0xf5, 0xa6, 0x23);
const QColor kRadioMode(0x1e, 0x6f, 0xd9);
const QColor kIdle(0x1b, 0x26, 0x4a);
const QColor kRimConnected(0x9c, 0xd2, 0xff);
const QColor kRimDisconnected(0x5d, 0x6b, 0x86);
} // namespace

QString PttTriggerControlModel::iconName() const {
    if (trigger == QLatin1String("vox"))
        return QStringLiteral("graphic_eq");
    if (trigger == QLatin1String("cos"))
        return QStringLiteral("sensors");
    return QStringLiteral("touch");
}

PttTriggerControlModel pttTriggerControlModel(const QString &trigger, bool radioConnected,
                                              const LiveSnapshot &snapshot) {
    PttTriggerControlModel model;
    model.trigger = trigger;
    model.radioMode = trigger != QLatin1String("manual");
    // False only for "cos" without a radio connection; "vox" is a radio mode too but keeps the
    // connected rim.
    model.connected = trigger != QLatin1String("cos") || radioConnected;
    model.transmitting = snapshot.transmitting();
    model.queued = snapshot.queued();
    return model;
}

PttTriggerControl::PttTriggerControl(QWidget *parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("pttTriggerControl"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kDiameter);
    setMinimumWidth(kDiameter + 20);
    // The application's focus ring follows the round shape.
    setProperty("focusRingRadius", kDiameter / 2);
    // Applies the default "manual" model, so the button has its texts before a caller sets one.
    setModel(_model);
}

void PttTriggerControl::setModel(const PttTriggerControlModel &model) {
    _model = model;
    setText(model.caption());
    setToolTip(model.toolTip());
    setAccessibleName(model.toolTip());
    setAccessibleDescription(tr("Choose how Ostrel starts transmission to the channel."));
    update();
}

void PttTriggerControl::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = kIdle;
    // The order is the precedence: transmitting hides queued, and queued hides radio mode.
    if (_model.transmitting)
        fill = kTransmitting;
    else if (_model.queued)
        fill = kQueued;
    else if (_model.radioMode)
        fill = kRadioMode;
    if (isDown())
        fill = fill.darker(120);
    // The 2 px rim is centred on the outline, so the inset keeps it inside the widget. At height
    // 42 the body is 39 high and the radius 19.5, which makes the ends half circles.
    const QRectF body = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal radius = body.height() / 2;
    painter.setBrush(fill);
    QPen rim(Qt::NoPen);
    if (_model.radioMode)
        rim = QPen(_model.connected ? kRimConnected : kRimDisconnected, 2);
    painter.setPen(rim);
    painter.drawRoundedRect(body, radius, radius);
    // Dark ink belongs to the amber fill alone; a model both queued and transmitting is red and
    // keeps white.
    const QColor ink = _model.queued && !_model.transmitting ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
    const int iconSize = 18;
    const QPixmap icon = iconPixmap(_model.iconName(), ink, iconSize, devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - iconSize) / 2.0, 3), icon);
    QFont font = this->font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(0, 3 + iconSize, width(), height() - iconSize - 5),
                     Qt::AlignHCenter | Qt::AlignTop, _model.caption());
}

} // namespace ostrel
