/*
 * Reads, validates and changes the preference object that the seed store holds for each account.
 * Reads pass through normalized(), so the code that edits preferences can count on lists, maps and
 * switches having the right JSON type. Changes follow one path: take a full normalized copy, edit
 * it, and hand it to _store(), which replaces the stored object and, if asked, sends it to the
 * account's connections. Client messages arrive through the handler registered with the hub and
 * end in _update().
 */
#include "gateway/preference_store.h"

#include "gateway/client_connection.h"
#include "gateway/live_hub.h"
#include "gateway/seed_store.h"

#include <QJsonArray>
#include <QSet>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");
const QString notificationKey = QStringLiteral("notification_settings");

// Server keys of the alert switches; clients may write "rx_end" for "end_received".
const QStringList &notificationKeys() {
    static const QStringList keys{QStringLiteral("chat"), QStringLiteral("ptt_start"),
                                  QStringLiteral("ptt_queue"), QStringLiteral("end_received"),
                                  QStringLiteral("error")};
    return keys;
}

} // namespace

PreferenceStore::PreferenceStore(LiveHub &hub, QObject *parent) : QObject(parent), _hub(hub) {
    // The handler captures this, so the hub must not call it once this object is gone.
    hub.handle(
        QStringLiteral("update_client_preferences"),
        [this](ClientConnection *connection, const QJsonObject &message) { _update(connection, message); });
}

// Values of the wrong type are replaced by defaults just like missing ones, and keys not handled
// here pass through unchanged. An empty object becomes two empty lists, an empty map and five
// switches set to true.
QJsonObject PreferenceStore::normalized(const QJsonObject &stored) {
    QJsonObject preferences = stored;
    for (const char *key : {"dashboard_channel_ids", "favorite_channel_ids"}) {
        if (!preferences.value(QLatin1String(key)).isArray())
            preferences.insert(QLatin1String(key), QJsonArray());
    }
    if (!preferences.value(QLatin1String("last_channel_ids")).isObject())
        preferences.insert(QStringLiteral("last_channel_ids"), QJsonObject());
    QJsonObject notifications = preferences.value(notificationKey).toObject();
    for (const QString &key : notificationKeys()) {
        // Only a missing or non-boolean switch becomes true; a stored false is kept.
        if (!notifications.value(key).isBool())
            notifications.insert(key, true);
    }
    preferences.insert(notificationKey, notifications);
    return preferences;
}

QJsonObject PreferenceStore::preferences(const QString &accountId) const {
    // An unknown account reads as pure defaults instead of failing.
    const SeedAccount *account = _hub.seed().accountById(accountId);
    return normalized(account ? account->clientPreferences : QJsonObject());
}

void PreferenceStore::setLastChannel(const QString &accountId, const QString &station,
                                     const QString &channelId) {
    // The whole object is read and written back because _store() replaces everything the account
    // has stored. Storing only the changed key would lose the others.
    QJsonObject preferences = this->preferences(accountId);
    QJsonObject last = preferences.value(QLatin1String("last_channel_ids")).toObject();
    if (channelId.isEmpty())
        last.remove(station);
    else
        last.insert(station, channelId);
    preferences.insert(QStringLiteral("last_channel_ids"), last);
    _store(accountId, preferences, false);
}

void PreferenceStore::addDashboardChannel(const QString &accountId, const QString &channelId) {
    QJsonObject preferences = this->preferences(accountId);
    QJsonArray dashboard = preferences.value(QLatin1String("dashboard_channel_ids")).toArray();
    // A channel already on the list ends the call here, so nothing is stored or sent for it.
    if (dashboard.contains(channelId))
        return;
    dashboard.append(channelId);
    preferences.insert(QStringLiteral("dashboard_channel_ids"), dashboard);
    _store(accountId, preferences, true);
}

