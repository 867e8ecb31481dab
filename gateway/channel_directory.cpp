/*
 * Keeps the channels in memory, filled once from the seed store, and answers who may see, join and
 * run them. A channel's stored record holds the plain fields, while owner, admins and password
 * hash sit beside it; record() joins them into what clients read. Roles are stored as account ids
 * and turned into callsigns on reading. Edits go through update() and the three staff methods,
 * which emit channelChanged() once a change is stored; authorize() leaves the record alone and
 * emits nothing.
 */
#include "gateway/channel_directory.h"

#include "gateway/image_data.h"
#include "gateway/password_hash.h"
#include "gateway/seed_store.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace ostrel::gateway {

const QString ChannelDirectory::worldwideId = QStringLiteral("chn_worldwide");
const QString ChannelDirectory::audioTestId = QStringLiteral("chn_audio_test");

namespace {

// The error text in update() states this limit as 256 KB; change both together.
constexpr qsizetype maxChannelImageBytes = 256 * 1024;

// Limits of one text field, applied by update() after trimming. A required field may be left out
// of an update, but not sent empty.
struct TextRule {
    const char *key;
    qsizetype maxLength;
    bool required;
};

// Editable text fields of a channel, with their limits.
constexpr TextRule textRules[] = {
    {"name", 40, true},
    {"short_description", 100, false},
    {"welcome_message", 500, false},
    {"primary_language", 40, false},
    {"city", 64, false},
    {"region", 64, false},
    {"country", 64, false},
};

// Flags that completeRecord() forces to booleans and update() accepts only as booleans.
constexpr const char *overrideKeys[] = {"ptt_override_enabled", "ptt_override_owner", "ptt_override_admins",
                                        "ptt_override_users"};

QString quoted(const QString &key) {
    return QLatin1Char('"') + key + QLatin1Char('"');
}

// Any scope but "local" reads as Worldwide, even with a city set. For a local channel empty parts
// are skipped: city "Turin", no region and country "Italy" give "Turin, Italy", and no parts at
// all give "Local".
QString displayLocation(const QJsonObject &record) {
    if (record.value(QLatin1String("location_scope")).toString() != QLatin1String("local"))
        return QStringLiteral("Worldwide");
    QStringList parts;
    for (const char *key : {"city", "region", "country"}) {
        const QString part = record.value(QLatin1String(key)).toString();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.isEmpty() ? QStringLiteral("Local") : parts.join(QStringLiteral(", "));
}

// Seed records get every field clients read, with neutral defaults.
QJsonObject completeRecord(QJsonObject record) {
    const QJsonObject defaults{{QStringLiteral("location_scope"), QStringLiteral("worldwide")},
                               {QStringLiteral("country"), QString()},
                               {QStringLiteral("country_code"), QString()},
                               {QStringLiteral("region"), QString()},
                               {QStringLiteral("city"), QString()},
                               {QStringLiteral("short_description"), QString()},
                               {QStringLiteral("welcome_message"), QString()},
                               {QStringLiteral("primary_language"), QStringLiteral("English")},
                               {QStringLiteral("avatar_data"), QString()},
                               {QStringLiteral("avatar_full_data"), QString()},
                               {QStringLiteral("connection_limit"), ChannelDirectory::defaultLimit}};
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        // Only absent keys are filled; a key present with an empty or null value keeps it.
        if (!record.contains(it.key()))
            record.insert(it.key(), it.value());
    }
    // Written in every case, so a missing or non-boolean flag becomes false.
    for (const char *key : overrideKeys)
        record.insert(QLatin1String(key), record.value(QLatin1String(key)).toBool());
    // Needs the defaults above, which supply location_scope. A text given by the seed is kept
    // here, until the first update() computes it anew.
    if (!record.value(QLatin1String("display_location")).isString())
        record.insert(QStringLiteral("display_location"), displayLocation(record));
    // The hash must not reach clients, and record() works out the other three on each call, so
    // stored copies would only go stale.
    for (const char *key : {"password_hash", "owner_callsign", "admin_callsigns", "password_protected"})
        record.remove(QLatin1String(key));
    return record;
}

} // namespace

