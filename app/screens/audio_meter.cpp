/*
 * Paints a level as a row of lit and unlit segments. setLevel() stores the cleaned level and
 * requests a repaint only if the picture would change; paintEvent() derives the lit count from the
 * stored level with the same function.
 */
#include "app/screens/audio_meter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ostrel {

AudioActivityMeter::AudioActivityMeter(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("audioActivityMeter"));
    setFixedHeight(14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int AudioActivityMeter::litSegments(double level) {
    // Written as a negation so that NaN also returns 0. Otherwise 0.01 gives ceil(0.12) = 1
    // segment, and 0.5 gives 6.
    if (!(level > 0))
        return 0;
    return std::clamp(int(std::ceil(std::min(level, 1.0) * kSegments)), 0, kSegments);
}

void AudioActivityMeter::setLevel(double level, const QColor &color) {
    // Infinity and NaN become silence, not full scale.
    const double clamped = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    const bool redraw = litSegments(clamped) != litSegments(_level) || color != _color;
    _level = clamped;
    _color = color;
    // The level moves with every metered frame; the segments far less often.
    if (redraw)
        update();
}

void AudioActivityMeter::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double gap = 3;
    // Eleven gaps separate twelve segments: at width 240 each is (240 - 33) / 12 = 17.25 wide.
    const double segment = (width() - gap * (kSegments - 1)) / kSegments;
    const int lit = litSegments(_level);
    const QColor off = palette().color(QPalette::Mid);
    for (int i = 0; i < kSegments; ++i) {
        const QRectF box(i * (segment + gap), 2, segment, height() - 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(i < lit ? _color : off);
        painter.drawRoundedRect(box, 3, 3);
    }
}

} // namespace ostrel
