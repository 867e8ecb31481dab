/*
 * Lets the user choose whether a key may work push-to-talk, and which key, in a modal sheet. The
 * panel edits copies of the enabled flag and the hotkey, and a change to these or to the capture
 * and saving flags ends in _render(), which sets the controls from those fields. An
 * application-wide event filter passes key presses to captureKey() while a key is being assigned,
 * and otherwise turns Escape into Back. Only save() writes to DesktopManualPtt; closing is asked
 * for by signal and done by the sheet showManualPttPanel() opens.
 */
#include "app/screens/manual_ptt_panel.h"

#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace ostrel {

HotkeyCapture captureKey(const HotkeyKeyEvent &event) {
    if (!event.down)
        return HotkeyCapture::Ignore;
    // Tested ahead of auto-repeat and modifiers, so Escape ends a capture even when it is held
    // down or combined with Ctrl.
    if (event.key == Qt::Key_Escape)
        return HotkeyCapture::Stop;
    // Auto-repeat is dropped so that a key already held when the capture starts does not assign
    // itself. Meta combinations are refused because capturedHotkey() copies only Ctrl, Alt and
    // Shift, so Meta would be lost without notice.
    if (event.autoRepeat || (event.modifiers & Qt::MetaModifier) || !PttHotkey::assignable(event.key))
        return HotkeyCapture::Ignore;
    return HotkeyCapture::Assign;
}

// Expects an event for which captureKey() returned Assign; it checks nothing itself. Ctrl+Shift+K
// gives key K with ctrl and shift true and alt false.
PttHotkey capturedHotkey(const HotkeyKeyEvent &event) {
    PttHotkey hotkey;
    hotkey.key = event.key;
    hotkey.ctrl = event.modifiers.testFlag(Qt::ControlModifier);
    hotkey.alt = event.modifiers.testFlag(Qt::AltModifier);
    hotkey.shift = event.modifiers.testFlag(Qt::ShiftModifier);
    return hotkey;
}