ChannelDirectory::ChannelDirectory(SeedStore &seed, QObject *parent) : QObject(parent), _seed(seed) {
    for (const auto &seeded : seed.channels()) {
        Channel channel;
        channel.record = completeRecord(seeded);
        // Hash, owner and admins are read from seeded, because completeRecord() has already
        // removed them from channel.record.
        channel.passwordHash = seeded.value(QLatin1String("password_hash")).toString();
        if (const SeedAccount *owner =
                seed.accountByCallsign(seeded.value(QLatin1String("owner_callsign")).toString()))
            channel.ownerAccountId = owner->accountId;
        for (const auto &admin : seeded.value(QLatin1String("admin_callsigns")).toArray()) {
            const SeedAccount *account = seed.accountByCallsign(admin.toString());
            // Sets up the rule that the staff methods keep: the owner is not also an admin, and no
            // admin is listed twice. Callsigns without an account are dropped.
            if (account && account->accountId != channel.ownerAccountId &&
                !channel.adminAccountIds.contains(account->accountId))
                channel.adminAccountIds.append(account->accountId);
        }
        const QString id = channel.record.value(QLatin1String("channel_id")).toString();
        // Fixes the sequence of list(). Channel ids must be unique in the seed, since a repeated
        // one would be listed twice.
        _order.append(id);
        _channels.insert(id, channel);
    }
}

// Builds the client's view of a channel. Callsigns are looked up on each call, so they follow the
// account; an unknown owner gives an empty callsign and an unknown admin is left out. Of the
// password only its existence is told. An unknown channel gives an empty object.
QJsonObject ChannelDirectory::record(const QString &channelId) const {
    const auto it = _channels.constFind(channelId);
    if (it == _channels.constEnd())
        return {};
    QJsonObject record = it->record;
    const SeedAccount *owner = _seed.accountById(it->ownerAccountId);
    record.insert(QStringLiteral("owner_callsign"), owner ? owner->callsign : QString());
    QJsonArray admins;
    for (const QString &accountId : it->adminAccountIds) {
        if (const SeedAccount *admin = _seed.accountById(accountId))
            admins.append(admin->callsign);
    }
    record.insert(QStringLiteral("admin_callsigns"), admins);
    record.insert(QStringLiteral("password_protected"), !it->passwordHash.isEmpty());
    return record;
}

QJsonArray ChannelDirectory::list() const {
    QJsonArray channels;
    for (const QString &id : _order)
        channels.append(record(id));
    return channels;
}

QString ChannelDirectory::name(const QString &channelId) const {
    return _channels.value(channelId).record.value(QLatin1String("name")).toString();
}

// An unknown channel and a limit that is not a whole number both fall back to defaultLimit.
int ChannelDirectory::limit(const QString &channelId) const {
    return _channels.value(channelId).record.value(QLatin1String("connection_limit")).toInt(defaultLimit);
}

bool ChannelDirectory::isBuiltIn(const QString &channelId) {
    return channelId == worldwideId || channelId == audioTestId;
}

// Empty both for an unknown channel and for one without an owner.
QString ChannelDirectory::ownerAccountId(const QString &channelId) const {
    return _channels.value(channelId).ownerAccountId;
}

QStringList ChannelDirectory::adminAccountIds(const QString &channelId) const {
    return _channels.value(channelId).adminAccountIds;
}

bool ChannelDirectory::isOwner(const QString &accountId, const QString &channelId) const {
    // Without the first test an empty account id would match the empty owner of an ownerless
    // channel.
    return !accountId.isEmpty() && ownerAccountId(channelId) == accountId;
}

bool ChannelDirectory::isAdmin(const QString &accountId, const QString &channelId) const {
    return !accountId.isEmpty() && adminAccountIds(channelId).contains(accountId);
}

