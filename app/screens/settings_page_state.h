#pragma once

#include "app/live/live_snapshot.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcorotask.h>

class QSettings;

namespace ostrel {

class AccountScopedStorage;
class SettingsGateway;

// The settings page's values and what changing them does: audio levels,
// voice quality, the alert switches of each kind and the alerts' volume. The
// page's widgets render it; tests drive it without a display.
class SettingsPageState : public QObject {
    Q_OBJECT
public:
    struct Environment {
        SettingsGateway *gateway = nullptr;
        AccountScopedStorage *accountStorage = nullptr;
        // The plain (device-wide) preference store.
        QSettings *preferences = nullptr;
    };

    struct NotificationRow {
        QString kind;
        QString title;
        QString subtitle;
    };
    struct VoiceQuality {
        int bitrate = 0;
        QString label;
    };

    static constexpr double kDefaultNotificationLevel = 0.7;

    // In the order the page lists them.
    static QList<NotificationRow> notificationRows();
    static QList<VoiceQuality> voiceQualities();
    // The switches as the server keys them ("rx_end" travels as "end_received").
    static LiveSwitchMap serverNotificationSettings(const QMap<QString, bool> &enabled);

    explicit SettingsPageState(Environment environment, QObject *parent = nullptr);

    // Reads the levels, the voice quality and the switches, then hands the
    // switches to the gateway. Runs once; later calls return at once.
    QCoro::Task<> load();
    bool isLoading() const { return _loading; }

    double speakerLevel() const { return _speakerLevel; }
    double microphoneLevel() const { return _microphoneLevel; }
    double notificationLevel() const { return _notificationLevel; }
    bool notificationEnabled(const QString &kind) const { return _notificationEnabled.value(kind); }
    bool notificationSound(const QString &kind) const { return _notificationSound.value(kind); }
    // The bitrate the voice quality drop-down shows.
    int voiceQuality() const;

    // A row's speaker button: sound and alert on or off together.
    void _setNotificationOutput(const QString &kind, bool on);
    // A level slider moved; both levels go to the gateway.
    void _setLevels(double speaker, double microphone);
    void resetAudioLevels();
    void _setNotificationVolume(double level);
    // The volume slider was let go: the chat alert plays at the new volume.
    void notificationVolumeReleased();
    QCoro::Task<> setVoiceQuality(int bitrate);
    // The server's switches changed after loading: they win over the page's.
    void serverSettingsChanged();

Q_SIGNALS:
    void changed();

private:
    void _readSwitches();
    void _configureGateway();
    QSet<QString> _kindsWhere(const QMap<QString, bool> &switches) const;

    Environment _environment;
    bool _started = false;
    bool _loading = true;
    double _speakerLevel = 1.0;
    double _microphoneLevel = 1.0;
    double _notificationLevel = kDefaultNotificationLevel;
    QMap<QString, bool> _notificationEnabled;
    QMap<QString, bool> _notificationSound;
    QString _serverSignature;
};

} // namespace ostrel
