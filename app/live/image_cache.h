#pragma once

#include "app/live/account_storage.h"
#include "app/live/clock.h"

#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace ostrel {

// The client's persisted copy of the channel list and of received avatars, per
// account, so pictures show at once after a restart or reconnection. Oldest
// entries are evicted first; saving is debounced on an injectable clock.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr int maxEntries = 96;
    static constexpr qsizetype maxCharacters = 12'582'912;
    static constexpr int saveDelayMs = 500;

    static QString channelsKey() { return QStringLiteral("channels"); }
    static QString avatarPrefix() { return QStringLiteral("avatar:"); }

    struct Restored {
        QMap<QString, QString> avatars;
        QJsonArray channels;
    };

    explicit ImageCache(Clock &clock, QObject *parent = nullptr);

    // The account storage to load from and save to (a new one when an account is adopted).
    void setStorage(AccountScopedStorage *storage) { _storage = storage; }

    // Replaces the in-memory cache with the stored one. Nothing when closed or
    // when nothing usable was stored; otherwise the cached avatars (callsign to
    // data URL) and channels. The caller overlays its current avatars on these and
    // keeps its current channels when it has some.
    std::optional<Restored> load();

    // Inserts or replaces the entry as the newest, evicts beyond the limits and
    // schedules a save. Ignored when closed, when key or value is empty, or when
    // the value is unchanged.
    void cacheImage(const QString &key, const QString &value);
    void removeCachedImage(const QString &key);
    // Caches or forgets a station's avatar (an empty data text removes it).
    void recordAvatar(const QString &callsign, const QString &data);

    // The cached channel list; empty when absent or unreadable.
    QJsonArray cachedChannels() const;
    // Every "avatar:" entry, prefix removed.
    QMap<QString, QString> cachedAvatars() const;
    // Fills a missing "avatar_data" from the cached record of the same channel,
    // caches the result under "channels" and returns it.
    QJsonArray mergeCachedChannelImages(const QJsonArray &channels);

    // Per-account persistence stopped: cancels the pending save, forgets every
    // entry and ignores later changes.
    void close();
    bool isClosed() const { return _closed; }

    const ImageCacheEntries &entries() const { return _entries; }
    std::optional<QString> value(const QString &key) const;
    qsizetype totalCharacters() const { return _total; }
    bool isSavePending() const { return _imageCacheSaveTimer->isActive(); }

Q_SIGNALS:
    // A save finished (true) or failed (false); failures are otherwise ignored.
    void saveFinished(bool written);

private:
    qsizetype _indexOf(const QString &key) const;
    void _scheduleSave();
    void _save();

    ClockTimer *_imageCacheSaveTimer;
    QPointer<AccountScopedStorage> _storage;
    ImageCacheEntries _entries;
    qsizetype _total = 0;
    bool _closed = false;
};

} // namespace ostrel