void PreferenceStore::_store(const QString &accountId, const QJsonObject &preferences, bool announce) {
    _hub.seed().setClientPreferences(accountId, preferences);
    if (announce) {
        _hub.sendToAccount(accountId, {{typeKey, QStringLiteral("client_preferences")},
                                       {QStringLiteral("preferences"), preferences}});
    }
}

// All edits go to a local copy that is stored at the very end. An error found halfway, say in the
// alert switches after a valid dashboard list, therefore leaves the stored preferences as they
// were.
void PreferenceStore::_update(ClientConnection *connection, const QJsonObject &message) {
    for (auto it = message.begin(); it != message.end(); ++it) {
        // "type" is listed because the loop sees the message's own type key as well.
        // "last_channel_ids" is not, so a client that sends it gets an error; that map changes
        // through setLastChannel().
        static const QStringList known{QStringLiteral("type"), QStringLiteral("dashboard_channel_ids"),
                                       QStringLiteral("favorite_channel_ids"), notificationKey};
        if (!known.contains(it.key()))
            return LiveHub::sendError(connection, QStringLiteral("Unknown preference \"%1\".").arg(it.key()));
    }
    QJsonObject preferences = this->preferences(connection->accountId());
    for (const char *key : {"dashboard_channel_ids", "favorite_channel_ids"}) {
        const QJsonValue value = message.value(QLatin1String(key));
        // Absent or null leaves the stored list alone, while an empty list clears it.
        if (value.isUndefined() || value.isNull())
            continue;
        const QString name = QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
        if (!value.isArray())
            return LiveHub::sendError(connection, name + QStringLiteral(" must be a list of channel ids."));
        const QJsonArray ids = value.toArray();
        // The limit applies to the list as sent, before duplicates and unknown channels are
        // dropped, so 501 copies of one id are refused.
        if (ids.size() > maxChannelIds)
            return LiveHub::sendError(connection, name + QStringLiteral(" holds more than 500 channels."));
        QJsonArray kept;
        QSet<QString> seen;
        for (const auto &id : ids) {
            if (!id.isString() || id.toString().isEmpty() || id.toString().size() > 64)
                return LiveHub::sendError(connection,
                                          name + QStringLiteral(" must be a list of channel ids."));
            // Keeps the first occurrence of each known id, in the order sent. With "9" unknown,
            // ["7", "9", "7"] is stored as ["7"]. Ids go into seen whether known or not, so
            // _isKnownChannel is asked once per distinct id.
            if (!seen.contains(id.toString()) && _isKnownChannel(id.toString()))
                kept.append(id);
            seen.insert(id.toString());
        }
        preferences.insert(QLatin1String(key), kept);
    }
    const QJsonValue settings = message.value(notificationKey);
    if (!settings.isUndefined() && !settings.isNull()) {
        if (!settings.isObject())
            return LiveHub::sendError(connection, QStringLiteral("\"notification_settings\" must be a map."));
        // Starts from the current switches, so a message naming only "chat" changes that one and
        // leaves the other four.
        QJsonObject stored = preferences.value(notificationKey).toObject();
        const QJsonObject given = settings.toObject();
        for (auto it = given.begin(); it != given.end(); ++it) {
            // Translated before the check and the insert, so "rx_end" is never stored under its
            // own name. The error texts use it.key() and so show the client its own spelling.
            const QString key =
                it.key() == QLatin1String("rx_end") ? QStringLiteral("end_received") : it.key();
            if (!notificationKeys().contains(key))
                return LiveHub::sendError(connection,
                                          QStringLiteral("Unknown alert switch \"%1\".").arg(it.key()));
            if (!it.value().isBool())
                return LiveHub::sendError(
                    connection, QStringLiteral("Alert switch \"%1\" must be true or false.").arg(it.key()));
            stored.insert(key, it.value());
        }
        preferences.insert(notificationKey, stored);
    }
    // Runs even when the message held nothing but its type, so such a message makes the server
    // send the current preferences.
    _store(connection->accountId(), preferences, true);
}

} // namespace ostrel::gateway
