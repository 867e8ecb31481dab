#pragma once

#include "app/screens/radio_tx_control_panel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QSettings;

namespace ostrel {

class DesktopRadio;
class LiveGateway;

// The home screen's radio gateway controls: the receive trigger the station
// runs with, the serial interface's connection as the home shows it, and
// Radio TX. It decides and asks the gateway; the sheets are given to it.
class HomeRadioControls : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kTriggerKey{"ostrel.android.pttTrigger"};

    struct Environment {
        LiveGateway *gateway = nullptr;
        // The device-wide preference store.
        QSettings *preferences = nullptr;
        // The serial radio client; without one the radio is never connected.
        DesktopRadio *radio = nullptr;
        // The station runs as a -L link or -R repeater identity.
        std::function<bool()> isGatewayIdentity;
        // The trigger chooser: a trigger, "edit:" + a trigger, or "" when dismissed.
        std::function<QCoro::Task<QString>(QStringList offered, QString current)> chooseTrigger;
        // The port picker: the chosen port's "id", or nothing.
        std::function<QCoro::Task<std::optional<int>>(QVariantList ports)> choosePort;
        // Releases a manual press (button or hotkey) before the chooser opens.
        std::function<void()> releaseManualPtt;
        // Loads this station's VOX values and hands them to the gateway.
        std::function<void()> loadVoxSettings;
        // Opens the Radio TX Control panel; completes when it has closed.
        std::function<QCoro::Task<>(RadioTxControlPanel::Environment panel)> showRadioPanel;
        // The manual PTT panel and the VOX settings behind the chooser's "Edit";
        // each completes when it has closed.
        std::function<QCoro::Task<>()> showManualPttSettings;
        std::function<QCoro::Task<>()> showVoxSettings;
    };

    explicit HomeRadioControls(Environment environment, QObject *parent = nullptr);

    const QString &trigger() const { return _trigger; }
    bool usbConnected() const { return _usbConnected; }
    const QString &portName() const { return _portName; }
    bool radioTxEnabled() const { return _radioTxEnabled; }
    // The triggers the chooser offers: "cos" for gateway identities only.
    QStringList offeredTriggers() const;

    // Restores the trigger and the radio at the home's start.
    QCoro::Task<> _loadRadioControls();
    QCoro::Task<> _selectPttTrigger();
    QCoro::Task<bool> _ensureUsbRadioConnected();
    // The Radio TX switch.
    QCoro::Task<> _setRadioGatewayEnabled(bool enabled);
    void _toggleRadioGateway();
    // The Radio TX Control panel at "Radio TX Control" or "Radio RX / COS";
    // completes when it has closed.
    QCoro::Task<> _showRadioMode(QString initialSection);
    // What the panel gets: the gateway, the serial client, this Radio TX switch
    // and a change callback that refreshes what the home shows.
    RadioTxControlPanel::Environment _radioPanelEnvironment(const QString &initialSection);
    void _handleRadioAudioDisconnected();
    void _desktopRadioChanged();
    // Nothing reaches the gateway any more.
    void unmount() { _mounted = false; }

    static QString voxPermissionText();
    static QString noPortsText();
    static QString connectFailedText();
    static QString notGatewayIdentityText();
    static QString disconnectedNotice();
    static QString radioTxNotice(bool enabled, const QString &port);

Q_SIGNALS:
    void changed();
    void notice(const QString &text);

private:
    bool _isGatewayIdentity() const;
    void _storeTrigger(const QString &trigger);
    void _showRadioState(const QVariantMap &state);
    void _radioPanelChanged();
    // Switches the gateway to a trigger the screen does not show yet; true when it took it.
    QCoro::Task<bool> _applyTrigger(QString trigger);
    // The settings behind "Edit" on `trigger`; false when there are none to show.
    QCoro::Task<bool> _editTrigger(QString trigger);

    Environment _environment;
    QPointer<LiveGateway> _gateway;
    QPointer<DesktopRadio> _radio;
    bool _mounted = true;
    QString _trigger = QStringLiteral("manual");
    bool _usbConnected = false;
    QString _portName;
    bool _radioTxEnabled = false;
    bool _choosing = false;
};

} // namespace ostrel
