#pragma once

#include "app/desktop/desktop_manual_ptt.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace ostrel {

class DesktopBack;

// One key event seen while a key is being assigned.
enum class HotkeyCapture {
    Ignore, // not a key-down, or a key no hotkey may use: swallowed, nothing changes
    Assign, // the key (with the current Ctrl, Alt and Shift) becomes the hotkey
    Stop,   // Escape: the capture ends, the hotkey stays
};
HotkeyCapture captureKey(const HotkeyKeyEvent &event);
// The hotkey a captured key-down assigns.
PttHotkey capturedHotkey(const HotkeyKeyEvent &event);

// "Manual PTT": whether the keyboard may talk too, and which key. Edits a copy
// of the hotkey; "Save" stores it through DesktopManualPtt and closes.
class ManualPttPanel : public QWidget {
    Q_OBJECT
public:
    explicit ManualPttPanel(DesktopManualPtt &manualPtt, QWidget *parent = nullptr);
    ~ManualPttPanel() override;

    bool enabled() const { return _enabled; }
    const PttHotkey &hotkey() const { return _hotkey; }
    bool capturing() const { return _capturing; }
    bool saving() const { return _saving; }
    QString error() const { return _error; }

    // Back (button, Escape or the desktop back handler): ends a capture, else
    // closes unless a save runs. Always handled.
    bool back();
    // Back from the root's DesktopBack reaches this panel until it closes.
    void attachBack(DesktopBack *back);
    void detachBack();
    void setCapturing(bool capturing);
    void save();

    static QString captureHint();

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _render();
    // Whether a key event for `receiver` is meant for this panel's window.
    bool _inOwnWindow(QObject *receiver) const;

    QPointer<DesktopManualPtt> _manualPtt;
    QPointer<DesktopBack> _back;
    int _backId = 0;
    bool _enabled = false;
    PttHotkey _hotkey;
    bool _capturing = false;
    bool _saving = false;
    QString _error;
    QCheckBox *_hotkeyEnabled = nullptr;
    QLabel *_keyLabel = nullptr;
    QPushButton *_assign = nullptr;
    QLabel *_hint = nullptr;
    QLabel *_errorLine = nullptr;
    QPushButton *_save = nullptr;
};

// Opens the panel over `context`'s window; completes when it closes.
QCoro::Task<> showManualPttPanel(QWidget *context, DesktopManualPtt *manualPtt);

} // namespace ostrel
