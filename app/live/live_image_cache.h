#pragma once

#include "app/core/clock.h"
#include "app/live/live_gateway_services.h"
#include "app/live/live_snapshot.h"

#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace ostrel {

// The images a session keeps for the next one (the channel list with its small
// images, and avatars by callsign), saved half a second after the last change,
// and the avatars this connection asked for or already knows.
class LiveImageCache : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxCachedImages = 96;
    static constexpr qsizetype kMaxCachedCharacters = 12'582'912;
    static constexpr int kSaveDelayMs = 500;

    using Save = std::function<void(const LiveImageCacheEntries &entries)>;
    LiveImageCache(Clock &clock, Save save, QObject *parent = nullptr);

    const LiveImageCacheEntries &entries() const { return _imageCache; }
    // Takes what the storage held; ignored once closed.
    void restore(const LiveImageCacheEntries &entries);
    // Stops saving and forgets everything (the account's persistence stopped).
    void close();
    bool isClosed() const { return _closed; }

    QJsonArray cachedChannels() const;
    LiveStringMap cachedAvatars() const;
    // Keeps `value` under `key` as the newest entry, dropping the oldest beyond 96
    // entries or 12 MiB of text.
    void cacheImage(const QString &key, const QString &value);
    void removeCachedImage(const QString &key);
    // An avatar arrived: kept, or forgotten when empty.
    void cacheAvatar(const QString &callsign, const QString &dataUrl);
    // The channels with the cached small image where they came without one; the result is cached.
    QJsonArray mergeCachedChannelImages(const QJsonArray &channels);
    const ClockTimer &saveTimer() const { return *_imageCacheSaveTimer; }

    // Avatar requests of this connection, by upper-cased callsign. claim is false
    // when the avatar is known or already asked for.
    bool claimAvatarRequest(const QString &callsign);
    void dropAvatarRequest(const QString &callsign) { _avatarRequested.remove(callsign); }
    void avatarArrived(const QString &callsign);
    void forgetAvatarRequests();
    const QSet<QString> &avatarRequested() const { return _avatarRequested; }

private:
    void _scheduleImageCacheSave();
    void _saveImageCache();

    Clock &_clock;
    Save _save;
    bool _closed = false;
    LiveImageCacheEntries _imageCache;
    QSet<QString> _avatarRequested;
    QSet<QString> _avatarKnown;
    ClockTimer *_imageCacheSaveTimer = nullptr;
};

} // namespace ostrel
