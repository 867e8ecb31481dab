/*
 * Keeps the full text apart from the shortened one on display. A new text, a resize or a font
 * change each cut the full text afresh, so it reappears once there is room.
 */
#include "app/screens/elided_label.h"

#include <QEvent>
#include <QResizeEvent>

namespace ostrel {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text) {
    _full = text;
    setAccessibleName(text);
    updateGeometry();
    _elide();
}

// Measures the full text, not the shown one; otherwise a label once cut would ask for the short
// width and not grow back.
QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(_full) + margins.left() + margins.right() + 2,
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for one wide letter and the ellipsis lets a layout squeeze the label.
    return {fontMetrics().horizontalAdvance(QStringLiteral("W…")), sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        _elide();
    }
}

void ElidedLabel::_elide() {
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, contentsRect().width());
    QLabel::setText(shown);
    setToolTip(shown == _full ? QString() : _full);
}

} // namespace ostrel
