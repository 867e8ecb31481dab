#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

namespace ostrel::gateway {

// What one client holds of the avatar wire cache. Messages that carry avatar
// images are wrapped in an "avatar_cached" envelope: images the client does not
// hold travel once under their SHA-256 hash, the message itself refers to every
// image as {"$avatar": hash}.
class AvatarEnvelope {
public:
    // More announced hashes than this are ignored (clients announce at most 32).
    static constexpr qsizetype maxAnnouncedHashes = 256;

    // From "authenticate": "avatar_cache_v1" and "avatar_cache_known".
    void configure(bool supported, const QJsonArray &knownHashes);
    bool isSupported() const { return _supported; }
    bool holds(const QString &hash) const { return _known.contains(hash); }

    // The message as it goes on the wire: unchanged when the client does not
    // take envelopes or it carries no image; else the envelope. Images sent are
    // remembered as held by the client.
    QJsonObject wrap(const QJsonObject &message);

    // Lower-case hex SHA-256 of the image text.
    static QString hashOf(const QString &image);
    static bool isHash(const QString &text);

private:
    bool _supported = false;
    QSet<QString> _known;
};

} // namespace ostrel::gateway
