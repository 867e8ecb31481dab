/*
 * Turns a pointer press and a configurable hotkey into one pressed state and reports its changes
 * through a callback. An application-wide event filter reduces each key event to a HotkeyKeyEvent,
 * decideHotkeyKey() picks an action from it, and the filter applies that action to _keyDown.
 * pointer() sets _pointerDown, and _emit() merges both flags. Loss of focus or of the active
 * application ends a press that might otherwise miss its release. The hotkey is read from
 * QSettings at construction and replaced by save(); dispose() ends the press and detaches from the
 * application.
 */
#include "app/desktop/desktop_manual_ptt.h"

#include "app/live/live_snapshot.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStringList>
#include <QTextEdit>
#include <QThread>
#include <QVariant>
#include <QWindow>

#include <array>
#include <utility>

namespace ostrel {

namespace {

// The modifier flag that a key itself stands for; NoModifier marks an ordinary key.
Qt::KeyboardModifier modifierOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return Qt::MetaModifier;
    default:
        return Qt::NoModifier;
    }
}

// Preferences may come back as typed values or, from an INI file, as text.
bool readBool(const QSettings &settings, QLatin1StringView key) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Only the word "true" counts, in any case and with outer spaces ignored; the text "1" reads
    // as false.
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed().compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0;
    return false;
}

int readKey(const QSettings &settings, QLatin1StringView key) {
    const QVariant value = settings.value(key);
    // toInt() would turn a bool into 0 or 1, which is not a key choice, so it goes straight to the
    // default.
    if (value.typeId() == QMetaType::Bool)
        return Qt::Key_Space;
    bool ok = false;
    const int id = value.toInt(&ok);
    // A missing, non-numeric or unassignable entry also falls back to the space bar.
    return ok && PttHotkey::assignable(id) ? id : int(Qt::Key_Space);
}

} // namespace

// ---- PttHotkey

bool isKnownKey(int key) {
    // Filters out zero, negative codes and Key_unknown upwards before the key is looked up by
    // name.
    if (key <= 0 || key >= Qt::Key_unknown)
        return false;
    if (QMetaEnum::fromType<Qt::Key>().valueToKey(key))
        return true;
    // Keys of other scripts arrive as their character.
    return key <= 0x10FFFF && QChar::isPrint(char32_t(key));
}

bool PttHotkey::assignable(int key) {
    // Modifiers are stored as separate flags beside the key, so they cannot be the key itself;
    // Escape is refused too.
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return false;
    default:
        return isKnownKey(key);
    }
}

QString PttHotkey::keyLabel(int key) {
    if (key == Qt::Key_Space)
        return QCoreApplication::translate("PttHotkey", "Spacebar");
    const QString text = QKeySequence(QKeyCombination(Qt::Key(key))).toString(QKeySequence::NativeText);
    // A key without a native name is shown by its code in hexadecimal, so 255 would read "0xff".
    return text.isEmpty() ? QStringLiteral("0x%1").arg(key, 0, 16) : text;
}

QString PttHotkey::label() const {
    // The order is fixed: Ctrl and Shift with the space bar give "Ctrl + Shift + Spacebar".
    QStringList parts;
    if (ctrl)
        parts << QCoreApplication::translate("PttHotkey", "Ctrl");
    if (alt)
        parts << QCoreApplication::translate("PttHotkey", "Alt");
    if (shift)
        parts << QCoreApplication::translate("PttHotkey", "Shift");
    parts << keyLabel(key);
    return parts.join(QLatin1StringView(" + "));
}

bool PttHotkey::modifiersMatch(Qt::KeyboardModifiers modifiers) const {
    // An exact match, not a minimum: a Ctrl + Space hotkey does not match while Shift is held as
    // well. Meta cannot be part of a hotkey, so holding it rules out a match.
    return modifiers.testFlag(Qt::ControlModifier) == ctrl && modifiers.testFlag(Qt::AltModifier) == alt &&
           modifiers.testFlag(Qt::ShiftModifier) == shift && !modifiers.testFlag(Qt::MetaModifier);
}

