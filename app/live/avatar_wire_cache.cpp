/*
 * Restores gateway messages in which images were replaced by hash references. decode() first
 * stores the images an envelope carries, then _expand() walks the inner message and puts the
 * stored texts back, so one envelope may both define a hash and refer to it. _order lists the
 * hashes by first arrival and _texts holds their texts; the two must contain the same hashes, so
 * _store(), clear() and reconnectHashes() change them together.
 */
#include "app/live/avatar_wire_cache.h"

#include "app/core/json_read.h"

#include <QJsonArray>

namespace ostrel {

bool AvatarWireCache::isHash(const QString &text) {
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

std::optional<QString> AvatarWireCache::text(const QString &hash) const {
    const auto it = _texts.constFind(hash);
    return it == _texts.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void AvatarWireCache::clear() {
    _order.clear();
    _texts.clear();
}

void AvatarWireCache::_store(const QString &hash, const QString &text) {
    // A hash that arrives again takes the new text but keeps its place in _order, so it is neither
    // listed twice nor counted as newer.
    if (!_texts.contains(hash))
        _order.append(hash);
    _texts.insert(hash, text);
}

QJsonValue AvatarWireCache::decode(const QJsonValue &value) {
    if (!value.isObject())
        return value;
    const QJsonObject envelope = value.toObject();
    if (json::str(envelope, QLatin1String("type")) != QLatin1String("avatar_cached"))
        return value;
    // The reset has to come before the entries below are stored, or it would wipe the images sent
    // with it.
    if (json::isTrue(envelope, QLatin1String("reset")))
        clear();
    const QJsonValue avatars = envelope.value(QLatin1String("avatars"));
    if (avatars.isObject()) {
        // QJsonObject walks its keys in sorted order; the text order is not kept.
        const QJsonObject entries = avatars.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!isHash(it.key()) || !it.value().isString())
                throw AvatarCacheFormatError("Invalid avatar cache entry");
            _store(it.key(), it.value().toString());
        }
    }
    return _expand(envelope.value(QLatin1String("message")));
}

QJsonValue AvatarWireCache::_expand(const QJsonValue &value) const {
    if (value.isArray()) {
        QJsonArray expanded;
        for (const QJsonValue &element : value.toArray())
            expanded.append(_expand(element));
        return expanded;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // An object is a reference only when this is its sole key; with a second key beside it,
        // the object is walked like any other.
        if (object.size() == 1 && object.contains(QLatin1String("$avatar"))) {
            const QJsonValue hash = object.value(QLatin1String("$avatar"));
            const auto cached = hash.isString() ? text(hash.toString()) : std::nullopt;
            if (!cached)
                throw AvatarCacheFormatError("Missing avatar cache entry");
            return *cached;
        }
        QJsonObject expanded;
        for (auto it = object.begin(); it != object.end(); ++it)
            expanded.insert(it.key(), _expand(it.value()));
        return expanded;
    }
    return value;
}

QStringList AvatarWireCache::reconnectHashes() {
    QStringList kept;
    qsizetype total = 0;
    // Goes from newest to oldest. A text that does not fit is skipped without ending the walk:
    // with 16,000,000 characters kept, one of 1,000,000 is passed over, yet an older one of
    // 300,000 is still taken.
    for (qsizetype i = _order.size() - 1; i >= 0 && kept.size() < maxAnnouncedHashes; --i) {
        const qsizetype length = _texts.value(_order.at(i)).size();
        if (total + length > maxAnnouncedCharacters)
            continue;
        total += length;
        kept.prepend(_order.at(i));
    }
    QHash<QString, QString> texts;
    for (const QString &hash : kept)
        texts.insert(hash, _texts.value(hash));
    _order = kept;
    _texts = std::move(texts);
    return kept;
}

} // namespace ostrel
