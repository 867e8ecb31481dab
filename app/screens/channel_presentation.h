#pragma once

#include "app/live/live_snapshot.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace ostrel {

// Channel presentation shared by the home pages: built-in channels,
// ownership, the visible channel list, counts, country codes and images.
namespace channels {

inline QString worldwideChannelId() {
    return QStringLiteral("chn_worldwide");
}
inline QString audioTestChannelId() {
    return QStringLiteral("chn_audio_test");
}
inline QString worldwideChannelNumber() {
    return QStringLiteral("100000");
}
inline QString audioTestChannelNumber() {
    return QStringLiteral("100001");
}

// False for no channel (an empty record).
bool _isBuiltInChannel(const QJsonObject &channel);

// Base callsigns ("-L"/"-R" removed, upper-case) compared with the active station's.
bool _owns(const QJsonObject &channel, const QString &activeStation);
bool _administers(const QJsonObject &channel, const QString &activeStation);
bool _isPinnedChannel(const QJsonObject &channel, const QString &activeStation);

// Two-letter country code for a code or a country name; "" when unknown.
QString _countryCode(const QString &text);

// The bytes of base64 image text (optionally a data URI); null for blank or
// undecodable text. Cached by the full text, at most kImageCacheLimit entries.
QByteArray _decodeImageData(const QString &text);
constexpr int kImageCacheLimit = 128;
// A picture given as image text, decoded within bounds: one that declares
// more than kMaxNetworkImagePixels is refused before its pixels are
// allocated, and a larger one is decoded within kNetworkImageSide square.
// Null when blank, undecodable or refused.
QImage _decodeImage(const QString &text);
constexpr qint64 kMaxNetworkImagePixels = 2048 * 2048;
constexpr int kNetworkImageSide = 512;
int imageCacheSize();
// How many times text was actually decoded (cache misses), for the cache's tests.
int imageDecodeCount();
void clearImageCache();

// The first non-blank value of the keys, trimmed; "" when all are blank.
QString _firstProfileValue(const QJsonObject &channel, const QStringList &keys);

struct ChannelListQuery {
    QSet<QString> hiddenChannelIds;
    QSet<QString> favoriteChannelIds;
    QString activeStation;
    bool searching = false;
    QString query;
};

// The channels the page lists: mode filter, text filter, then sort.
QList<QJsonObject> visibleChannels(const QJsonArray &channels, const ChannelListQuery &query);

// The "connected" integer of the channel's counts entry (0 when missing).
int connectedCount(const QJsonObject &channelCounts, const QString &channelId);
// The counts entry's "limit", else the channel's "connection_limit", else "—".
QString limitText(const QJsonObject &channelCounts, const QJsonObject &channel);

// "🔒 " for a protected channel, then the name (or `fallback`).
QString channelTitle(const QJsonObject &channel, const QString &fallback = QStringLiteral("Channel"));
// "ID: <number>   Owner: <OWNER or —>".
QString channelListLine(const QJsonObject &channel);

// The station may change channels: connected and no join in progress.
bool canChangeChannel(const LiveSnapshot &snapshot);
// The joined channel is this one, connected and no join in progress.
bool isActiveJoinedChannel(const LiveSnapshot &snapshot, const QString &channelId);

// "worldwide" or the lower-case country code of the channel's location mark.
QString locationMark(const QJsonObject &channel);

// The tile behind an avatar's letters: light on the light theme, muted on the dark.
struct TileColours {
    QColor background;
    QColor text;
};
TileColours avatarTileColours();

// The square channel avatar: image, built-in logo or initial.
QPixmap _channelAvatar(const QJsonObject &channel, int radius, int size);

} // namespace channels
} // namespace ostrel
