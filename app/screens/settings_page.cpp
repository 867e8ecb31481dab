/*
 * Builds the settings page as one scrolling column of cards and keeps its controls in step with
 * SettingsPageState. Controls pass the user's changes to the state, and its changed signal brings
 * the values back through _renderState. What depends on the surroundings, such as the active
 * station, the radio gateway and the audio status, is refreshed by render, which callers can run
 * again at any time after construction. The environment supplies the gateway, the audio and the
 * callbacks; several of these may be absent, and the entry or text that needs them is then left
 * out. Loading starts with the first show.
 */
#include "app/screens/settings_page.h"

#include "app/core/callsign.h"
#include "app/core/unhandled_error.h"
#include "app/screens/busy_indicator.h"
#include "app/screens/desktop_audio_devices.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/diagnostics_gate.h"
#include "app/screens/notification_output_row.h"
#include "app/screens/plain_label.h"
#include "app/screens/radio_gateway_entry.h"
#include "app/screens/settings_gateway.h"
#include "app/screens/settings_page_state.h"
#include "app/screens/settings_slider.h"
#include "app/voice/desktop_audio.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kMaxWidth = 720;

// A card of the page with its heading and the line below it; the caller fills the layout.
QFrame *sectionCard(const QString &name, const QString &title, const QString &subtitle, QVBoxLayout **body,
                    QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(8);
    auto *heading = plainLabel(title, card);
    heading->setFont(desktopFont(TextRole::TitleMedium, card));
    auto *below = plainLabel(subtitle, card);
    below->setForegroundRole(QPalette::PlaceholderText);
    below->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(below);
    layout->addSpacing(2);
    *body = layout;
    return card;
}

} // namespace

QString SettingsPage::title() {
    return tr("Settings");
}

QString SettingsPage::voiceQualityNote() {
    return tr(
        "Sets outgoing quality and incoming bitrate limit. Changes apply to the next transmission in each "
        "direction. Opus only.");
}

// The state is built from _environment and not from the parameter, which has been moved from.
// Members are initialised in the order of their declaration, so _environment has to be declared
// before _state.
SettingsPage::SettingsPage(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)),
      _state(new SettingsPageState(
          {_environment.gateway, _environment.accountStorage, _environment.preferences}, this)) {
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from control to control; the area scrolls to each one itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(content);
    column->setMaximumWidth(kMaxWidth);
    // The column takes nearly all the width until it reaches its maximum, and the two stretches
    // then share the rest and centre it. With 1000 inside the margins, the column gets 720 and
    // each side 140.
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);
    _column = new QVBoxLayout(column);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(12);

    auto *heading = plainLabel(title(), column);
    heading->setObjectName(QStringLiteral("settingsTitle"));
    heading->setFont(desktopFont(TextRole::TitleLarge, column));
    _column->addWidget(heading);
    // The card builders take their parent from _column, so the column must exist before they are
    // called.
    _column->addWidget(_audioCard());
    _column->addWidget(_notificationsCard());

    // An entry is made only when the environment has the callback for it; render therefore tests
    // the entry's pointer before using it.
    if (_environment.showIdentification) {
        auto *entry = new TapFrame(column);
        entry->setObjectName(QStringLiteral("identificationEntry"));
        fillEntryCard(entry, tr("Identification"), tr("CW or voice ID · local speaker or radio gateway"),
                      QColor(), QStringLiteral("chevron_right"));
        // The handler holds its own copy of the callback and does not reach back into the page.
        entry->setActions([open = _environment.showIdentification] { open(); });
        _identificationEntry = entry;
        _column->addWidget(entry);
    }
    if (_environment.toggleRadioGateway) {
        _radioEntry = new RadioGatewayEntry(_environment.toggleRadioGateway, column);
        _column->addWidget(_radioEntry);
    }
    if (_environment.desktopSettingsPanel) {
        // The factory may give null, in which case the page has no such panel. Otherwise the
        // column becomes its parent and deletes it along with the page.
        if (QWidget *panel = _environment.desktopSettingsPanel()) {
            panel->setParent(column);
            _column->addWidget(panel);
        }
    }
    _diagnostics = new DiagnosticsGate(column);
    _column->addWidget(_diagnostics);
    _column->addWidget(
        new AccountSettingsEntry(_environment.openWebPage, _environment.accountDeletionPage, column));
    // Takes up spare height, so the cards stay together at the top of a tall window.
    _column->addStretch(1);

    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Connected only after all cards are built, because _renderState uses their widgets without
    // testing for null.
    connect(_state, &SettingsPageState::changed, this, &SettingsPage::_renderState);
    if (_environment.audio)
        connect(_environment.audio, &DesktopAudio::statusMessageChanged, this,
                &SettingsPage::_renderAudioStatus);
    // Both passes run once here, so the page shows the state's present values before any signal
    // arrives.
    _renderState();
    render();
}