// ---- key decisions

Qt::KeyboardModifiers modifiersAfterKeyEvent(int key, bool down, Qt::KeyboardModifiers reported) {
    const Qt::KeyboardModifier own = modifierOfKey(key);
    if (own == Qt::NoModifier)
        return reported;
    // The reported flags may or may not include the modifier key being pressed or released, so its
    // own bit is set here. Releasing Ctrl with Ctrl and Shift reported leaves Shift.
    return down ? (reported | own) : (reported & ~Qt::KeyboardModifiers(own));
}

HotkeyKeyEvent hotkeyKeyEvent(const QKeyEvent &event) {
    HotkeyKeyEvent result;
    result.key = event.key();
    // A shortcut override always announces a press.
    result.down = event.type() != QEvent::KeyRelease;
    result.autoRepeat = event.isAutoRepeat();
    // Spontaneous events come from the window system; the others were sent by the program and
    // cannot start a press.
    result.synthesized = !event.spontaneous();
    result.modifiers = modifiersAfterKeyEvent(result.key, result.down, event.modifiers());
    return result;
}

HotkeyAction decideHotkeyKey(const PttHotkey &hotkey, bool keyDown, const HotkeyKeyEvent &event,
                             bool listening) {
    const bool ourKey = event.key == hotkey.key;
    if (keyDown) {
        // Some platforms send an auto-repeat release before each repeated press.
        const bool keyUp = ourKey && !event.down && !event.autoRepeat;
        // While the hotkey is held, any event with other modifiers ends the press. With Ctrl +
        // Space held, releasing Ctrl first is enough.
        if (keyUp || !hotkey.modifiersMatch(event.modifiers))
            return HotkeyAction::End;
        // Repeats of the held key are kept from the focused widget, which would otherwise act on
        // them.
        if (ourKey)
            return HotkeyAction::Swallow;
    }
    // Repeats cannot start a press, so a key already held when the hotkey becomes available must
    // be released and pressed anew.
    if (!listening || event.synthesized || !event.down || event.autoRepeat)
        return HotkeyAction::Pass;
    if (!ourKey || !hotkey.modifiersMatch(event.modifiers))
        return HotkeyAction::Pass;
    return HotkeyAction::Start;
}

bool isTextEditor(const QWidget *focus) {
    // Focus can sit on an inner child, such as the line edit inside a spin box, so the parents are
    // checked too, up to and including the window. Read-only editors do not block, and a null
    // focus gives false.
    for (const QWidget *widget = focus; widget; widget = widget->parentWidget()) {
        if (const auto *line = qobject_cast<const QLineEdit *>(widget); line && !line->isReadOnly())
            return true;
        if (const auto *text = qobject_cast<const QTextEdit *>(widget); text && !text->isReadOnly())
            return true;
        if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget); plain && !plain->isReadOnly())
            return true;
        if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(widget); spin && !spin->isReadOnly())
            return true;
        if (const auto *combo = qobject_cast<const QComboBox *>(widget); combo && combo->isEditable())
            return true;
        // This one records key presses, so the hotkey must stay out of its way whatever its state.
        if (qobject_cast<const QKeySequenceEdit *>(widget))
            return true;
        if (widget->isWindow())
            break;
    }
    return false;
}

bool hotkeyFocusBlocked(const QWidget *focus, bool modalOpen, bool popupOpen, bool backHandlerOpen) {
    return modalOpen || popupOpen || backHandlerOpen || isTextEditor(focus);
}

bool manualPttMayTalk(const LiveSnapshot &snapshot, bool radioTimedOut) {
    // Every condition must hold; a time-out from either source is enough to refuse.
    return snapshot.status() == LiveStatus::connected && !snapshot.channelId().isEmpty() &&
           !snapshot.pttTimedOut() && !radioTimedOut && !snapshot.listenOnly();
}

