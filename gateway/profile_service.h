#pragma once

#include <QJsonObject>
#include <QObject>

namespace ostrel::gateway {

class ClientConnection;
class LiveHub;
class PresenceService;
struct SeedAccount;

// Public profiles of stations and accounts, their edits ("profile_update") and
// avatars ("avatar_upload").
class ProfileService : public QObject {
    Q_OBJECT
public:
    // Decoded avatar images above this size are refused (the text of a
    // 512-pixel PNG must still fit one live message).
    static constexpr qsizetype maxAvatarBytes = 700 * 1024;

    ProfileService(LiveHub &hub, PresenceService &presence, QObject *parent = nullptr);

    // The profile of a station as station lists carry it: display name,
    // country, location, identity role, presence status and avatar.
    QJsonObject stationProfile(const QString &callsign) const;
    // An account as user searches and friend lists show it, by its main callsign.
    QJsonObject userRecord(const SeedAccount &account, bool withAvatar) const;

Q_SIGNALS:
    // An identity or avatar of the account changed.
    void profileChanged(const QString &accountId);

private:
    void _updateProfile(ClientConnection *connection, const QJsonObject &message);
    void _uploadAvatar(ClientConnection *connection, const QJsonObject &message);
    static void _refuse(ClientConnection *connection, const QString &error);

    LiveHub &_hub;
    PresenceService &_presence;
};

} // namespace ostrel::gateway
