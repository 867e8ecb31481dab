/*
 * Shows a short text near the bottom of a window and removes it when a timer runs out or on a
 * click. show() first retires the notice that current() finds, then places, shows and times the
 * new one, which follows its window's resizes through an event filter.
 */
#include "app/screens/desktop_notice.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace ostrel {

DesktopNotice::DesktopNotice(const QString &text, QWidget *window)
    : QLabel(text, window), _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("desktopNotice"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMargin(12);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, palette().color(QPalette::ToolTipText));
    setPalette(p);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &QObject::deleteLater);
    window->installEventFilter(this);
}

DesktopNotice *DesktopNotice::show(QWidget *context, const QString &text, int durationMs) {
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    if (DesktopNotice *older = current(window)) {
        // deleteLater leaves the old notice in the window for now; hiding it makes current() skip
        // it at once.
        older->hide();
        older->deleteLater();
    }
    auto *notice = new DesktopNotice(text, window);
    notice->_place();
    notice->QLabel::show();
    notice->raise();
    notice->_timer->start(durationMs);
    return notice;
}

DesktopNotice *DesktopNotice::current(const QWidget *context) {
    if (!context)
        return nullptr;
    const auto notices =
        context->window()->findChildren<DesktopNotice *>(QString(), Qt::FindDirectChildrenOnly);
    // Newer children come last, so the search runs backwards.
    for (auto it = notices.crbegin(); it != notices.crend(); ++it) {
        if ((*it)->isVisibleTo(context->window()))
            return *it;
    }
    return nullptr;
}

bool DesktopNotice::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        _place();
    return QLabel::eventFilter(watched, event);
}

void DesktopNotice::paintEvent(QPaintEvent *event) {
    {
        // This painter has to end before QLabel::paintEvent opens its own on the same widget,
        // hence the inner scope.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::ToolTipBase));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QLabel::paintEvent(event);
}

void DesktopNotice::mousePressEvent(QMouseEvent *) {
    deleteLater();
}

void DesktopNotice::_place() {
    const QWidget *window = parentWidget();
    // In an 800 x 600 window, a text 40 high gives width 560, x = 120 and y = 600 - 40 - 72 = 488.
    const int width = qMin(window->width() - 24, 560);
    const int height = heightForWidth(width);
    setGeometry((window->width() - width) / 2, window->height() - height - 72, width, height);
}

} // namespace ostrel
