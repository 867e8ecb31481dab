#pragma once

#include <QLabel>
#include <QString>

class QTimer;

namespace ostrel {

// A short notice along the bottom of a window that goes away by itself. A newer
// notice in the same window replaces the older one.
class DesktopNotice : public QLabel {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 4000;

    // Shows `text` over `context`'s window for `durationMs`.
    static DesktopNotice *show(QWidget *context, const QString &text, int durationMs = defaultDurationMs);
    // The notice showing in `context`'s window, or null.
    static DesktopNotice *current(const QWidget *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    DesktopNotice(const QString &text, QWidget *window);
    void _place();

    QTimer *_timer;
};

} // namespace ostrel
