#pragma once

#include "app/screens/dashboard_presentation.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace ostrel {

// The press-and-hold push-to-talk button. One pointer or the keyboard (Space
// or Enter while it has the focus) holds it at a time; leaving the rounded
// shape releases, coming back presses again. Only the user ends a hold: the
// button turning off (a time-out, a lost channel) keeps it, so the release
// that clears the time-out is the user's own.
class PttButton : public QWidget {
public:
    static constexpr int kHeight = 42;
    static constexpr int kRadius = 14;
    // How long a key-up waits for the key-down that would make it a repeat.
    static constexpr int kRepeatWindowMs = 60;

    explicit PttButton(QWidget *parent = nullptr);

    void setModel(const dashboard::PttButtonModel &model);
    const dashboard::PttButtonModel &model() const { return _model; }
    bool held() const { return _hold != Hold::None; }
    bool heldByKeyboard() const { return _hold == Hold::Keyboard; }
    bool reportedPressed() const { return _reported; }

    // Space, Enter and Return hold the button.
    static bool isHoldKey(int key);

    // Receives every change of the pressed state, once per change.
    std::function<void(bool pressed)> onPointer;
    // A tap (or Space/Enter) while the button is disabled.
    std::function<void()> onDisabledTap;

    QSize sizeHint() const override { return {240, kHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    enum class Hold { None, Pointer, Keyboard };

    bool _inside(const QPointF &point) const;
    void _report(bool pressed);
    void _letGo();

    dashboard::PttButtonModel _model;
    Hold _hold = Hold::None;
    int _holdKey = 0;
    bool _reported = false;
    // X11 does not always mark a held key's repeats: a key-up followed at
    // once by a key-down of the same time is a repeat, not a release.
    QTimer _keyUp;
};

} // namespace ostrel
