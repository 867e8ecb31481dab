#pragma once

#include "app/screens/settings_gateway.h"

#include <QPointer>

namespace ostrel {

class LiveGateway;

// The settings page's gateway operations on a LiveGateway; after the gateway
// has gone they do nothing and read as defaults.
class LiveSettingsGateway final : public SettingsGateway {
public:
    explicit LiveSettingsGateway(LiveGateway *gateway);

    LiveSnapshot snapshot() const override;
    QCoro::Task<QVariantMap> getAudioLevels() override;
    void setAudioLevels(double microphone, double speaker) override;
    QCoro::Task<int> loadTransmitBitrate() override;
    QCoro::Task<> setTransmitBitrate(int bitrate) override;
    int transmitBitrate() const override;
    QString transmitQualityLabel() const override;
    QString loadOverlayPttBehavior() override;
    void configureNotifications(const QSet<QString> &kinds) override;
    void configureNotificationOutputs(const QSet<QString> &kinds) override;
    void previewNotification(const QString &kind) override;
    void setNotificationLevel(double level) override;
    void updateNotificationSettings(const LiveSwitchMap &settings) override;

private:
    QPointer<LiveGateway> _gateway;
};

} // namespace ostrel