bool ChannelDirectory::isStaff(const QString &accountId, const QString &channelId) const {
    return isOwner(accountId, channelId) || isAdmin(accountId, channelId);
}

// "user" is also the answer for strangers and unknown channels, so it does not prove membership.
QString ChannelDirectory::roleOf(const QString &accountId, const QString &channelId) const {
    if (isOwner(accountId, channelId))
        return QStringLiteral("owner");
    return isAdmin(accountId, channelId) ? QStringLiteral("admin") : QStringLiteral("user");
}

// An unknown channel counts as unprotected here, although checkPassword() and mayJoin() refuse it.
bool ChannelDirectory::isProtected(const QString &channelId) const {
    return !_channels.value(channelId).passwordHash.isEmpty();
}

// A channel without a password accepts any text. Success is not remembered: the caller has to
// follow with authorize() for mayJoin() to admit an account that is not staff.
bool ChannelDirectory::checkPassword(const QString &channelId, const QString &password) const {
    const auto it = _channels.constFind(channelId);
    if (it == _channels.constEnd())
        return false;
    return it->passwordHash.isEmpty() || PasswordHash::verify(it->passwordHash, password);
}

// Staff need no password. Others enter a protected channel on an earlier authorize(), which holds
// until the password is next set.
bool ChannelDirectory::mayJoin(const QString &accountId, const QString &channelId) const {
    const auto it = _channels.constFind(channelId);
    if (it == _channels.constEnd())
        return false;
    return it->passwordHash.isEmpty() || isStaff(accountId, channelId) ||
           it->authorizedAccounts.contains(accountId);
}

void ChannelDirectory::authorize(const QString &accountId, const QString &channelId) {
    if (auto it = _channels.find(channelId); it != _channels.end())
        it->authorizedAccounts.insert(accountId);
}

