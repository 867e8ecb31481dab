#pragma once

#include <QSet>
#include <QString>

namespace ostrel {

// How the station shows itself and what reaches its user: the presence status
// ("available", or "busy" by the user's choice), the stations whose audio is
// muted, the link and repeater identities switched to listen-only, and which
// alert kinds are announced and which also use the alert outputs.
class LivePresence {
public:
    LivePresence();

    const QString &presenceStatus() const { return _presenceStatus; }
    bool busy() const { return _presenceStatus == QLatin1String("busy"); }
    bool manualBusy() const { return _manualBusy; }
    void setManualBusy(bool busy) { _manualBusy = busy; }
    // The status follows the user's choice; true when it changed.
    bool applyManualBusy();

    // By base callsign.
    bool isMuted(const QString &callsign) const;
    void setMuted(const QString &baseCallsign, bool muted);
    const QSet<QString> &mutedStations() const { return _mutedStations; }

    // A link or repeater identity ("-L" or "-R", any case) the user switched to listen-only.
    bool isListenOnly(const QString &activeStation) const;
    // True when the station is listen-only afterwards.
    bool toggleListenOnly(const QString &station);

    void configureNotifications(const QSet<QString> &kinds) { _notificationKinds = kinds; }
    void configureNotificationOutputs(const QSet<QString> &kinds) { _notificationOutputs = kinds; }
    bool announces(const QString &kind) const { return _notificationKinds.contains(kind); }
    // The alert outputs sound too, unless the station is busy.
    bool withSound(const QString &kind) const { return _notificationOutputs.contains(kind) && !busy(); }

private:
    QString _presenceStatus = QStringLiteral("available");
    bool _manualBusy = false;
    QSet<QString> _mutedStations;
    QSet<QString> _listenOnlyStations;
    QSet<QString> _notificationKinds;
    QSet<QString> _notificationOutputs;
};

} // namespace ostrel
