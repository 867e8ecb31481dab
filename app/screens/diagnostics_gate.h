#pragma once

#include "app/screens/tap_frame.h"

class QLabel;

namespace ostrel {

// The settings page's "Diagnostics" card: five taps in a row reveal its line,
// the next tap hides it again and starts the count anew.
class DiagnosticsGate : public TapFrame {
    Q_OBJECT
public:
    static constexpr int kTaps = 5;

    explicit DiagnosticsGate(QWidget *parent = nullptr);

    static QString unavailableText();

    void tap();
    bool isRevealed() const { return _revealed; }
    int taps() const { return _taps; }
    QLabel *line() const { return _line; }

private:
    int _taps = 0;
    bool _revealed = false;
    QLabel *_line;
};

} // namespace ostrel
