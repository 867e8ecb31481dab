/*
 * Declares a spinning ring widget whose timer follows its show and hide events.
 */
#pragma once

#include <QWidget>

class QTimer;

namespace ostrel {

// An indeterminate progress ring.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int size = 36, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {_size, _size}; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    // Degrees, kept within 0..359.
    int _angle = 0;
    // Invalid until setColor is called; painting then uses the palette's highlight colour.
    QColor _color;
    QTimer *_timer;
};

} // namespace ostrel
