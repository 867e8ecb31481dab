/*
 * Keeps pictures as an ordered list of key and text pairs, with the oldest entry in front, and
 * copies that list to storage after a short delay. Avatar messages change both the cache and the
 * snapshot. Channel lists are completed from the cache and then stored in it as one entry. Changes
 * are ignored once the gateway is disposed or the account is closed.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"

#include <QJsonDocument>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr int kMaxCachedImages = 96;
// Counts UTF-16 units of the values alone, keys excluded, so a full cache holds about 24 MB of
// text in memory.
constexpr qsizetype kMaxCachedCharacters = 12'582'912;
constexpr int kImageCacheSaveDelayMs = 500;
const QString kChannelsKey = u"channels"_s;
const QString kAvatarPrefix = u"avatar:"_s;
} // namespace

QCoro::Task<> LiveGateway::_handleProfileAvatar(QJsonObject message) {
    const QString callsign = json::text(message, "callsign"_L1).trimmed().toUpper();
    if (callsign.isEmpty())
        co_return;
    const QString data = json::text(message, "data_url"_L1);
    // An empty picture is an answer too: the callsign becomes known, its cached entry goes, and
    // the snapshot gets an empty string.
    _avatarRequested.remove(callsign);
    _avatarKnown.insert(callsign);
    if (data.isEmpty())
        _removeCachedImage(kAvatarPrefix + callsign);
    else
        _cacheImage(kAvatarPrefix + callsign, data);
    LiveStringMap avatars = _snapshot.avatars();
    avatars.insert(callsign, data);
    _update(_snapshot.copyWith({.avatars = avatars}));
}

// Storing an unchanged value returns early, with no save and no change of place. A changed value
// is removed and appended, which makes it the newest.
void LiveGateway::_cacheImage(const QString &key, const QString &value) {
    if (_disposed || _accountClosed || key.isEmpty() || value.isEmpty())
        return;
    qsizetype total = 0;
    for (qsizetype i = _imageCache.size() - 1; i >= 0; --i) {
        if (_imageCache.at(i).first == key) {
            if (_imageCache.at(i).second == value)
                return;
            _imageCache.removeAt(i);
        }
    }
    _imageCache.append({key, value});
    for (const auto &entry : std::as_const(_imageCache))
        total += entry.second.size();
    // Drops from the front until both limits hold: a 97th entry pushes out the first one. A single
    // value above the character limit is itself dropped.
    while (!_imageCache.isEmpty() &&
           (_imageCache.size() > kMaxCachedImages || total > kMaxCachedCharacters)) {
        total -= _imageCache.first().second.size();
        _imageCache.removeFirst();
    }
    _scheduleImageCacheSave();
}

void LiveGateway::_removeCachedImage(const QString &key) {
    if (_disposed || _accountClosed)
        return;
    const qsizetype removed =
        _imageCache.removeIf([&key](const std::pair<QString, QString> &entry) { return entry.first == key; });
    if (removed > 0)
        _scheduleImageCacheSave();
}

// Starting the timer again restarts its delay, so a burst of changes ends in one save.
void LiveGateway::_scheduleImageCacheSave() {
    _imageCacheSaveTimer->start(kImageCacheSaveDelayMs);
}

void LiveGateway::_saveImageCache() {
    if (_disposed || _accountClosed || !_storage)
        return;
    // A failed save is ignored: the cache is only a head start for the next session.
    _storage->saveImageCache(_imageCache);
}

// A picture in the received list wins; the cached one only fills a gap. The merged list replaces
// the cached one, so channels absent from it lose their cached picture.
QJsonArray LiveGateway::_mergeCachedChannelImages(const QJsonArray &channels) {
    QHash<QString, QString> cachedImages;
    for (const QJsonValue &entry : _cachedChannels()) {
        const QJsonObject cached = entry.toObject();
        const QString id = json::text(cached, "channel_id"_L1);
        if (!id.isEmpty())
            cachedImages.insert(id, json::text(cached, "avatar_data"_L1));
    }
    QJsonArray merged;
    for (const QJsonValue &entry : channels) {
        QJsonObject channel = entry.toObject();
        const QString id = json::text(channel, "channel_id"_L1);
        const QString cachedImage = cachedImages.value(id);
        if (!id.isEmpty() && json::text(channel, "avatar_data"_L1).isEmpty() && !cachedImage.isEmpty())
            channel.insert(u"avatar_data"_s, cachedImage);
        merged.append(channel);
    }
    _cacheImage(kChannelsKey, QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact)));
    return merged;
}

} // namespace ostrel
