/*
 * Fills the live snapshot from what the account storage kept and adds avatars as the server sends
 * them. The two loaders are coroutines that read from storage, check that the gateway and its
 * session are still there, and only then touch gateway state. Avatar requests and arrivals meet in
 * _images, so both sides trim and upper-case the callsign to arrive at the same key.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"

namespace ostrel {

using namespace Qt::StringLiterals;

QCoro::Task<> LiveGateway::_loadImageCache() {
    // The gateway can be destroyed while the coroutine waits for storage; this pointer then turns
    // null.
    QPointer<LiveGateway> self(this);
    LiveAccountStorage *storage = _session.storage();
    if (!storage)
        co_return;
    LiveImageCacheEntries entries;
    try {
        entries = co_await storage->loadImageCache();
    } catch (...) {
        // Only a head start is lost; the server sends everything again.
        reportUnhandledError(QStringLiteral("Loading the image cache"), std::current_exception());
        co_return;
    }
    // self is tested first, because the session check after it already reads a member of the
    // gateway.
    if (!self || !_session.isOpen() || entries.isEmpty())
        co_return;
    _images->restore(entries);
    const QJsonArray cachedChannels = _images->cachedChannels();
    LiveStringMap avatars = _images->cachedAvatars();
    if (avatars.isEmpty() && cachedChannels.isEmpty())
        co_return;
    // What this session already received is newer than the stored copy.
    avatars.insert(_snapshot.avatars());
    // Channels are taken whole from one side, not merged like the avatars: the cached list counts
    // only while the snapshot has none.
    const QJsonArray channels = _snapshot.channels().isEmpty() ? cachedChannels : _snapshot.channels();
    _update(_snapshot.copyWith({.channels = channels, .avatars = avatars}));
}

QCoro::Task<> LiveGateway::_loadSavedChannel() {
    QPointer<LiveGateway> self(this);
    LiveAccountStorage *storage = _session.storage();
    if (!storage)
        co_return;
    QString channelId;
    try {
        channelId = co_await storage->loadLastChannel();
    } catch (...) {
        reportUnhandledError(QStringLiteral("Loading the saved channel"), std::current_exception());
        co_return;
    }
    if (!self || !_session.isOpen())
        co_return;
    _channelJoin->setSavedChannelId(channelId);
    // A channel that was set while storage was being read is left alone.
    if (_snapshot.channelId().isEmpty())
        _joinPreferredChannel(_snapshot.channels());
}

void LiveGateway::_requestAvatar(const QString &callsign) {
    const QString normalized = callsign.trimmed().toUpper();
    if (!_images->claimAvatarRequest(normalized))
        return;
    const bool sent = send(LiveMessage{{QStringLiteral("type"), QStringLiteral("avatar_request")},
                                       {QStringLiteral("callsign"), normalized}},
                           {.reconnectOnFailure = false});
    // The claim is given back when nothing was sent, since no answer will come to settle it.
    if (!sent)
        _images->dropAvatarRequest(normalized);
}

QCoro::Task<> LiveGateway::_handleProfileAvatar(QJsonObject message) {
    const QString callsign = json::text(message, "callsign"_L1).trimmed().toUpper();
    if (callsign.isEmpty())
        co_return;
    const QString data = json::text(message, "data_url"_L1);
    _images->avatarArrived(callsign);
    _images->cacheAvatar(callsign, data);
    LiveStringMap avatars = _snapshot.avatars();
    avatars.insert(callsign, data);
    _update(_snapshot.copyWith({.avatars = avatars}));
}

} // namespace ostrel
