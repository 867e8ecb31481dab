/*
 * Keeps key and text pairs ordered from oldest to newest; the channel list is one JSON entry and
 * avatars sit under prefixed keys. Changes restart a single-shot timer, so a burst of them ends in
 * one save of the whole list. Closing stops that timer, empties the list and makes later changes
 * do nothing. The sets of requested and known avatars live beside the list and are not saved.
 */
#include "app/live/live_image_cache.h"

#include "app/core/json_read.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
const QString kChannelsKey = u"channels"_s;
const QString kAvatarPrefix = u"avatar:"_s;
} // namespace

LiveImageCache::LiveImageCache(Clock &clock, Save save, QObject *parent)
    : QObject(parent), _clock(clock), _save(std::move(save)) {
    _imageCacheSaveTimer = _clock.createSingleShot(this);
    QObject::connect(_imageCacheSaveTimer, &ClockTimer::timeout, this, &LiveImageCache::_saveImageCache);
}

void LiveImageCache::restore(const LiveImageCacheEntries &entries) {
    if (!_closed)
        _imageCache = entries;
}

void LiveImageCache::close() {
    _closed = true;
    _imageCacheSaveTimer->stop();
    _imageCache.clear();
}

QJsonArray LiveImageCache::cachedChannels() const {
    for (const auto &[key, value] : _imageCache) {
        if (key != kChannelsKey)
            continue;
        QJsonArray channels;
        for (const QJsonObject &channel : json::maps(QJsonDocument::fromJson(value.toUtf8()).array()))
            channels.append(channel);
        return channels;
    }
    return {};
}

LiveStringMap LiveImageCache::cachedAvatars() const {
    LiveStringMap avatars;
    for (const auto &[key, value] : _imageCache) {
        if (key.startsWith(kAvatarPrefix))
            avatars.insert(key.mid(kAvatarPrefix.size()), value);
    }
    return avatars;
}

void LiveImageCache::cacheImage(const QString &key, const QString &value) {
    if (_closed || key.isEmpty() || value.isEmpty())
        return;
    // Walks backwards so that removing an entry does not shift those still to be visited. An
    // unchanged value returns early: the entry keeps its age and no save is scheduled.
    for (qsizetype i = _imageCache.size() - 1; i >= 0; --i) {
        if (_imageCache.at(i).first == key) {
            if (_imageCache.at(i).second == value)
                return;
            _imageCache.removeAt(i);
        }
    }
    _imageCache.append({key, value});
    qsizetype total = 0;
    for (const auto &entry : std::as_const(_imageCache))
        total += entry.second.size();
    // Evicts from the oldest end until both limits hold. The total counts values, not keys. A
    // single value of more than 12,582,912 characters therefore evicts everything, itself
    // included.
    while (!_imageCache.isEmpty() &&
           (_imageCache.size() > kMaxCachedImages || total > kMaxCachedCharacters)) {
        total -= _imageCache.first().second.size();
        _imageCache.removeFirst();
    }
    _scheduleImageCacheSave();
}

void LiveImageCache::removeCachedImage(const QString &key) {
    if (_closed)
        return;
    const qsizetype removed =
        _imageCache.removeIf([&key](const std::pair<QString, QString> &entry) { return entry.first == key; });
    if (removed > 0)
        _scheduleImageCacheSave();
}

void LiveImageCache::cacheAvatar(const QString &callsign, const QString &dataUrl) {
    if (dataUrl.isEmpty())
        removeCachedImage(kAvatarPrefix + callsign);
    else
        cacheImage(kAvatarPrefix + callsign, dataUrl);
}

// A channel that brings its own image keeps it; one without takes the cached image of the same id.
// The merged list then replaces the cached one, so images of channels absent from the new list are
// lost.
QJsonArray LiveImageCache::mergeCachedChannelImages(const QJsonArray &channels) {
    QHash<QString, QString> cachedImages;
    for (const QJsonValue &entry : cachedChannels()) {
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
    cacheImage(kChannelsKey, QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact)));
    return merged;
}

// A claim holds until the avatar arrives, the request is dropped or everything is forgotten.
// Arrival moves the callsign to the known set, which refuses further claims until
// forgetAvatarRequests runs.
bool LiveImageCache::claimAvatarRequest(const QString &callsign) {
    if (callsign.isEmpty() || _avatarKnown.contains(callsign) || _avatarRequested.contains(callsign))
        return false;
    _avatarRequested.insert(callsign);
    return true;
}

void LiveImageCache::avatarArrived(const QString &callsign) {
    _avatarRequested.remove(callsign);
    _avatarKnown.insert(callsign);
}

void LiveImageCache::forgetAvatarRequests() {
    _avatarRequested.clear();
    _avatarKnown.clear();
}

void LiveImageCache::_scheduleImageCacheSave() {
    _imageCacheSaveTimer->start(kSaveDelayMs);
}

void LiveImageCache::_saveImageCache() {
    if (_closed || !_save)
        return;
    _save(_imageCache);
}

} // namespace ostrel
