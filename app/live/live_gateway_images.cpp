#include "app/live/live_gateway.h"

#include "app/core/json_read.h"

#include <QJsonDocument>

namespace ostrel {

namespace {
const QString kChannelsKey = QStringLiteral("channels");
const QString kAvatarPrefix = QStringLiteral("avatar:");
} // namespace

QCoro::Task<> LiveGateway::_loadImageCache() {
    QPointer<LiveGateway> self(this);
    if (!_storage)
        co_return;
    LiveImageCacheEntries entries;
    try {
        entries = co_await _storage->loadImageCache();
    } catch (...) {
        co_return;
    }
    if (!self || _disposed || _accountClosed || entries.isEmpty())
        co_return;
    _imageCache = entries;
    const QJsonArray cachedChannels = _cachedChannels();
    LiveStringMap avatars = _cachedAvatars();
    if (avatars.isEmpty() && cachedChannels.isEmpty())
        co_return;
    // What this session already received is newer than the stored copy.
    avatars.insert(_snapshot.avatars());
    const QJsonArray channels = _snapshot.channels().isEmpty() ? cachedChannels : _snapshot.channels();
    _update(_snapshot.copyWith({.channels = channels, .avatars = avatars}));
}

QCoro::Task<> LiveGateway::_loadSavedChannel() {
    QPointer<LiveGateway> self(this);
    if (!_storage)
        co_return;
    QString channelId;
    try {
        channelId = co_await _storage->loadLastChannel();
    } catch (...) {
        co_return;
    }
    if (!self || _disposed || _accountClosed)
        co_return;
    _savedChannelId = channelId;
    if (_snapshot.channelId().isEmpty())
        _joinPreferredChannel(_snapshot.channels());
}

QJsonArray LiveGateway::_cachedChannels() const {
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

LiveStringMap LiveGateway::_cachedAvatars() const {
    LiveStringMap avatars;
    for (const auto &[key, value] : _imageCache) {
        if (key.startsWith(kAvatarPrefix))
            avatars.insert(key.mid(kAvatarPrefix.size()), value);
    }
    return avatars;
}

void LiveGateway::_requestAvatar(const QString &callsign) {
    const QString normalized = callsign.trimmed().toUpper();
    if (normalized.isEmpty() || _avatarKnown.contains(normalized) || _avatarRequested.contains(normalized))
        return;
    _avatarRequested.insert(normalized);
    const bool sent = send(LiveMessage{{QStringLiteral("type"), QStringLiteral("avatar_request")},
                                       {QStringLiteral("callsign"), normalized}},
                           {.reconnectOnFailure = false});
    if (!sent)
        _avatarRequested.remove(normalized);
}

} // namespace ostrel
