#pragma once

#include "app/screens/account_settings.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSettings;
class QVBoxLayout;

namespace ostrel {

class AccountScopedStorage;
class BusyIndicator;
class DesktopAudio;
class DesktopAudioDevices;
class DiagnosticsGate;
class IdentificationController;
class NotificationOutputRow;
class RadioGatewayEntry;
class SettingsGateway;
class SettingsPageState;
class SettingsSlider;
class TapFrame;

// Page 4 of the home: audio devices and levels, voice quality, the sound
// alerts of each kind and their volume, and the entries to identification,
// the radio gateway, the desktop options, diagnostics and the account.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        SettingsGateway *gateway = nullptr;
        AccountScopedStorage *accountStorage = nullptr;
        // The plain (device-wide) preference store.
        QSettings *preferences = nullptr;
        // The audio client: devices and its status message; none without a host.
        DesktopAudio *audio = nullptr;
        // Locks the device choice while identification audio plays.
        IdentificationController *identification = nullptr;
        // The identity may run as a radio gateway; Radio TX is on; the interface is connected.
        std::function<bool()> isRadioGatewayIdentity;
        std::function<bool()> radioTxEnabled;
        std::function<bool()> radioConnected;
        // The openers; an unset one leaves its entry out.
        std::function<void()> showIdentification;
        std::function<void()> toggleRadioGateway;
        std::function<QWidget *()> desktopSettingsPanel;
        OpenWebPage openWebPage;
        QUrl accountDeletionPage;
    };

    explicit SettingsPage(Environment environment, QWidget *parent = nullptr);

    static QString title();
    static QString voiceQualityNote();

    // Shows the gateway's and the radio's state now.
    void render();

    SettingsPageState *state() const { return _state; }
    SettingsSlider *speakerSlider() const { return _speaker; }
    SettingsSlider *microphoneSlider() const { return _microphone; }
    SettingsSlider *notificationSlider() const { return _notificationVolume; }
    QPushButton *resetButton() const { return _reset; }
    QComboBox *voiceQualityBox() const { return _quality; }
    QLabel *qualityLabel() const { return _qualityLabel; }
    QLabel *audioStatus() const { return _audioStatus; }
    QList<NotificationOutputRow *> notificationRows() const { return _rows; }
    TapFrame *identificationEntry() const { return _identificationEntry; }
    RadioGatewayEntry *radioGatewayEntry() const { return _radioEntry; }
    DiagnosticsGate *diagnosticsGate() const { return _diagnostics; }
    DesktopAudioDevices *audioDevices() const { return _devices; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *_audioCard();
    QWidget *_notificationsCard();
    void _renderState();
    void _renderAudioStatus();

    Environment _environment;
    SettingsPageState *_state;
    QVBoxLayout *_column = nullptr;
    DesktopAudioDevices *_devices = nullptr;
    QLabel *_audioStatus = nullptr;
    BusyIndicator *_loadingIndicator = nullptr;
    QWidget *_levels = nullptr;
    SettingsSlider *_speaker = nullptr;
    SettingsSlider *_microphone = nullptr;
    QPushButton *_reset = nullptr;
    QComboBox *_quality = nullptr;
    QLabel *_qualityLabel = nullptr;
    QList<NotificationOutputRow *> _rows;
    SettingsSlider *_notificationVolume = nullptr;
    TapFrame *_identificationEntry = nullptr;
    RadioGatewayEntry *_radioEntry = nullptr;
    DiagnosticsGate *_diagnostics = nullptr;
    bool _started = false;
};

} // namespace ostrel