// ---- DesktopManualPtt

DesktopManualPtt::DesktopManualPtt(QSettings &settings, ChangeCallback change, AllowedPredicate allowed,
                                   QObject *parent)
    : QObject(parent), _settings(settings), _change(std::move(change)), _allowed(std::move(allowed)) {
    // Loaded before the filter goes in, so the first key event is judged by the saved hotkey.
    _load();
    _application = QCoreApplication::instance();
    // Without an application there are no key events to filter; pointer() still works.
    if (!_application)
        return;
    // Qt requires an event filter to live in the thread of the object it watches.
    Q_ASSERT(_application->thread() == thread());
    _application->installEventFilter(this);
    if (auto *widgets = qobject_cast<QApplication *>(_application.data()))
        connect(widgets, &QApplication::focusChanged, this, &DesktopManualPtt::_handleFocusChanged);
    if (auto *gui = qobject_cast<QGuiApplication *>(_application.data())) {
        // A window can take the keyboard without any widget focus changing.
        connect(gui, &QGuiApplication::focusWindowChanged, this, &DesktopManualPtt::_handleFocusChanged);
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                &DesktopManualPtt::_handleApplicationState);
    }
}

DesktopManualPtt::~DesktopManualPtt() {
    // Only detaches; unlike dispose() it does not report a release through _change.
    _unregister();
}

QString DesktopManualPtt::nonModifierKeyText() {
    return tr("Choose a non-modifier key.");
}

QString DesktopManualPtt::saveFailedText() {
    return tr("Could not save the hotkey. Please try again.");
}

QString DesktopManualPtt::triggerSubtitle() const {
    return _enabled ? tr("Click and Hotkey: ") + _hotkey.label() : tr("Click (default)");
}

void DesktopManualPtt::_load() {
    _enabled = readBool(_settings, kEnabledKey);
    _hotkey.key = readKey(_settings, kKeyKey);
    _hotkey.ctrl = readBool(_settings, kCtrlKey);
    _hotkey.alt = readBool(_settings, kAltKey);
    _hotkey.shift = readBool(_settings, kShiftKey);
}

void DesktopManualPtt::pointer(bool down) {
    if (_disposed)
        return;
    _pointerDown = down;
    _emit();
}

void DesktopManualPtt::release() {
    // Both flags fall before _emit() runs, so the callback gets at most one release.
    _pointerDown = false;
    _keyDown = false;
    _emit();
}

void DesktopManualPtt::_emit() {
    // Either source keeps the press alive: with pointer and key both down, letting go of the key
    // changes nothing and the callback stays silent.
    const bool next = _pointerDown || _keyDown;
    if (next == _pressed)
        return;
    // Stored before the callback, so a nested call from it compares against the new state.
    _pressed = next;
    if (_change)
        _change(next);
}

void DesktopManualPtt::save(bool enabled, const PttHotkey &hotkey) {
    // Checked first, so a refused key leaves the current press and the settings as they were.
    if (!PttHotkey::assignable(hotkey.key))
        throw DesktopManualPttError(nonModifierKeyText());
    // A press held with the old hotkey must end now, since the release of the old key might not
    // match the new one.
    release();
    const std::array<std::pair<QLatin1StringView, QVariant>, 5> values{{
        {kKeyKey, hotkey.key},
        {kCtrlKey, hotkey.ctrl},
        {kAltKey, hotkey.alt},
        {kShiftKey, hotkey.shift},
        {kEnabledKey, enabled},
    }};
    std::array<QVariant, 5> previous;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Read before being overwritten, for the restore below.
        previous[i] = _settings.value(values[i].first);
        _settings.setValue(values[i].first, values[i].second);
    }
    // Writes to storage at once, so that status() reflects this save.
    _settings.sync();
    if (_settings.status() != QSettings::NoError) {
        // Put the earlier values back so a later sync does not write half a hotkey.
        for (std::size_t i = 0; i < values.size(); ++i) {
            // An invalid value means the entry did not exist, so it is removed instead of being
            // stored empty.
            if (previous[i].isValid())
                _settings.setValue(values[i].first, previous[i]);
            else
                _settings.remove(values[i].first);
        }
        throw DesktopManualPttError(saveFailedText());
    }
    // The callback run by release() may have disposed this object. The settings are written by
    // then, but the members stay as they are and no signal goes out.
    if (_disposed)
        return;
    _enabled = enabled;
    _hotkey = hotkey;
    Q_EMIT changed();
}

