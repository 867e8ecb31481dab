/*
 * Builds the public view of stations and accounts and applies the edits clients make to their own
 * identities. The data lives in the seed store and the status comes from the presence service;
 * this class joins the two and keeps no copy. Both edit handlers run in the same order: read the
 * fields, check that the identity belongs to the connection's account, check the values, write,
 * send the result out, then emit profileChanged. A failed check ends in _refuse() before anything
 * is written.
 */
#include "gateway/profile_service.h"

#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/image_data.h"
#include "gateway/live_hub.h"
#include "gateway/presence_service.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"

#include <QRegularExpression>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");

bool isEmail(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// The hub and the presence service are kept as references, so both must outlive this object.
ProfileService::ProfileService(LiveHub &hub, PresenceService &presence, QObject *parent)
    : QObject(parent), _hub(hub), _presence(presence) {
    hub.handle(QStringLiteral("profile_update"),
               [this](ClientConnection *connection, const QJsonObject &message) {
                   _updateProfile(connection, message);
               });
    hub.handle(QStringLiteral("avatar_upload"),
               [this](ClientConnection *connection, const QJsonObject &message) {
                   _uploadAvatar(connection, message);
               });
}

QJsonObject ProfileService::stationProfile(const QString &callsign) const {
    QJsonObject profile;
    if (const SeedAccount *account = _hub.seed().accountByCallsign(callsign)) {
        // The account lookup falls back to the base callsign, but identity() wants an exact match.
        // For "TEST1-L", when the seed lists only "TEST1", the account is found and the identity
        // is not, so the profile carries no name, country or role.
        if (const auto identity = account->identity(callsign)) {
            for (const char *key : {"display_name", "country", "city_state", "role"})
                profile.insert(QLatin1String(key), identity->value(QLatin1String(key)));
            // The same value goes out under two keys, "city_state" from the loop and "location"
            // here.
            profile.insert(QStringLiteral("location"), identity->value(QLatin1String("city_state")));
        }
    }
    profile.insert(QStringLiteral("status"), _presence.stationStatus(callsign));
    // Without an avatar the key is left out rather than sent empty.
    if (const QString avatar = _hub.seed().avatar(callsign); !avatar.isEmpty())
        profile.insert(QStringLiteral("avatar"), avatar);
    return profile;
}

QJsonObject ProfileService::userRecord(const SeedAccount &account, bool withAvatar) const {
    // Loading guarantees that the main callsign is among the identities, so the empty fallback
    // only matters for an account built some other way. The status below covers all the account's
    // connections, unlike the one in stationProfile().
    const auto identity = account.identity(account.callsign).value_or(QJsonObject());
    QJsonObject record{{QStringLiteral("callsign"), account.callsign},
                       {QStringLiteral("name"), account.callsign},
                       {QStringLiteral("display_name"), identity.value(QLatin1String("display_name"))},
                       {QStringLiteral("country"), identity.value(QLatin1String("country"))},
                       {QStringLiteral("location"), identity.value(QLatin1String("city_state"))},
                       {QStringLiteral("status"), _presence.accountStatus(account.accountId)}};
    if (withAvatar) {
        if (const QString avatar = _hub.seed().avatar(account.callsign); !avatar.isEmpty())
            record.insert(QStringLiteral("avatar"), avatar);
    }
    return record;
}

// Only the connection that made the request gets the error, not the account's other connections.
void ProfileService::_refuse(ClientConnection *connection, const QString &error) {
    qCInfo(lcServer).noquote() << "profile_error to" << connection->station() << "-" << error;
    connection->send({{typeKey, QStringLiteral("profile_error")}, {QStringLiteral("error"), error}});
}

void ProfileService::_updateProfile(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString station = fields.callsign("station_callsign");
    const QString displayName = fields.text("display_name", 64);
    const QString cityState = fields.text("city_state", 80);
    const QString country = fields.text("country", 64);
    const QString accountEmail = fields.text("account_email", 254);
    // The one optional field: absent reads as "", which then overwrites the stored public address
    // and so clears it.
    const QString publicEmail = fields.text("public_email", 254, false);
    if (!fields.ok())
        return _refuse(connection, fields.error());

    const SeedAccount *account = _hub.seed().accountById(connection->accountId());
    // identity() compares exactly, which works because callsign() has normalized the station name
    // in the same way as the seed store.
    if (!account || !account->identity(station))
        return _refuse(connection, QStringLiteral("You can only edit your own station identities."));
    if (!isEmail(accountEmail))
        return _refuse(connection, QStringLiteral("Enter a valid account e-mail address."));
    if (!publicEmail.isEmpty() && !isEmail(publicEmail))
        return _refuse(connection, QStringLiteral("Enter a valid public e-mail address or leave it empty."));
    // The account itself is exempt, so a form sent back with an unchanged address passes.
    if (_hub.seed().isEmailTaken(accountEmail, account->accountId))
        return _refuse(connection, QStringLiteral("That account e-mail address is used by another account."));

    // All checks that can refuse the request are above this line, so a refused request never
    // leaves the e-mail changed and the identity not.
    _hub.seed().updateEmail(account->accountId, accountEmail);
    _hub.seed().updateIdentity(account->accountId, station,
                               {{QStringLiteral("display_name"), displayName},
                                {QStringLiteral("city_state"), cityState},
                                {QStringLiteral("country"), country},
                                {QStringLiteral("public_email"), publicEmail}});
    qCInfo(lcServer).noquote() << "Profile of" << station << "updated";
    // This message carries the account e-mail, so it goes to the account's own connections only.
    // Sending it to all would show that address to other accounts.
    _hub.sendToAccount(account->accountId, {{typeKey, QStringLiteral("profile_updated")},
                                            {QStringLiteral("station_callsign"), station},
                                            {QStringLiteral("display_name"), displayName},
                                            {QStringLiteral("city_state"), cityState},
                                            {QStringLiteral("country"), country},
                                            {QStringLiteral("public_email"), publicEmail},
                                            {QStringLiteral("account_email"), accountEmail}});
    // Emitted after the writes, so slots that read the profile see the new values.
    Q_EMIT profileChanged(account->accountId);
}

void ProfileService::_uploadAvatar(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString callsign = fields.callsign("callsign");
    // Base64 uses 4 characters for each 3 bytes, rounded up: (716800 + 2) / 3 * 4 = 955736, plus
    // 64 spare characters makes 955800. This bounds the text before decoding; the limit on the
    // image itself is applied below.
    const QString imageText = fields.text("image_base64", (maxAvatarBytes + 2) / 3 * 4 + 64);
    if (!fields.ok())
        return _refuse(connection, fields.error());
    const SeedAccount *account = _hub.seed().accountById(connection->accountId());
    if (!account || !account->identity(callsign))
        return _refuse(connection,
                       QStringLiteral("You can only change the avatar of your own station identities."));
    ImageData::Problem problem;
    const auto image = ImageData::fromBase64(imageText, maxAvatarBytes, true, &problem);
    if (!image) {
        // problem is looked at only when no image came back. Any cause other than the size is
        // reported as a wrong format.
        return _refuse(connection, problem == ImageData::Problem::TooLarge
                                       ? QStringLiteral("The avatar must be under 700 KB.")
                                       : QStringLiteral("The avatar must be a PNG or JPEG image."));
    }
    const QString dataUrl = image->dataUrl();
    _hub.seed().setAvatar(callsign, dataUrl);
    qCInfo(lcServer).noquote() << "Avatar of" << callsign << "updated," << image->bytes().size() << "bytes";
    // Avatars are public, so every connection is told, unlike the profile message above.
    _hub.sendToAll({{typeKey, QStringLiteral("profile_avatar_updated")},
                    {QStringLiteral("callsign"), callsign},
                    {QStringLiteral("data_url"), dataUrl}});
    Q_EMIT profileChanged(account->accountId);
}

} // namespace ostrel::gateway