namespace {

QLabel *secondLine(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    // A palette role rather than a fixed colour, so the dimmed text follows a palette change.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

ManualPttPanel::ManualPttPanel(DesktopManualPtt &manualPtt, QWidget *parent)
    : QWidget(parent), _manualPtt(&manualPtt), _enabled(manualPtt.enabled()), _hotkey(manualPtt.hotkey()) {
    setObjectName(QStringLiteral("manualPttPanel"));
    // Nothing may stay keyed while the keys are being changed.
    manualPtt.release();

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *backButton = new DesktopModalBackButton(this);
    // The panel decides what Back does: it ends a capture first.
    disconnect(backButton, &QPushButton::clicked, backButton, nullptr);
    connect(backButton, &QPushButton::clicked, this, &ManualPttPanel::back);
    backButton->setToolTip(tr("Back"));
    header->addWidget(backButton);
    auto *title = plainLabel(tr("Manual PTT"), this);
    title->setObjectName(QStringLiteral("manualPttTitle"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto *click = plainLabel(tr("Click (default)"), this);
    click->setFont(desktopFont(TextRole::TitleSmall, this));
    layout->addWidget(click);
    layout->addWidget(secondLine(
        tr("Press and hold the PTT button to talk. Release it to stop. Clicking remains available with "
           "hotkeys enabled."),
        this));

    _hotkeyEnabled = new QCheckBox(tr("Click and Hotkey"), this);
    _hotkeyEnabled->setObjectName(QStringLiteral("manualPttHotkeyEnabled"));
    layout->addWidget(_hotkeyEnabled);
    layout->addWidget(secondLine(
        tr("Also allow an assigned key while Ostrel is focused. Hotkeys are ignored while typing."), this));
    // Toggling also drops a running capture, because setCapturing() allows one only while the
    // hotkey is enabled.
    connect(_hotkeyEnabled, &QCheckBox::toggled, this, [this](bool on) {
        _enabled = on;
        _capturing = false;
        _render();
    });

    auto *keyRow = new QHBoxLayout;
    auto *assigned = plainLabel(tr("Assigned key"), this);
    keyRow->addWidget(assigned, 1);
    _keyLabel = plainLabel(this);
    _keyLabel->setObjectName(QStringLiteral("manualPttKeyLabel"));
    _keyLabel->setFont(desktopFont(TextRole::Label, this));
    keyRow->addWidget(_keyLabel);
    layout->addLayout(keyRow);
    _assign = new QPushButton(this);
    _assign->setObjectName(QStringLiteral("manualPttAssign"));
    connect(_assign, &QPushButton::clicked, this, [this] { setCapturing(!_capturing); });
    layout->addWidget(_assign, 0, Qt::AlignLeft);
    _hint = secondLine(captureHint(), this);
    _hint->setObjectName(QStringLiteral("manualPttCaptureHint"));
    // The sheet is sized once; the hint comes and goes inside that room.
    QSizePolicy keepRoom = _hint->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    _hint->setSizePolicy(keepRoom);
    layout->addWidget(_hint);
    _errorLine = plainLabel(this);
    _errorLine->setObjectName(QStringLiteral("manualPttError"));
    _errorLine->setWordWrap(true);
    QPalette errorPalette = _errorLine->palette();
    errorPalette.setColor(QPalette::WindowText, DesktopColors::of(palette()).error);
    _errorLine->setPalette(errorPalette);
    layout->addWidget(_errorLine);
    layout->addStretch(1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _save = new QPushButton(this);
    _save->setObjectName(QStringLiteral("manualPttSave"));
    connect(_save, &QPushButton::clicked, this, &ManualPttPanel::save);
    actions->addWidget(_save);
    layout->addLayout(actions);
    setFocusProxy(_hotkeyEnabled);

    // Ahead of the hotkey's own filter and of the focused control.
    qApp->installEventFilter(this);
    // The key label and the two push buttons below it were created without text; this first pass
    // fills them in.
    _render();
}

// Qt drops the event filter of a destroyed object by itself, so only the Back handler has to be
// withdrawn here.
ManualPttPanel::~ManualPttPanel() {
    detachBack();
}

// An earlier registration is withdrawn first, so _backId belongs to the current _back. Passing
// null just detaches.
void ManualPttPanel::attachBack(DesktopBack *back) {
    detachBack();
    if (!back)
        return;
    _back = back;
    // The handler is kept by DesktopBack and could be called after the panel is gone; the guarded
    // pointer makes it answer false then.
    QPointer<ManualPttPanel> self(this);
    _backId = back->add([self] { return self && self->back(); });
}

// Runs both when the sheet finishes and from the destructor. Clearing _back makes the second call
// do nothing, and a DesktopBack destroyed earlier reads as null here.
void ManualPttPanel::detachBack() {
    if (_back)
        _back->remove(_backId);
    _back = nullptr;
}

QString ManualPttPanel::captureHint() {
    return tr("Press a key or a combination with Ctrl, Alt, or Shift. Escape cancels.");
}

bool ManualPttPanel::back() {
    if (_capturing) {
        setCapturing(false);
        return true;
    }
    // During a save the request is swallowed: nothing closes, yet Back still counts as handled, so
    // no other handler acts on it.
    if (!_saving)
        Q_EMIT closeRequested();
    return true;
}

// Starting is refused while the hotkey is disabled or a save runs; stopping is accepted at any
// time.
void ManualPttPanel::setCapturing(bool capturing) {
    if (capturing && (!_enabled || _saving))
        return;
    _capturing = capturing;
    _render();
}

// Stores the edited copies. A DesktopManualPttError leaves the panel open with its message shown
// and the edits intact, so the user can try again; the close request goes out only when _error
// stayed empty.
void ManualPttPanel::save() {
    if (_saving || _capturing || !_manualPtt)
        return;
    _saving = true;
    _error.clear();
    _render();
    try {
        _manualPtt->save(_enabled, _hotkey);
    } catch (const DesktopManualPttError &error) {
        _error = error.message();
    }
    _saving = false;
    _render();
    if (_error.isEmpty())
        Q_EMIT closeRequested();
}

bool ManualPttPanel::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    // The sheet is modal to its own window only: keys typed into our other
    // windows (pop-outs) are theirs.
    if (!_inOwnWindow(watched))
        return QWidget::eventFilter(watched, event);
    // The cast holds because the type check above lets through only presses, releases and shortcut
    // overrides, which Qt delivers as QKeyEvent.
    const HotkeyKeyEvent key = hotkeyKeyEvent(*static_cast<QKeyEvent *>(event));
    if (!_capturing) {
        // Escape belongs to Back here: the sheet alone would close even while saving.
        if (type == QEvent::KeyPress && key.key == Qt::Key_Escape && isVisible() &&
            window()->isActiveWindow()) {
            back();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // While capturing every key is ours; the press that follows an override decides.
    event->accept();
    // Qt sends a ShortcutOverride before the press to ask whether the key is wanted as ordinary
    // input. Accepting it keeps a shortcut from taking the key being assigned.
    if (type != QEvent::KeyPress)
        return true;
    switch (captureKey(key)) {
    case HotkeyCapture::Ignore:
        break;
    case HotkeyCapture::Stop:
        setCapturing(false);
        break;
    case HotkeyCapture::Assign:
        // Set before setCapturing(), whose _render() then shows the new key.
        _hotkey = capturedHotkey(key);
        setCapturing(false);
        break;
    }
    return true;
}

bool ManualPttPanel::_inOwnWindow(QObject *receiver) const {
    const QWidget *own = window();
    // The filter stays installed for the panel's whole life, so a hidden panel has to turn keys
    // away itself.
    if (!isVisible())
        return false;
    if (const auto *widget = qobject_cast<const QWidget *>(receiver))
        return widget->window() == own;
    // Key events reach the native window before its widgets.
    return receiver && receiver == own->windowHandle();
}

void ManualPttPanel::_render() {
    {
        // Without the blocker, setChecked() could emit toggled, whose handler ends a capture and
        // calls _render() again.
        const QSignalBlocker blocker(_hotkeyEnabled);
        _hotkeyEnabled->setChecked(_enabled);
    }
    _keyLabel->setText(_hotkey.label());
    _keyLabel->setAccessibleName(tr("Assigned key: %1").arg(_hotkey.label()));
    _assign->setText(_capturing ? tr("Cancel assignment") : tr("Assign key"));
    _assign->setEnabled(_enabled && !_saving);
    _hint->setVisible(_capturing);
    _errorLine->setText(_error);
    _errorLine->setVisible(!_error.isEmpty());
    _save->setText(_saving ? tr("Saving...") : tr("Save"));
    _save->setEnabled(!_saving && !_capturing);
}

QCoro::Task<> showManualPttPanel(QWidget *context, DesktopManualPtt *manualPtt) {
    if (!manualPtt)
        co_return;
    DesktopBottomSheetOptions options;
    options.showBackButton = false;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    options.constraints = QSize(560, 520);
    QPointer<ManualPttPanel> panel;
    DesktopBottomSheet *sheet = showDesktopModalBottomSheet(
        [manualPtt, &panel](DesktopBottomSheet *sheet) -> QWidget * {
            // The close request may come when the sheet is already destroyed, so it goes through a
            // guarded pointer.
            QPointer<DesktopBottomSheet> guard(sheet);
            auto *content = new ManualPttPanel(*manualPtt);
            panel = content;
            QObject::connect(content, &ManualPttPanel::closeRequested, content, [guard] {
                if (guard)
                    guard->accept();
            });
            return content;
        },
        context, options);
    if (!sheet)
        co_return;
    // Registered after the sheet's own handler, so Back reaches the panel first.
    if (panel) {
        panel->attachBack(DesktopBack::of(sheet));
        // Back stops reaching the panel as soon as the sheet finishes, without waiting for the
        // panel's destruction.
        QObject::connect(sheet, &QDialog::finished, panel, &ManualPttPanel::detachBack);
    }
    QCoro::Task<> closing = desktopSheetClosed(sheet);
    co_await closing;
}

} // namespace ostrel
