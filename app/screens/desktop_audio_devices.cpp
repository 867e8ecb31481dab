/*
 * Shows the audio input and output choices in the settings, while the device lists, the current
 * values and the messages live in DesktopAudioDevicesState. The first show, the refresh button and
 * a pick in a box each start a detached task on that state. Whenever the state emits changed,
 * _render redraws every control from it, so the widgets hold no choice of their own.
 */
#include "app/screens/desktop_audio_devices.h"

#include "app/core/unhandled_error.h"
#include "app/radio/identification_controller.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/voice/desktop_audio_devices.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// In pixels. Longer names are cut with an ellipsis in the list and stay readable in the tooltip.
constexpr int kMaxDeviceNameWidth = 360;

} // namespace

DesktopAudioDevices::DesktopAudioDevices(DesktopAudio *audio, IdentificationController *identification,
                                         QWidget *parent)
    : QWidget(parent), _state(new DesktopAudioDevicesState(audio, this)), _identification(identification),
      _input(new QComboBox(this)), _output(new QComboBox(this)),
      _refresh(new QPushButton(DesktopAudioDevicesState::refreshLabel(), this)), _notice(plainLabel(this)),
      _error(plainLabel(this)) {
    setObjectName(QStringLiteral("desktopAudioDevices"));
    const auto titled = [this](const QString &title, QComboBox *box, const QString &name) {
        auto *label = plainLabel(title, this);
        label->setBuddy(box);
        box->setObjectName(name);
        box->setAccessibleName(title);
        // Sizes the box by the 16 characters set below and not by its longest entry, so a long
        // device name cannot widen the settings.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
        return label;
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(
        titled(DesktopAudioDevicesState::inputTitle(), _input, QStringLiteral("audioInputDevice")));
    layout->addWidget(_input);
    layout->addSpacing(4);
    layout->addWidget(
        titled(DesktopAudioDevicesState::outputTitle(), _output, QStringLiteral("audioOutputDevice")));
    layout->addWidget(_output);
    _refresh->setObjectName(QStringLiteral("refreshAudioDevices"));
    layout->addWidget(_refresh, 0, Qt::AlignLeft);
    _notice->setObjectName(QStringLiteral("audioDevicesNotice"));
    _notice->setWordWrap(true);
    _notice->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(_notice);
    _error->setObjectName(QStringLiteral("audioDevicesError"));
    _error->setWordWrap(true);
    colourAsError(_error);
    layout->addWidget(_error);

    connect(_state, &DesktopAudioDevicesState::changed, this, &DesktopAudioDevices::_render);
    connect(_refresh, &QPushButton::clicked, this,
            [this] { runDetached(_state->load(), "Refreshing the audio devices"); });
    // activated is emitted only for a pick by the user, so refilling the boxes in _render does not
    // come back as a choice.
    connect(_input, &QComboBox::activated, this, [this] { _chosen(_input, true); });
    connect(_output, &QComboBox::activated, this, [this] { _chosen(_output, false); });
    if (_identification) {
        const auto follow = [this] {
            if (_identification)
                _state->setIdentificationPlaying(_identification->isPlaying());
        };
        connect(_identification, &IdentificationController::changed, this, follow);
        // Called once by hand, because audio that was already playing before the connection was
        // made would otherwise leave the boxes unlocked until the next change.
        follow();
    }
    _render();
}

void DesktopAudioDevices::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (_loaded)
        return;
    // Set before the task starts, so hiding and showing the widget during a slow load does not
    // start a second one. Later lists come from the refresh button.
    _loaded = true;
    runDetached(_state->load(), "Listing the audio devices");
}

void DesktopAudioDevices::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The error colour is applied again so that the label can follow a switch of theme.
    if (event->type() == QEvent::PaletteChange)
        colourAsError(_error);
}

void DesktopAudioDevices::_fill(QComboBox *box, bool input) {
    const QList<AudioDeviceEntry> entries = input ? _state->inputEntries() : _state->outputEntries();
    const int current = input ? _state->inputValue() : _state->outputValue();
    // Clearing and refilling the box moves its current index, and the blocker keeps those steps
    // from being signalled as changes.
    const QSignalBlocker quiet(box);
    box->clear();
    const QFontMetrics metrics(box->font());
    for (const AudioDeviceEntry &entry : entries) {
        box->addItem(metrics.elidedText(entry.label, Qt::ElideRight, kMaxDeviceNameWidth), entry.id);
        box->setItemData(box->count() - 1, entry.label, Qt::ToolTipRole);
    }
    // findData gives -1 when the current device is not in the list, and the first entry is shown
    // instead. Only the display moves; the state keeps its value.
    box->setCurrentIndex(qMax(0, box->findData(current)));
    box->setEnabled(_state->selectorsEnabled());
}

void DesktopAudioDevices::_render() {
    _fill(_input, true);
    _fill(_output, false);
    _refresh->setEnabled(_state->refreshEnabled());
    _notice->setText(_state->notice());
    _notice->setVisible(!_state->notice().isEmpty());
    _error->setText(_state->errorText());
    _error->setVisible(!_state->errorText().isEmpty());
}

void DesktopAudioDevices::_chosen(QComboBox *box, bool input) {
    const int id = box->currentData().toInt();
    // Picking the entry already in use starts nothing. When the box fell back to the first entry,
    // the ids differ, so picking that entry still goes through.
    if (id == (input ? _state->inputValue() : _state->outputValue()))
        return;
    runDetached(input ? _state->chooseInput(id) : _state->chooseOutput(id), "Choosing an audio device");
}

} // namespace ostrel