// Builds the device picker, the status line, the busy indicator and the levels. The last two take
// turns: _renderState shows the indicator while the state loads and the levels afterwards.
QWidget *SettingsPage::_audioCard() {
    QVBoxLayout *body = nullptr;
    QFrame *card = sectionCard(QStringLiteral("audioCard"), tr("Audio"),
                               tr("Adjust listening and microphone levels"), &body, _column->parentWidget());
    _devices = new DesktopAudioDevices(_environment.audio, _environment.identification, card);
    body->addWidget(_devices);
    _audioStatus = plainLabel(card);
    _audioStatus->setObjectName(QStringLiteral("audioStatusMessage"));
    _audioStatus->setWordWrap(true);
    colourAsError(_audioStatus);
    body->addWidget(_audioStatus);
    _loadingIndicator = new BusyIndicator(28, card);
    _loadingIndicator->setObjectName(QStringLiteral("settingsLoading"));
    body->addWidget(_loadingIndicator, 0, Qt::AlignHCenter);

    // The sliders, the reset button and the quality box share this one widget, so a single call
    // hides or shows them together.
    _levels = new QWidget(card);
    _levels->setObjectName(QStringLiteral("audioLevels"));
    auto *levels = new QVBoxLayout(_levels);
    levels->setContentsMargins(0, 4, 0, 0);
    levels->setSpacing(10);
    _speaker = new SettingsSlider(QStringLiteral("volume_up"), tr("Speaker Volume"), _levels);
    _speaker->setObjectName(QStringLiteral("speakerVolume"));
    _microphone = new SettingsSlider(QStringLiteral("mic"), tr("Microphone Level"), _levels);
    _microphone->setObjectName(QStringLiteral("microphoneLevel"));
    // The state takes both levels at once, speaker first. Each slider sends its own new value with
    // the other level as the state has it: moving the speaker to 0.5 while the microphone is at
    // 0.8 sends 0.5 and 0.8.
    connect(_speaker, &SettingsSlider::changed, this,
            [this](double value) { _state->_setLevels(value, _state->microphoneLevel()); });
    connect(_microphone, &SettingsSlider::changed, this,
            [this](double value) { _state->_setLevels(_state->speakerLevel(), value); });
    levels->addWidget(_speaker);
    levels->addWidget(_microphone);
    _reset = new QPushButton(tr("Reset Audio Levels"), _levels);
    _reset->setObjectName(QStringLiteral("resetAudioLevels"));
    connect(_reset, &QPushButton::clicked, _state, &SettingsPageState::resetAudioLevels);
    levels->addWidget(_reset, 0, Qt::AlignLeft);

    const QString qualityTitle = tr("Voice quality (send and receive)");
    auto *qualityHeading = plainLabel(qualityTitle, _levels);
    _quality = new QComboBox(_levels);
    _quality->setObjectName(QStringLiteral("voiceQuality"));
    _quality->setAccessibleName(qualityTitle);
    qualityHeading->setBuddy(_quality);
    // The bitrate is the item's data. The handler below reads it on a choice, and _renderState and
    // render search for it to select the matching entry.
    for (const SettingsPageState::VoiceQuality &entry : SettingsPageState::voiceQualities())
        _quality->addItem(entry.label, entry.bitrate);
    // activated comes only from the user's own choice, not from setCurrentIndex, so showing the
    // state's value does not set it again.
    connect(_quality, &QComboBox::activated, this, [this] {
        runDetached(_state->setVoiceQuality(_quality->currentData().toInt()), "Choosing the voice quality");
    });
    levels->addWidget(qualityHeading);
    levels->addWidget(_quality);
    auto *note = plainLabel(voiceQualityNote(), _levels);
    note->setObjectName(QStringLiteral("voiceQualityNote"));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    levels->addWidget(note);
    _qualityLabel = plainLabel(_levels);
    _qualityLabel->setObjectName(QStringLiteral("voiceQualityLabel"));
    _qualityLabel->setWordWrap(true);
    levels->addWidget(_qualityLabel);
    body->addWidget(_levels);
    return card;
}

