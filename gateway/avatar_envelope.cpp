/*
 * Replaces the images in an outgoing message by their hashes and attaches the image texts the
 * client lacks. configure() sets the client's starting state, then wrap() runs for each message
 * and adds to _known what it has attached. The recursive helpers build a changed copy of the
 * message and gather the images on the way.
 */
#include "gateway/avatar_envelope.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace ostrel::gateway {

namespace {

// Keys whose values are avatar or channel images.
bool isImageKey(const QString &key) {
    return key == QLatin1String("data_url") || key == QLatin1String("avatar_data") ||
           key == QLatin1String("avatar_full_data") || key == QLatin1String("avatar");
}

QJsonValue replaceImages(const QJsonValue &value, QJsonObject *images);

QJsonObject replaceInObject(const QJsonObject &object, QJsonObject *images) {
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        // Empty or non-string values under an image key are kept or descended into. The hash is
        // the key in images, so a picture used twice is collected once.
        if (isImageKey(it.key()) && value.isString() && !value.toString().isEmpty()) {
            const QString hash = AvatarEnvelope::hashOf(value.toString());
            images->insert(hash, value);
            out.insert(it.key(), QJsonObject{{QStringLiteral("$avatar"), hash}});
        } else {
            out.insert(it.key(), replaceImages(value, images));
        }
    }
    return out;
}

QJsonValue replaceImages(const QJsonValue &value, QJsonObject *images) {
    if (value.isObject())
        return replaceInObject(value.toObject(), images);
    if (value.isArray()) {
        QJsonArray out;
        // Elements have no key, so a bare string in an array stays as it is; objects inside it are
        // searched.
        for (const auto &element : value.toArray())
            out.append(replaceImages(element, images));
        return out;
    }
    return value;
}

} // namespace

void AvatarEnvelope::configure(bool supported, const QJsonArray &knownHashes) {
    _supported = supported;
    _known.clear();
    if (!supported)
        return;
    for (const auto &value : knownHashes) {
        // Counts accepted, distinct hashes; malformed and repeated entries do not use up the
        // limit.
        if (_known.size() >= maxAnnouncedHashes)
            break;
        if (isHash(value.toString()))
            _known.insert(value.toString());
    }
}

QJsonObject AvatarEnvelope::wrap(const QJsonObject &message) {
    if (!_supported)
        return message;
    QJsonObject images;
    const QJsonObject inner = replaceInObject(message, &images);
    if (images.isEmpty())
        return message;
    QJsonObject fresh;
    for (auto it = images.begin(); it != images.end(); ++it) {
        if (!_known.contains(it.key())) {
            fresh.insert(it.key(), it.value());
            // Marked as held before anything is sent, so the caller must deliver envelopes, in
            // order; after a dropped one the client would get hashes without images.
            _known.insert(it.key());
        }
    }
    QJsonObject envelope{{QStringLiteral("type"), QStringLiteral("avatar_cached")},
                         {QStringLiteral("message"), inner}};
    if (!fresh.isEmpty())
        envelope.insert(QStringLiteral("avatars"), fresh);
    return envelope;
}

QString AvatarEnvelope::hashOf(const QString &image) {
    return QString::fromLatin1(QCryptographicHash::hash(image.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool AvatarEnvelope::isHash(const QString &text) {
    // Upper-case hex is refused because hashOf() produces lower case and _known compares exactly.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

} // namespace ostrel::gateway
