#pragma once

#include <QLatin1StringView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <Qt>

#include <functional>
#include <stdexcept>

class QKeyEvent;
class QSettings;
class QWidget;

namespace ostrel {

class LiveSnapshot;

// The keyboard push-to-talk key: one non-modifier key and the exact
// Ctrl/Alt/Shift state it needs. Key ids are Qt::Key values (Space is 32).
struct PttHotkey {
    int key = Qt::Key_Space;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;

    // "Ctrl + Alt + Shift + F5"; Space reads "Spacebar".
    QString label() const;
    // True when the current modifiers are exactly ctrl/alt/shift and Meta is up.
    bool modifiersMatch(Qt::KeyboardModifiers modifiers) const;
    // False for Escape, the modifier keys themselves and ids no keyboard sends.
    static bool assignable(int key);
    // The label of one key alone.
    static QString keyLabel(int key);

    friend bool operator==(const PttHotkey &, const PttHotkey &) = default;
};

// True for a Qt key id that names a real key: a Qt::Key value or a printable character.
bool isKnownKey(int key);

// The modifier state once the event has happened. Platforms disagree on
// whether a modifier's own press or release is already in the reported
// state; this makes both read the same.
Qt::KeyboardModifiers modifiersAfterKeyEvent(int key, bool down, Qt::KeyboardModifiers reported);

// One key press or release as the hotkey sees it.
struct HotkeyKeyEvent {
    int key = 0;
    bool down = false;
    bool autoRepeat = false;
    // Made by the application rather than by the keyboard.
    bool synthesized = false;
    // As after the event (see modifiersAfterKeyEvent).
    Qt::KeyboardModifiers modifiers;
};

HotkeyKeyEvent hotkeyKeyEvent(const QKeyEvent &event);

enum class HotkeyAction {
    Pass,    // not ours; the focused control gets it
    Swallow, // ours, no change (auto-repeat of a held key)
    Start,   // the hold begins
    End,     // the hold ends
};

// What a key event does to the hotkey. `listening` is false while the hotkey
// is off, not allowed, or the focus is blocked; a running hold ends regardless.
HotkeyAction decideHotkeyKey(const PttHotkey &hotkey, bool keyDown, const HotkeyKeyEvent &event,
                             bool listening);

// True for a focus inside something that takes typed text: an editable line,
// text or spin box, or an editable combo box.
bool isTextEditor(const QWidget *focus);

// Where typed keys must not talk: inside a text editor, or with a modal
// dialog, a pop-up or a desktop modal (back handler) open. No focus is not blocked.
bool hotkeyFocusBlocked(const QWidget *focus, bool modalOpen, bool popupOpen, bool backHandlerOpen);

// The live state's part of the home screen's hotkey permission: connected, in
// a channel, no transmit time-out (the gateway's or the radio's) and not
// listen-only. A hotkey that may not talk lets its key through to the focused control.
bool manualPttMayTalk(const LiveSnapshot &snapshot, bool radioTimedOut = false);

// A refused hotkey setting; the message is a sentence for the panel.
class DesktopManualPttError : public std::runtime_error {
public:
    explicit DesktopManualPttError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// Merges the on-screen PTT button and the keyboard hotkey into one
// pressed/released signal. The hotkey is an application-wide key filter, so it
// works only while one of our windows has the keyboard focus, and it sees keys
// before the focused control does.
class DesktopManualPtt : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kKeyKey{"ostrel.desktop.manualPtt.key"};
    static constexpr QLatin1StringView kCtrlKey{"ostrel.desktop.manualPtt.ctrl"};
    static constexpr QLatin1StringView kAltKey{"ostrel.desktop.manualPtt.alt"};
    static constexpr QLatin1StringView kShiftKey{"ostrel.desktop.manualPtt.shift"};
    static constexpr QLatin1StringView kEnabledKey{"ostrel.desktop.manualPtt.enabled"};

    using ChangeCallback = std::function<void(bool pressed)>;
    using AllowedPredicate = std::function<bool()>;

    // Loads the settings from `settings` (device-wide preferences, not owned,
    // must outlive this) and installs the key filter on the running application.
    // `change` receives every new pressed value; `allowed` gates the hotkey.
    DesktopManualPtt(QSettings &settings, ChangeCallback change, AllowedPredicate allowed,
                     QObject *parent = nullptr);
    ~DesktopManualPtt() override;

    bool enabled() const { return _enabled; }
    const PttHotkey &hotkey() const { return _hotkey; }
    bool pointerDown() const { return _pointerDown; }
    bool keyDown() const { return _keyDown; }
    bool pressed() const { return _pressed; }
    bool disposed() const { return _disposed; }

    // The receive trigger chooser's subtitle for "manual".
    QString triggerSubtitle() const;

    // Optional: reports whether a desktop modal with a back handler is open.
    void setBackHandlerProbe(std::function<bool()> probe) { _backHandlerOpen = std::move(probe); }

    // From the on-screen PTT button.
    void pointer(bool down);
    // Lets go of both inputs.
    void release();
    // Writes the five preferences and adopts them. Throws DesktopManualPttError
    // with the sentence to show when the key is a modifier or the write fails.
    void save(bool enabled, const PttHotkey &hotkey);
    // Releases and removes the key filter and listeners; nothing is called afterwards.
    void dispose();

    static QString nonModifierKeyText();
    static QString saveFailedText();

Q_SIGNALS:
    // The enabled flag or the hotkey changed.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _load();
    void _emit();
    bool _focusBlocked(QObject *receiver) const;
    void _handleFocusChanged();
    void _handleApplicationState(Qt::ApplicationState state);
    void _unregister();

    QSettings &_settings;
    ChangeCallback _change;
    AllowedPredicate _allowed;
    std::function<bool()> _backHandlerOpen;
    QPointer<QObject> _application;
    bool _enabled = false;
    PttHotkey _hotkey;
    bool _pointerDown = false;
    bool _keyDown = false;
    bool _pressed = false;
    bool _disposed = false;
};

} // namespace ostrel
