#pragma once

#include "app/live/live_snapshot.h"

#include <QSet>
#include <QString>
#include <QVariantMap>
#include <qcorotask.h>

namespace ostrel {

// The gateway operations the settings page calls; LiveSettingsGateway maps
// them onto a LiveGateway, tests record them.
class SettingsGateway {
public:
    virtual ~SettingsGateway() = default;

    virtual LiveSnapshot snapshot() const = 0;
    // {"speaker", "microphone", "notification"}; may throw std::exception.
    virtual QCoro::Task<QVariantMap> getAudioLevels() = 0;
    virtual void setAudioLevels(double microphone, double speaker) = 0;
    virtual QCoro::Task<int> loadTransmitBitrate() = 0;
    virtual QCoro::Task<> setTransmitBitrate(int bitrate) = 0;
    virtual int transmitBitrate() const = 0;
    virtual QString transmitQualityLabel() const = 0;
    virtual QString loadOverlayPttBehavior() = 0;
    virtual void configureNotifications(const QSet<QString> &kinds) = 0;
    virtual void configureNotificationOutputs(const QSet<QString> &kinds) = 0;
    virtual void previewNotification(const QString &kind) = 0;
    virtual void setNotificationLevel(double level) = 0;
    // updateClientPreferences with only the notification switches, keyed as the server keys them.
    virtual void updateNotificationSettings(const LiveSwitchMap &settings) = 0;
};

} // namespace ostrel
