/*
 * Gives the settings page read and write access to a LiveGateway it does not own. Each method
 * checks the guarded pointer first and falls back to an empty value, the default bitrate or no
 * action. The awaiting methods touch no member after they suspend, so they do not depend on this
 * adapter while they wait.
 */
#include "app/screens/live_settings_gateway.h"

#include "app/live/live_gateway.h"
#include "app/voice/transmit_quality.h"

namespace ostrel {

LiveSettingsGateway::LiveSettingsGateway(LiveGateway *gateway) : _gateway(gateway) {}

// Without a gateway the page gets a default-constructed snapshot, so it needs no null case of its
// own.
LiveSnapshot LiveSettingsGateway::snapshot() const {
    return _gateway ? _gateway->snapshot() : LiveSnapshot();
}

QCoro::Task<QVariantMap> LiveSettingsGateway::getAudioLevels() {
    if (!_gateway)
        co_return QVariantMap();
    QPointer<LiveGateway> gateway = _gateway;
    // The task is held in a local, which keeps it alive in this coroutine's frame until the levels
    // arrive.
    QCoro::Task<QVariantMap> loading = gateway->getAudioLevels();
    QVariantMap levels = co_await loading;
    co_return levels;
}

void LiveSettingsGateway::setAudioLevels(double microphone, double speaker) {
    if (_gateway)
        _gateway->setAudioLevels(microphone, speaker);
}

// Falls back to the same default as transmitBitrate, so the awaited and the immediate reading
// agree when no gateway is left.
QCoro::Task<int> LiveSettingsGateway::loadTransmitBitrate() {
    if (!_gateway)
        co_return TransmitQuality::defaultBitrate;
    QPointer<LiveGateway> gateway = _gateway;
    QCoro::Task<int> loading = gateway->loadTransmitBitrate();
    const int bitrate = co_await loading;
    co_return bitrate;
}

// Completes when the gateway's own task does; without a gateway it completes at once and nothing
// is stored.
QCoro::Task<> LiveSettingsGateway::setTransmitBitrate(int bitrate) {
    if (!_gateway)
        co_return;
    QPointer<LiveGateway> gateway = _gateway;
    QCoro::Task<> storing = gateway->setTransmitBitrate(bitrate);
    co_await storing;
}

int LiveSettingsGateway::transmitBitrate() const {
    return _gateway ? _gateway->transmitBitrate() : TransmitQuality::defaultBitrate;
}

QString LiveSettingsGateway::transmitQualityLabel() const {
    return _gateway ? _gateway->transmitQualityLabel() : QString();
}

QString LiveSettingsGateway::loadOverlayPttBehavior() {
    return _gateway ? _gateway->loadOverlayPttBehavior() : QString();
}

void LiveSettingsGateway::configureNotifications(const QSet<QString> &kinds) {
    if (_gateway)
        _gateway->configureNotifications(kinds);
}

void LiveSettingsGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    if (_gateway)
        _gateway->configureNotificationOutputs(kinds);
}

void LiveSettingsGateway::previewNotification(const QString &kind) {
    if (_gateway)
        _gateway->previewNotification(kind);
}

void LiveSettingsGateway::setNotificationLevel(double level) {
    if (_gateway)
        _gateway->setNotificationLevel(level);
}

// Only the notification switches are filled in; the other preference fields stay as constructed.
void LiveSettingsGateway::updateNotificationSettings(const LiveSwitchMap &settings) {
    if (!_gateway)
        return;
    LiveClientPreferences preferences;
    preferences.notificationSettings = settings;
    _gateway->updateClientPreferences(preferences);
}

} // namespace ostrel
