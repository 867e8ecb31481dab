#pragma once

#include <QColor>
#include <QWidget>

namespace ostrel {

// Twelve-segment level meter for the transmit or receive level (0..1).
class AudioActivityMeter : public QWidget {
public:
    static constexpr int kSegments = 12;

    explicit AudioActivityMeter(QWidget *parent = nullptr);

    // `level` is clamped to 0..1; `color` lights the segments.
    void setLevel(double level, const QColor &color);
    double level() const { return _level; }
    // Segments lit for a level: rounded up so any sound lights one.
    static int litSegments(double level);

    QSize sizeHint() const override { return {240, 14}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _level = 0;
    QColor _color;
};

} // namespace ostrel
