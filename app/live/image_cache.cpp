/*
 * Keeps images and the channel list as key and text pairs in one list ordered by age, with the
 * oldest in front. Changes go through cacheImage() or removeCachedImage(), which keep _total equal
 * to the summed text lengths and start the save timer; _save() then writes the whole list to the
 * storage. load() replaces the list from that storage, so setStorage() has to come first. After
 * close(), loading, changing and saving do nothing.
 */
#include "app/live/image_cache.h"

#include "app/live/json_read.h"
#include "app/live/logging.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel {

ImageCache::ImageCache(Clock &clock, QObject *parent)
    : QObject(parent), _imageCacheSaveTimer(clock.createSingleShot(this)) {
    connect(_imageCacheSaveTimer, &ClockTimer::timeout, this, &ImageCache::_save);
}

// A linear scan, since the list is ordered by age and not by key; -1 means the key is absent.
qsizetype ImageCache::_indexOf(const QString &key) const {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries.at(i).first == key)
            return i;
    }
    return -1;
}

std::optional<QString> ImageCache::value(const QString &key) const {
    const qsizetype index = _indexOf(key);
    return index < 0 ? std::nullopt : std::optional<QString>(_entries.at(index).second);
}

std::optional<ImageCache::Restored> ImageCache::load() {
    if (_closed || !_storage)
        return std::nullopt;
    ImageCacheEntries stored = _storage->loadImageCache();
    if (_closed || stored.isEmpty())
        return std::nullopt;
    _entries = std::move(stored);
    // The total is counted afresh from the loaded texts. The limits are not applied here; the next
    // cacheImage() that stores something evicts down to them.
    _total = 0;
    for (const auto &entry : std::as_const(_entries))
        _total += entry.second.size();
    Restored restored{cachedAvatars(), cachedChannels()};
    if (restored.avatars.isEmpty() && restored.channels.isEmpty())
        return std::nullopt;
    return restored;
}

void ImageCache::cacheImage(const QString &key, const QString &value) {
    if (_closed || key.isEmpty() || value.isEmpty())
        return;
    const qsizetype index = _indexOf(key);
    // A changed value is removed here and appended below, because the position in the list is the
    // entry's age. An unchanged one keeps its old position and causes no save.
    if (index >= 0) {
        if (_entries.at(index).second == value)
            return;
        _total -= _entries.at(index).second.size();
        _entries.removeAt(index);
    }
    _entries.append({key, value});
    _total += value.size();
    // Either limit can evict, and several entries may go for one large text. A text longer than
    // maxCharacters pushes out every entry and finally itself, which is why the loop also tests
    // for an empty list.
    while (!_entries.isEmpty() && (_entries.size() > maxEntries || _total > maxCharacters)) {
        _total -= _entries.constFirst().second.size();
        _entries.removeFirst();
    }
    _scheduleSave();
}

void ImageCache::removeCachedImage(const QString &key) {
    if (_closed)
        return;
    const qsizetype index = _indexOf(key);
    if (index < 0)
        return;
    _total -= _entries.at(index).second.size();
    _entries.removeAt(index);
    _scheduleSave();
}

void ImageCache::recordAvatar(const QString &callsign, const QString &data) {
    if (data.isEmpty())
        removeCachedImage(avatarPrefix() + callsign);
    else
        cacheImage(avatarPrefix() + callsign, data);
}

QJsonArray ImageCache::cachedChannels() const {
    const auto text = value(channelsKey());
    if (!text || text->isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    QJsonArray channels;
    for (const QJsonObject &channel : json::maps(document.array()))
        channels.append(channel);
    return channels;
}

QMap<QString, QString> ImageCache::cachedAvatars() const {
    QMap<QString, QString> avatars;
    for (const auto &[key, value] : _entries) {
        if (key.startsWith(avatarPrefix()))
            avatars.insert(key.mid(avatarPrefix().size()), value);
    }
    return avatars;
}

// The cached list is indexed before the merged one overwrites it. An image that came with the new
// list wins over the cached one, and a channel without an id is passed on unfilled. Channels
// absent from the new list drop out of the cache, as the merged list replaces the old text.
QJsonArray ImageCache::mergeCachedChannelImages(const QJsonArray &channels) {
    QHash<QString, QJsonObject> cachedById;
    for (const QJsonValue &cached : cachedChannels()) {
        const QJsonObject record = cached.toObject();
        const QString id = json::text(record, QLatin1String("channel_id"));
        if (!id.isEmpty())
            cachedById.insert(id, record);
    }
    QJsonArray merged;
    for (QJsonObject channel : json::maps(QJsonValue(channels))) {
        const QString id = json::text(channel, QLatin1String("channel_id"));
        if (!id.isEmpty() && json::str(channel, QLatin1String("avatar_data")).isEmpty()) {
            const QString cachedImage = json::str(cachedById.value(id), QLatin1String("avatar_data"));
            if (!cachedImage.isEmpty())
                channel.insert(QStringLiteral("avatar_data"), cachedImage);
        }
        merged.append(channel);
    }
    cacheImage(channelsKey(), QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact)));
    return merged;
}

void ImageCache::close() {
    _closed = true;
    _imageCacheSaveTimer->stop();
    _entries.clear();
    _total = 0;
}

void ImageCache::_scheduleSave() {
    // Each change restarts the delay, so changes at 0 and 300 ms lead to a single save at 800 ms.
    _imageCacheSaveTimer->start(saveDelayMs);
}

void ImageCache::_save() {
    if (_closed || !_storage)
        return;
    // The save may finish after the cache is gone. The coroutine therefore gets the guarded
    // pointer as a parameter, which lives in its own frame, and tests it before emitting
    // saveFinished().
    QPointer<ImageCache> self(this);
    // A copy is encoded now; a failed save is only reported.
    auto save = [](QPointer<ImageCache> self, QCoro::Task<bool> pending) -> QCoro::Task<> {
        bool written = false;
        try {
            written = co_await pending;
        } catch (const std::exception &e) {
            qCWarning(lcGateway) << "Image cache save failed:" << e.what();
        }
        if (self)
            Q_EMIT self->saveFinished(written);
    };
    QCoro::Task<bool> pending = _storage->saveImageCache(_entries);
    save(self, std::move(pending));
}

} // namespace ostrel
