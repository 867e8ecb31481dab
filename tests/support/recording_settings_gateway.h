/*
 * Declares a settings gateway whose answers come from public fields and whose operations are
 * logged as lines. Set the fields before the code under test reads them, then inspect the list.
 * The three inline const reads answer straight from their fields and leave no line, so they can be
 * called freely without disturbing an expected list.
 */
#pragma once

#include "app/screens/settings_gateway.h"

#include <QStringList>

#include <optional>

namespace ostrel::test {

// Records every call as one line (sets as sorted lists, maps as key=value),
// answers the reads from its fields.
class RecordingSettingsGateway : public SettingsGateway {
public:
    QStringList calls;
    // Returned by snapshot() as it stands; assigning to it sends no notification.
    LiveSnapshot current;
    QVariantMap levels{{QStringLiteral("speaker"), 1.0},
                       {QStringLiteral("microphone"), 1.0},
                       {QStringLiteral("notification"), 0.7}};
    // getAudioLevels fails with this text when set.
    std::optional<QString> levelsFailure;
    // Starting value for both bitrate reads. setTransmitBitrate overwrites it, but `qualityLabel`
    // has to be changed by hand to match.
    int bitrate = 12000;
    QString qualityLabel = QStringLiteral("Opus 12 kbps");

    QStringList callsStartingWith(const QString &prefix) const;

    LiveSnapshot snapshot() const override { return current; }
    QCoro::Task<QVariantMap> getAudioLevels() override;
    void setAudioLevels(double microphone, double speaker) override;
    QCoro::Task<int> loadTransmitBitrate() override;
    QCoro::Task<> setTransmitBitrate(int bitrate) override;
    int transmitBitrate() const override { return bitrate; }
    QString transmitQualityLabel() const override { return qualityLabel; }
    QString loadOverlayPttBehavior() override;
    void configureNotifications(const QSet<QString> &kinds) override;
    void configureNotificationOutputs(const QSet<QString> &kinds) override;
    void previewNotification(const QString &kind) override;
    void setNotificationLevel(double level) override;
    void updateNotificationSettings(const LiveSwitchMap &settings) override;
};

} // namespace ostrel::test
