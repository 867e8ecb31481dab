#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace ostrel {

// A malformed avatar cache envelope; fails the decoding of that one frame.
class AvatarCacheFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Images the gateway sent once under their hash and afterwards refers to by
// hash only. Lives as long as the gateway; not persisted.
class AvatarWireCache {
public:
    static constexpr int maxAnnouncedHashes = 32;
    static constexpr qsizetype maxAnnouncedCharacters = 16'777'216;

    // Exactly 64 characters from 0-9 and a-f.
    static bool isHash(const QString &text);

    // Absorbs an "avatar_cached" envelope and returns its inner message with
    // {"$avatar": hash} references expanded; any other value comes back unchanged.
    // Throws AvatarCacheFormatError; entries stored before a bad one stay.
    QJsonValue decode(const QJsonValue &value);

    // Keeps the most recent entries that fit the announcement limits, drops the
    // rest and returns the kept hashes, oldest first ("avatar_cache_known").
    QStringList reconnectHashes();

    void clear();

    int size() const { return int(_order.size()); }
    QStringList hashes() const { return _order; }
    std::optional<QString> text(const QString &hash) const;

private:
    void _store(const QString &hash, const QString &text);
    QJsonValue _expand(const QJsonValue &value) const;

    QStringList _order;
    QHash<QString, QString> _texts;
};

// Which avatars this connection has asked for and received, so that each
// callsign is requested at most once per connection. Cleared at every
// connection attempt.
class AvatarRequests {
public:
    struct Answer {
        QString callsign;
        QString data;
    };

    static QString normalise(const QString &callsign) { return callsign.trimmed().toUpper(); }
    // {"type": "avatar_request", "callsign": upper-case callsign}
    static QJsonObject requestMessage(const QString &callsign);

    // Marks the callsign requested and returns the message to send, or nothing
    // when the callsign is empty, already requested or already known.
    std::optional<QJsonObject> begin(const QString &callsign);
    // The request could not be written: allow a later one.
    void forget(const QString &callsign);
    // begin + send + forget on failure; `send` answers whether the message was
    // written. True when a request went out.
    bool request(const QString &callsign, const std::function<bool(const QJsonObject &)> &send);

    // Books a "profile_avatar"/"profile_avatar_updated" message. Nothing when it
    // names no callsign. An empty data text marks a station without avatar.
    std::optional<Answer> answer(const QJsonObject &message);

    void clear();
    bool isRequested(const QString &callsign) const { return _avatarRequested.contains(normalise(callsign)); }
    bool isKnown(const QString &callsign) const { return _avatarKnown.contains(normalise(callsign)); }

private:
    QSet<QString> _avatarRequested;
    QSet<QString> _avatarKnown;
};

} // namespace ostrel