// Makes one row for each kind the state lists and keeps them in _rows, where _renderState finds
// them again by their kind.
QWidget *SettingsPage::_notificationsCard() {
    QVBoxLayout *body = nullptr;
    QFrame *card = sectionCard(QStringLiteral("notificationsCard"), tr("Notifications"),
                               tr("Choose sound alerts for each event"), &body, _column->parentWidget());
    for (const SettingsPageState::NotificationRow &entry : SettingsPageState::notificationRows()) {
        auto *row = new NotificationOutputRow(entry.kind, entry.title, entry.subtitle, card);
        // The row only asks for a sound. What it shows is set by _renderState from the state's
        // value.
        connect(row, &NotificationOutputRow::soundRequested, _state,
                &SettingsPageState::_setNotificationOutput);
        _rows.append(row);
        body->addWidget(row);
    }
    _notificationVolume =
        new SettingsSlider(QStringLiteral("notifications"), tr("Notification Volume"), card);
    _notificationVolume->setObjectName(QStringLiteral("notificationVolume"));
    // Two signals with separate handlers: changed carries the slider's new value, while released
    // reports that the user has let go.
    connect(_notificationVolume, &SettingsSlider::changed, _state,
            &SettingsPageState::_setNotificationVolume);
    connect(_notificationVolume, &SettingsSlider::released, _state,
            &SettingsPageState::notificationVolumeReleased);
    body->addSpacing(4);
    body->addWidget(_notificationVolume);
    return card;
}

// A page is shown again each time the user comes back to it, but the settings are loaded only the
// first time. A page that is built and never shown loads nothing.
void SettingsPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (_started)
        return;
    _started = true;
    runDetached(_state->load(), "Loading the settings");
}

void SettingsPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The error colour was worked out from the palette in use when the label was made, so a change
    // of theme needs it applied again.
    if (event->type() == QEvent::PaletteChange && _audioStatus)
        colourAsError(_audioStatus);
}

// Copies the whole state into the controls. While loading, the notification controls stay visible
// but disabled, and the audio levels are hidden.
void SettingsPage::_renderState() {
    const bool loading = _state->isLoading();
    _loadingIndicator->setVisible(loading);
    _levels->setVisible(!loading);
    _speaker->setValue(_state->speakerLevel());
    _microphone->setValue(_state->microphoneLevel());
    _notificationVolume->setValue(_state->notificationLevel());
    _notificationVolume->setEnabled(!loading);
    {
        // The index is set from the state, so the box stays quiet and no listener takes it for a
        // change by the user. The inner block ends the silence right after.
        const QSignalBlocker quiet(_quality);
        // A bitrate that is not among the entries gives -1, which leaves the box with nothing
        // selected.
        const int index = _quality->findData(_state->voiceQuality());
        _quality->setCurrentIndex(index);
    }
    // as_const keeps the loop from detaching the list, which could copy it if it is shared.
    for (NotificationOutputRow *row : std::as_const(_rows)) {
        row->setSound(_state->notificationSound(row->kind()));
        row->setEnabled(!loading);
    }
    // The label's text comes from the gateway and not from the state, so without a gateway it is
    // left as it is.
    if (_environment.gateway)
        _qualityLabel->setText(_environment.gateway->transmitQualityLabel());
}

// Without audio the message counts as empty. An empty message hides the label, so it takes no room
// in the card.
void SettingsPage::_renderAudioStatus() {
    const QString message = _environment.audio ? _environment.audio->statusMessage() : QString();
    _audioStatus->setText(message);
    _audioStatus->setVisible(!message.isEmpty());
}

// Tells the state about the server's settings first, so that the voice quality read further down
// is the one after that update.
void SettingsPage::render() {
    _state->serverSettingsChanged();
    if (_environment.gateway)
        _qualityLabel->setText(_environment.gateway->transmitQualityLabel());
    {
        const QSignalBlocker quiet(_quality);
        _quality->setCurrentIndex(_quality->findData(_state->voiceQuality()));
    }
    if (_identificationEntry) {
        const QString active =
            _environment.gateway ? _environment.gateway->snapshot().activeStation() : QString();
        // The entry shows only while the active station is a link or repeater callsign. With no
        // gateway, an empty callsign is tested instead.
        _identificationEntry->setVisible(isLinkOrRepeaterCallsign(active));
    }
    if (_radioEntry) {
        // An empty callback counts as false. Calling it would throw std::bad_function_call, so it
        // is tested first.
        const auto flag = [](const std::function<bool()> &read) { return read && read(); };
        _radioEntry->render(RadioGatewayEntry::model(flag(_environment.isRadioGatewayIdentity),
                                                     flag(_environment.radioTxEnabled),
                                                     flag(_environment.radioConnected)));
    }
    _renderAudioStatus();
}

} // namespace ostrel
