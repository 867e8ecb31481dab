#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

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

} // namespace ostrel
