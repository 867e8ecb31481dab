/*
 * Keeps the levels and alert switches that a settings view shows, and passes changes to the
 * gateway and the preference stores. The constructor seeds both switch maps with defaults; load()
 * then reads stored levels and switches, clears _loading and configures the gateway. Later setters
 * update the fields, push them out and emit changed(). _readSwitches() serves both load() and
 * serverSettingsChanged(), and records the server signature that tells the latter whether anything
 * differs. Steps that need a null gateway or store are skipped.
 */
#include "app/screens/settings_page_state.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/account_storage.h"
#include "app/screens/home_state.h"
#include "app/screens/settings_gateway.h"

#include <QPointer>
#include <QSettings>

#include <cmath>

namespace ostrel {

namespace {

// A level from the store: a finite number clamped to 0..1, else the fallback.
double levelOr(const QVariant &value, double fallback) {
    bool ok = false;
    const double level = value.toDouble(&ok);
    if (!ok || !std::isfinite(level))
        return fallback;
    return qBound(0.0, level, 1.0);
}

// Unlike levelOr(), this has no fallback: a value that is not finite becomes 0.0.
double clampLevel(double level) {
    return std::isfinite(level) ? qBound(0.0, level, 1.0) : 0.0;
}

// Turns the Task<bool> of a preference write into the Task<> given to runDetached(). The task is
// taken by value, so the coroutine frame owns it until the write ends.
QCoro::Task<> discard(QCoro::Task<bool> write) {
    const bool written = co_await write;
    if (!written)
        qCDebug(lcGateway) << "A notification switch was not written (account closed)";
}

} // namespace

QList<SettingsPageState::NotificationRow> SettingsPageState::notificationRows() {
    return {
        {QStringLiteral("chat"), tr("Chat Messages"), tr("Incoming channel and private messages")},
        {QStringLiteral("ptt_start"), tr("PTT Start"), tr("Your transmission is granted")},
        {QStringLiteral("ptt_queue"), tr("PTT Queue"), tr("You are placed in the transmit queue")},
        {QStringLiteral("rx_end"), tr("End of Received Audio"), tr("The active station stops transmitting")},
        {QStringLiteral("error"), tr("Errors"), tr("Connection and audio errors")},
    };
}

QList<SettingsPageState::VoiceQuality> SettingsPageState::voiceQualities() {
    // The last entry doubles as the fallback of voiceQuality() without a gateway, so reordering
    // the list would change that result from 12000.
    return {{24000, tr("Standard — 24 kbps")},
            {16000, tr("Data saver — 16 kbps")},
            {12000, tr("Low data — 12 kbps (default)")}};
}

LiveSwitchMap SettingsPageState::serverNotificationSettings(const QMap<QString, bool> &enabled) {
    LiveSwitchMap out;
    for (auto it = enabled.constBegin(); it != enabled.constEnd(); ++it)
        out.insert(it.key() == QLatin1String("rx_end") ? QStringLiteral("end_received") : it.key(),
                   it.value());
    return out;
}

SettingsPageState::SettingsPageState(Environment environment, QObject *parent)
    : QObject(parent), _environment(environment) {
    // _setNotificationOutput() ignores a kind that is not in the map, so the known kinds must be
    // inserted here.
    for (const QString &kind : HomeState::notificationKinds()) {
        _notificationEnabled.insert(kind, HomeState::notificationDefault(kind));
        _notificationSound.insert(kind, HomeState::notificationDefault(kind));
    }
}

QCoro::Task<> SettingsPageState::load() {
    if (_started)
        co_return;
    _started = true;
    // The object can be destroyed while a read is awaited, so self is checked after the awaits
    // before members are touched again.
    QPointer<SettingsPageState> self(this);
    SettingsGateway *gateway = _environment.gateway;
    if (gateway) {
        QVariantMap levels;
        QCoro::Task<QVariantMap> reading = gateway->getAudioLevels();
        // A failed read is logged and leaves levels empty, so the three levels below take their
        // fallbacks and loading goes on.
        try {
            levels = co_await reading;
        } catch (const std::exception &error) {
            qCWarning(lcAudio) << "Audio levels not read for the settings:" << error.what();
        }
        if (!self)
            co_return;
        _speakerLevel = levelOr(levels.value(QStringLiteral("speaker")), 1.0);
        _microphoneLevel = levelOr(levels.value(QStringLiteral("microphone")), 1.0);
        _notificationLevel = levelOr(levels.value(QStringLiteral("notification")), kDefaultNotificationLevel);

        QCoro::Task<int> bitrate = gateway->loadTransmitBitrate();
        // The result is dropped because voiceQuality() asks the gateway for the bitrate; waiting
        // here keeps changed() from going out before the read has ended.
        co_await bitrate;
        if (!self)
            co_return;
        gateway->loadOverlayPttBehavior();
    }
    _readSwitches();
    // Cleared before changed() so that listeners see isLoading() as false; until then
    // serverSettingsChanged() returns without doing anything.
    _loading = false;
    Q_EMIT changed();
    _configureGateway();
}

void SettingsPageState::_readSwitches() {
    const std::optional<LiveSwitchMap> server =
        _environment.gateway ? _environment.gateway->snapshot().notificationSettings() : std::nullopt;
    _serverSignature = server ? HomeState::notificationSignature(*server) : QString();
    for (const QString &kind : HomeState::notificationKinds()) {
        std::optional<bool> stored;
        if (_environment.accountStorage)
            stored =
                _environment.accountStorage->preferences().getBool(HomeState::notificationSwitchKey(kind));
        const bool enabled = HomeState::notificationEnabled(kind, server, stored);
        _notificationEnabled.insert(kind, enabled);
        std::optional<bool> sound;
        if (_environment.preferences)
            sound = preferenceBool(_environment.preferences->value(HomeState::notificationSoundKey(kind)));
        // Sound has its own key in the device-wide store. Without a stored value it follows the
        // alert switch just worked out.
        _notificationSound.insert(kind, sound.value_or(enabled));
    }
}

void SettingsPageState::serverSettingsChanged() {
    if (_loading || !_environment.gateway)
        return;
    const std::optional<LiveSwitchMap> server = _environment.gateway->snapshot().notificationSettings();
    if (!server || HomeState::notificationSignature(*server) == _serverSignature)
        return;
    // The home has stored and applied them already; the page only shows them.
    _readSwitches();
    Q_EMIT changed();
}

QSet<QString> SettingsPageState::_kindsWhere(const QMap<QString, bool> &switches) const {
    QSet<QString> kinds;
    for (auto it = switches.constBegin(); it != switches.constEnd(); ++it) {
        if (it.value())
            kinds.insert(it.key());
    }
    return kinds;
}

void SettingsPageState::_configureGateway() {
    if (!_environment.gateway)
        return;
    // The gateway gets the full sets of kinds that are on, so a kind is switched off by being
    // absent.
    _environment.gateway->configureNotifications(_kindsWhere(_notificationEnabled));
    _environment.gateway->configureNotificationOutputs(_kindsWhere(_notificationSound));
}

int SettingsPageState::voiceQuality() const {
    return _environment.gateway ? _environment.gateway->transmitBitrate()
                                : voiceQualities().constLast().bitrate;
}

void SettingsPageState::_setNotificationOutput(const QString &kind, bool on) {
    if (!_notificationEnabled.contains(kind))
        return;
    _notificationSound.insert(kind, on);
    _notificationEnabled.insert(kind, on);
    if (_environment.preferences)
        _environment.preferences->setValue(HomeState::notificationSoundKey(kind), on);
    if (_environment.accountStorage)
        runDetached(discard(_environment.accountStorage->preferences().setBool(
                        HomeState::notificationSwitchKey(kind), on)),
                    "Saving a notification switch");
    // The gateway receives the new sets before a preview is requested, and turning a kind off
    // plays none.
    _configureGateway();
    if (_environment.gateway) {
        _environment.gateway->updateNotificationSettings(serverNotificationSettings(_notificationEnabled));
        if (on)
            _environment.gateway->previewNotification(kind);
    }
    Q_EMIT changed();
}

// The gateway call passes the microphone first, the reverse of this method's order. Both are
// doubles, so a swap would compile unnoticed.
void SettingsPageState::_setLevels(double speaker, double microphone) {
    _speakerLevel = clampLevel(speaker);
    _microphoneLevel = clampLevel(microphone);
    if (_environment.gateway)
        _environment.gateway->setAudioLevels(_microphoneLevel, _speakerLevel);
    Q_EMIT changed();
}

void SettingsPageState::resetAudioLevels() {
    _setLevels(1.0, 1.0);
}

void SettingsPageState::_setNotificationVolume(double level) {
    _notificationLevel = clampLevel(level);
    if (_environment.gateway)
        _environment.gateway->setNotificationLevel(_notificationLevel);
    Q_EMIT changed();
}

void SettingsPageState::notificationVolumeReleased() {
    if (_environment.gateway)
        _environment.gateway->previewNotification(QStringLiteral("chat"));
}

QCoro::Task<> SettingsPageState::setVoiceQuality(int bitrate) {
    QPointer<SettingsPageState> self(this);
    if (_environment.gateway) {
        QCoro::Task<> storing = _environment.gateway->setTransmitBitrate(bitrate);
        co_await storing;
    }
    // The object may be gone once the bitrate is stored, and emitting through it then would be
    // undefined behaviour.
    if (self)
        Q_EMIT changed();
}

} // namespace ostrel