// Applies all the given fields or none, and returns the sentence to show on failure or an empty
// string on success. Each field is checked and written to a copy, so an early return leaves the
// channel untouched.
QString ChannelDirectory::update(const QString &channelId, const QJsonObject &fields) {
    const auto it = _channels.find(channelId);
    if (it == _channels.end())
        return QStringLiteral("Channel not found.");
    QJsonObject record = it->record;
    // Unset means the password stays, while an empty string removes it.
    std::optional<QString> newPassword;

    for (auto field = fields.begin(); field != fields.end(); ++field) {
        const QString key = field.key();
        const QJsonValue value = field.value();
        const TextRule *rule = nullptr;
        for (const auto &candidate : textRules) {
            if (key == QLatin1String(candidate.key))
                rule = &candidate;
        }
        const bool isOverride = std::any_of(std::begin(overrideKeys), std::end(overrideKeys),
                                            [&](const char *name) { return key == QLatin1String(name); });
        if (rule) {
            if (!value.isString())
                return quoted(key) + QStringLiteral(" must be text.");
            // Trimmed before measuring, so a name of 40 characters with a blank at either end is
            // accepted and stored without the blanks.
            const QString text = value.toString().trimmed();
            if (text.size() > rule->maxLength)
                return quoted(key) + QStringLiteral(" is longer than %1 characters.").arg(rule->maxLength);
            if (rule->required && text.isEmpty())
                return quoted(key) + QStringLiteral(" is empty.");
            record.insert(key, text);
        } else if (isOverride) {
            if (!value.isBool())
                return quoted(key) + QStringLiteral(" must be true or false.");
            record.insert(key, value);
        } else if (key == QLatin1String("location_scope")) {
            // A value that is no string becomes empty text here and fails the check below.
            const QString scope = value.toString();
            if (scope != QLatin1String("worldwide") && scope != QLatin1String("local"))
                return QStringLiteral("\"location_scope\" must be worldwide or local.");
            record.insert(key, scope);
        } else if (key == QLatin1String("country_code")) {
            // The optional group lets an empty code through, which clears the field; "it" is
            // stored as "IT".
            static const QRegularExpression code(QStringLiteral("^([A-Za-z]{2})?$"));
            if (!value.isString() || !code.match(value.toString().trimmed()).hasMatch())
                return QStringLiteral("\"country_code\" must be two letters or empty.");
            record.insert(key, value.toString().trimmed().toUpper());
        } else if (key == QLatin1String("channel_password")) {
            if (!value.isString())
                return QStringLiteral("\"channel_password\" must be text.");
            // Not trimmed, unlike the text fields, so blanks count: "abc" is refused, "abc " is
            // accepted.
            const QString password = value.toString();
            if (!password.isEmpty() && (password.size() < 4 || password.size() > 128))
                return QStringLiteral("The channel password must be 4 to 128 characters.");
            newPassword = password;
        } else if (key == QLatin1String("avatar_data") || key == QLatin1String("avatar_full_data")) {
            if (!value.isString())
                return quoted(key) + QStringLiteral(" must be text.");
            ImageData::Problem problem;
            // Empty text skips the decoder and clears the image. problem has no initial value, so
            // read it only after fromBase64() has failed.
            if (!value.toString().isEmpty() &&
                !ImageData::fromBase64(value.toString(), maxChannelImageBytes, true, &problem)) {
                return problem == ImageData::Problem::TooLarge
                           ? QStringLiteral("The channel image must be under 256 KB.")
                           : QStringLiteral("The channel image must be a PNG or JPEG image.");
            }
            record.insert(key, value.toString().trimmed());
        } else {
            return QStringLiteral("Unknown channel field %1.").arg(quoted(key));
        }
    }

    // Computed after the loop because fields arrive in key order: "city" is handled before
    // "location_scope", so the text would be built from a half-changed record.
    record.insert(QStringLiteral("display_location"), displayLocation(record));
    it->record = record;
    if (newPassword) {
        // A new password (or none) cancels every earlier proof of the old one.
        it->passwordHash = newPassword->isEmpty() ? QString() : PasswordHash::create(*newPassword);
        // Owner and admins still pass mayJoin() as staff. Sending the same password again also
        // clears this set.
        it->authorizedAccounts.clear();
    }
    // Emitted last, so that listeners calling record() see the new state; an update without fields
    // emits it too.
    Q_EMIT channelChanged(channelId);
    return {};
}

void ChannelDirectory::addAdmin(const QString &channelId, const QString &accountId) {
    auto it = _channels.find(channelId);
    // The owner is turned away as well, which keeps the two roles apart.
    if (it == _channels.end() || it->adminAccountIds.contains(accountId) || it->ownerAccountId == accountId)
        return;
    it->adminAccountIds.append(accountId);
    Q_EMIT channelChanged(channelId);
}

void ChannelDirectory::removeAdmin(const QString &channelId, const QString &accountId) {
    auto it = _channels.find(channelId);
    // removeAll() returns how many entries went; zero means the account was no admin, and no
    // signal is sent.
    if (it == _channels.end() || !it->adminAccountIds.removeAll(accountId))
        return;
    Q_EMIT channelChanged(channelId);
}

// The former owner stays on as the first admin. With owner A and admins B and C, a transfer to C
// gives owner C and admins A and B.
void ChannelDirectory::transferOwnership(const QString &channelId, const QString &accountId) {
    auto it = _channels.find(channelId);
    if (it == _channels.end() || it->ownerAccountId == accountId)
        return;
    it->adminAccountIds.removeAll(accountId);
    // An ownerless channel has an empty id here, which must not enter the admin list. This step
    // has to precede the assignment below, which overwrites the old owner.
    if (!it->ownerAccountId.isEmpty())
        it->adminAccountIds.prepend(it->ownerAccountId);
    it->ownerAccountId = accountId;
    Q_EMIT channelChanged(channelId);
}

} // namespace ostrel::gateway
