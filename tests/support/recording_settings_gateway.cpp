/*
 * Logs each settings operation defined here as one line and answers the reads from fields a test
 * can set. Reads that return a task finish without waiting on anything. A bitrate that is set is
 * also stored and seen by later reads, while audio and notification levels are just logged. Sets
 * are formatted by the home recorder's helper, so both recorders write them alike.
 */
#include "tests/support/recording_settings_gateway.h"

#include "tests/support/recording_home_gateway.h"

#include <stdexcept>

namespace ostrel::test {

QStringList RecordingSettingsGateway::callsStartingWith(const QString &prefix) const {
    QStringList out;
    for (const QString &call : calls)
        if (call.startsWith(prefix))
            out.append(call);
    return out;
}

QCoro::Task<QVariantMap> RecordingSettingsGateway::getAudioLevels() {
    // Logged before the failure check, so a failing read still leaves its line.
    calls.append(QStringLiteral("getAudioLevels"));
    // The exception is thrown inside the coroutine, so it reaches the caller when the task is
    // awaited, not at the call itself.
    if (levelsFailure)
        throw std::runtime_error(levelsFailure->toStdString());
    co_return levels;
}

void RecordingSettingsGateway::setAudioLevels(double microphone, double speaker) {
    // Leaves `levels` untouched: a later getAudioLevels still answers with the values the test
    // chose. Levels 1.0 and 0.5 are written as "microphone=1 speaker=0.5".
    calls.append(QStringLiteral("setAudioLevels microphone=%1 speaker=%2").arg(microphone).arg(speaker));
}

QCoro::Task<int> RecordingSettingsGateway::loadTransmitBitrate() {
    calls.append(QStringLiteral("loadTransmitBitrate"));
    co_return bitrate;
}

QCoro::Task<> RecordingSettingsGateway::setTransmitBitrate(int value) {
    calls.append(QStringLiteral("setTransmitBitrate %1").arg(value));
    // Stored so that loadTransmitBitrate and transmitBitrate return the new value; `qualityLabel`
    // does not follow it.
    bitrate = value;
    co_return;
}

QString RecordingSettingsGateway::loadOverlayPttBehavior() {
    calls.append(QStringLiteral("loadOverlayPttBehavior"));
    return QStringLiteral("hold");
}

void RecordingSettingsGateway::configureNotifications(const QSet<QString> &kinds) {
    calls.append(QStringLiteral("configureNotifications ") + RecordingHomeGateway::list(kinds));
}

void RecordingSettingsGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    calls.append(QStringLiteral("configureNotificationOutputs ") + RecordingHomeGateway::list(kinds));
}

void RecordingSettingsGateway::previewNotification(const QString &kind) {
    calls.append(QStringLiteral("previewNotification ") + kind);
}

void RecordingSettingsGateway::setNotificationLevel(double level) {
    calls.append(QStringLiteral("setNotificationLevel %1").arg(level));
}

void RecordingSettingsGateway::updateNotificationSettings(const LiveSwitchMap &settings) {
    QStringList pairs;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        pairs.append(it.key() + QLatin1Char('=') +
                     (it.value() ? QLatin1String("true") : QLatin1String("false")));
    // The line starts with "updateClientPreferences", not with this method's name, so search for
    // that prefix. Pairs follow the map's own iteration order.
    calls.append(QStringLiteral("updateClientPreferences ") + pairs.join(QLatin1Char(',')));
}

} // namespace ostrel::test
