#pragma once

#include "app/screens/dashboard_presentation.h"

#include <QWidget>

#include <functional>

namespace ostrel {

// The press-and-hold push-to-talk button. One pointer holds it at a time;
// leaving the rounded shape releases, coming back presses again.
class PttButton : public QWidget {
public:
    static constexpr int kHeight = 42;
    static constexpr int kRadius = 14;

    explicit PttButton(QWidget *parent = nullptr);

    void setModel(const dashboard::PttButtonModel &model);
    const dashboard::PttButtonModel &model() const { return _model; }
    bool held() const { return _held; }
    bool reportedPressed() const { return _reported; }

    // Receives every change of the pressed state, once per change.
    std::function<void(bool pressed)> onPointer;
    // A tap while the button is disabled.
    std::function<void()> onDisabledTap;

    QSize sizeHint() const override { return {240, kHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _inside(const QPointF &point) const;
    void _report(bool pressed);
    void _letGo();

    dashboard::PttButtonModel _model;
    bool _held = false;
    bool _reported = false;
};

} // namespace ostrel