void DesktopManualPtt::dispose() {
    if (_disposed)
        return;
    // Set before release(), so a pointer() call made from the callback is ignored.
    _disposed = true;
    release();
    _unregister();
}

void DesktopManualPtt::_unregister() {
    // Null after the first run, which lets the destructor call this again after dispose().
    if (!_application)
        return;
    _application->removeEventFilter(this);
    disconnect(_application, nullptr, this, nullptr);
    _application = nullptr;
}

bool DesktopManualPtt::_focusBlocked(QObject *receiver) const {
    QWidget *focus = QApplication::focusWidget();
    if (!focus) {
        // A key can reach a window that is not the active one; its own focus counts then.
        if (auto *window = qobject_cast<QWindow *>(receiver))
            focus = qobject_cast<QWidget *>(window->focusObject());
        else
            focus = qobject_cast<QWidget *>(receiver);
    }
    // An unset predicate counts as no back handler being open.
    const bool backHandlerOpen = _backHandlerOpen && _backHandlerOpen();
    return hotkeyFocusBlocked(focus, QApplication::activeModalWidget() != nullptr,
                              QApplication::activePopupWidget() != nullptr, backHandlerOpen);
}

bool DesktopManualPtt::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    const bool shortcutOverride = type == QEvent::ShortcutOverride;
    if (_disposed || (type != QEvent::KeyPress && type != QEvent::KeyRelease && !shortcutOverride))
        return false;
    // Qt offers one key event to the window, the focused widget and its parents
    // in turn; only a handled event stops there, and passing changes nothing,
    // so seeing it again decides the same way.
    const HotkeyKeyEvent key = hotkeyKeyEvent(*static_cast<QKeyEvent *>(event));
    const bool listening =
        !_keyDown && _enabled && key.down && _allowed && _allowed() && !_focusBlocked(watched);
    const HotkeyAction action = decideHotkeyKey(_hotkey, _keyDown, key, listening);
    if (shortcutOverride) {
        // Claim the key ahead of the window's shortcuts; the press that follows decides.
        if (action == HotkeyAction::Pass)
            return false;
        // An accepted override makes Qt deliver the key as an ordinary press instead of firing a
        // shortcut. _keyDown stays unchanged until that press arrives.
        event->accept();
        return true;
    }
    switch (action) {
    case HotkeyAction::Pass:
        return false;
    case HotkeyAction::Swallow:
        return true;
    case HotkeyAction::Start:
        _keyDown = true;
        _emit();
        return true;
    case HotkeyAction::End:
        _keyDown = false;
        _emit();
        // The event that ends the press is consumed too, even when it belongs to another key or a
        // modifier.
        return true;
    }
    return false;
}

void DesktopManualPtt::_handleFocusChanged() {
    // Focus moving to a text editor, dialog or popup ends a hotkey press but leaves a pointer
    // press alone. With no receiver to fall back on, a missing focus widget does not block by
    // itself.
    if (_keyDown && _focusBlocked(nullptr)) {
        _keyDown = false;
        _emit();
    }
}

void DesktopManualPtt::_handleApplicationState(Qt::ApplicationState state) {
    // Once another application is active, the key or button release may go there, so both sources
    // are dropped.
    if (state != Qt::ApplicationActive)
        release();
}

} // namespace ostrel
