#pragma once

#include "app/core/clock.h"
#include "app/core/latch.h"
#include "app/voice/voice_services.h"
#include "bridge/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <qcorotask.h>

#include <optional>
#include <stdexcept>

class QSettings;

namespace ostrel {

// A call the host's serial engine refused or could not take; the message is a
// sentence for the screen.
class DesktopRadioError : public std::runtime_error {
public:
    DesktopRadioError(const QString &code, const QString &message, bool hasReason = true)
        : std::runtime_error(message.toStdString()), _code(code), _message(message), _hasReason(hasReason) {}
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }
    // False when the host gave no message and the code stands in for it.
    bool hasReason() const { return _hasReason; }

private:
    QString _code;
    QString _message;
    bool _hasReason;
};

// The application's client of the host's serial radio interface ("ostrel/serial"):
// the serial settings (kept across runs and handed to the host), the last state
// the host reported, the detected ports, the countdown to the radio's transmit
// time-out, and the host's COS and loss events passed on to the live gateway.
// One per process; screens watch `changed`.
class DesktopRadio : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kSettingsKey{"ostrel.desktop.serial"};
    static constexpr QLatin1StringView kAutoConnectKey{"ostrel.desktop.serial.autoConnect"};

    // `channel` is the application side of "ostrel/serial"; `settings` holds
    // the device-wide preferences. Neither is owned.
    DesktopRadio(bridge::MethodChannel *channel, QSettings *settings, Clock &clock = Clock::system(),
                 QObject *parent = nullptr);
    ~DesktopRadio() override;

    // Every serial setting with its default, in the order they are shown.
    static QVariantMap defaultSettings();
    static const QStringList &settingKeys();

    const QVariantMap &settings() const { return _settings; }
    const QVariantMap &state() const { return _state; }
    // Each {"name", "description", "id"}.
    const QVariantList &ports() const { return _ports; }
    bool connected() const;
    bool pttActive() const;
    int txRemainingSeconds() const;
    // A transmit or COS time-out holds.
    bool txTimedOut() const;
    QString error() const;

    // Binds to a gateway's callbacks, listens to the host and starts the start-up load.
    void initialize(LivePlatformCallbacks callbacks);
    // deviceId: an "id" of ports(), or nothing for the saved port. Throws
    // LiveStateError when that port is gone, DesktopRadioError when the host refuses.
    QCoro::Task<QVariantMap> connect(std::optional<int> deviceId);
    QCoro::Task<QVariantMap> disconnect();
    // Adopted only when the host accepts them; throws DesktopRadioError ("invalid_config").
    QCoro::Task<> save(QVariantMap settings);
    QCoro::Task<QVariantList> refresh();
    QCoro::Task<QVariantMap> setPtt(bool active);
    QCoro::Task<QVariantMap> testPtt(bool active);
    QCoro::Task<QVariantMap> setCosMonitoring(bool enabled);
    QCoro::Task<QVariantMap> getState();
    void shutdown();
    // A port as shown: its description with the name, or the name alone.
    QString portLabel(const QString &name) const;
    void dispose();

    // Completes when the start-up load has finished (at once when none runs).
    QCoro::Task<> ready();

    static QString portGoneText();
    static QString savedPortUnavailableText();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _load(Latch done);
    QCoro::Task<QVariantMap> _call(QString method, QVariant argument);
    // The same call without waiting for the load (the load's own calls).
    QCoro::Task<QVariantMap> _invoke(QString method, QVariant argument);
    void _update(const QVariantMap &map);
    void _handleEvent(const QString &method, const QVariant &arguments);
    void _persist();
    void _onCountdownTick();

    QPointer<bridge::MethodChannel> _channel;
    QSettings *_preferences;
    Clock &_clock;
    QVariantMap _settings;
    QVariantMap _state;
    QVariantList _ports;
    std::optional<Latch> _ready;
    std::optional<LivePlatformCallbacks> _callbacks;
    bool _handlerInstalled = false;
    int _remaining = 0;
    ClockTimer *_countdown = nullptr;
};

} // namespace ostrel
