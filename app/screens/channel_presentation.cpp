/*
 * Turns channel records, which are plain JSON objects, into what the pages show: a filtered and
 * sorted list, short texts, ownership checks and avatar pixmaps. Station comparisons go through
 * base(), so both sides of a callsign comparison are reduced the same way. An avatar passes
 * through two caches: _decodeImageData() keeps decoded bytes by their text, and _channelAvatar()
 * keeps finished pixmaps by everything that affects the drawing. Both caches are static and have
 * no lock, so callers must stay on one thread.
 */
#include "app/screens/channel_presentation.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/history/upright_image.h"

#include <QCache>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>
#include <deque>

namespace ostrel::channels {

namespace {

QString field(const QJsonObject &channel, const char *key) {
    return json::text(channel, QLatin1StringView(key));
}

QString base(const QString &callsign) {
    return baseCallsign(callsign);
}

// Decoded bytes by their full source text. `order` lists the same keys from oldest to newest
// insertion, so the two must change together. `decodes` counts attempts, failed ones included.
struct ImageCache {
    QHash<QString, QByteArray> entries;
    std::deque<QString> order;
    int decodes = 0;
};

// Process-wide by design: every screen shows the same channel images.
ImageCache &imageCache() {
    static ImageCache cache;
    return cache;
}

} // namespace

// One match is enough: the id and the name are compared without regard to case, the number
// exactly. A channel named "Audio Test" therefore counts as built-in whatever its id.
bool _isBuiltInChannel(const QJsonObject &channel) {
    if (channel.isEmpty())
        return false;
    const QString id = field(channel, "channel_id").toLower();
    const QString number = field(channel, "channel_number");
    const QString name = field(channel, "name").trimmed().toLower();
    return id == worldwideChannelId() || id == audioTestChannelId() || number == worldwideChannelNumber() ||
           number == audioTestChannelNumber() || name == QLatin1String("worldwide channel") ||
           name == QLatin1String("audio test");
}

bool _owns(const QJsonObject &channel, const QString &activeStation) {
    const QString mine = base(activeStation);
    const QString owner = base(field(channel, "owner_callsign"));
    // The empty check matters: with no active station, a channel that has no owner would otherwise
    // compare equal and count as owned.
    return !mine.isEmpty() && owner == mine;
}

bool _administers(const QJsonObject &channel, const QString &activeStation) {
    const QString mine = base(activeStation);
    // An empty station must not match a blank entry in the list, and a value that is not an array
    // names no administrators.
    if (mine.isEmpty() || !channel.value(QLatin1String("admin_callsigns")).isArray())
        return false;
    const QJsonArray admins = json::list(channel, QLatin1String("admin_callsigns"));
    return std::any_of(admins.begin(), admins.end(),
                       [&](const QJsonValue &entry) { return base(json::text(entry)) == mine; });
}

bool _isPinnedChannel(const QJsonObject &channel, const QString &activeStation) {
    return _owns(channel, activeStation) || _administers(channel, activeStation);
}

QString _countryCode(const QString &text) {
    static const QHash<QString, QString> codes{{"united states", "US"},
                                               {"united states of america", "US"},
                                               {"usa", "US"},
                                               {"canada", "CA"},
                                               {"mexico", "MX"},
                                               {"philippines", "PH"},
                                               {"united kingdom", "GB"},
                                               {"england", "GB"},
                                               {"australia", "AU"},
                                               {"new zealand", "NZ"},
                                               {"japan", "JP"},
                                               {"germany", "DE"},
                                               {"france", "FR"},
                                               {"italy", "IT"},
                                               {"spain", "ES"},
                                               {"brazil", "BR"},
                                               {"india", "IN"},
                                               {"south korea", "KR"},
                                               {"netherlands", "NL"},
                                               {"belgium", "BE"},
                                               {"switzerland", "CH"},
                                               {"sweden", "SE"},
                                               {"norway", "NO"},
                                               {"denmark", "DK"},
                                               {"finland", "FI"},
                                               {"ireland", "IE"},
                                               {"portugal", "PT"},
                                               {"poland", "PL"},
                                               {"indonesia", "ID"}};
    const QString trimmed = text.trimmed();
    // Two letters are taken as a code without a lookup, so "de" gives "DE"; longer text such as "
    // Germany " is looked up by its trimmed, lower-case name and gives "DE" too.
    const QString code = trimmed.size() == 2 ? trimmed.toUpper() : codes.value(trimmed.toLower());
    // A name missing from the table comes back empty from the lookup and so ends here as "".
    return code.size() == 2 ? code : QString();
}

QByteArray _decodeImageData(const QString &text) {
    if (text.trimmed().isEmpty())
        return {};
    ImageCache &cache = imageCache();
    // Looked up by the text as given, before any trimming or prefix removal, so a hit costs no
    // decoding. A hit does not move the entry in `order`: eviction goes by age, not by last use.
    if (auto found = cache.entries.constFind(text); found != cache.entries.constEnd())
        return *found;
    // The base64 alphabet has no comma, so whatever follows the last one is the payload.
    // "data:image/png;base64,AAAA" leaves "AAAA", and text without a comma is used whole.
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    const QString payload = (comma >= 0 ? text.mid(comma + 1) : text).trimmed();
    ++cache.decodes;
    // Strict decoding: one invalid character fails the whole text, where the default mode would
    // skip it and return altered bytes.
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Failures are not cached, so the same bad text is decoded and counted again on the next call.
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    // Makes room before inserting, so the cache never exceeds the limit: at 128 entries the oldest
    // goes, leaving 127, and the new one makes 128 again. The key is known to be absent here, so
    // `order` never holds it twice.
    while (cache.entries.size() >= kImageCacheLimit && !cache.order.empty()) {
        cache.entries.remove(cache.order.front());
        cache.order.pop_front();
    }
    cache.entries.insert(text, decoded.decoded);
    cache.order.push_back(text);
    return decoded.decoded;
}

QImage _decodeImage(const QString &text) {
    const QByteArray bytes = _decodeImageData(text);
    if (bytes.isEmpty())
        return {};
    return UprightImage::decode(bytes, kMaxNetworkImagePixels, kNetworkImageSide).image;
}

int imageCacheSize() {
    return int(imageCache().entries.size());
}
int imageDecodeCount() {
    return imageCache().decodes;
}
void clearImageCache() {
    // Replacing the whole struct also sets the decode count back to zero.
    imageCache() = ImageCache();
}

QString _firstProfileValue(const QJsonObject &channel, const QStringList &keys) {
    for (const QString &key : keys) {
        const QString value = json::text(channel.value(key)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QList<QJsonObject> visibleChannels(const QJsonArray &channels, const ChannelListQuery &query) {
    static const char *const searched[] = {"channel_id",       "channel_number", "name",
                                           "display_location", "location_scope", "city",
                                           "country",          "country_code",   "owner_callsign"};
    const QString needle = query.query.trimmed().toLower();
    QList<QJsonObject> out;
    for (const QJsonObject &channel : json::maps(channels)) {
        // Owned and administered channels are never treated as hidden, even when their id is in
        // the hidden set.
        const bool hidden = query.hiddenChannelIds.contains(field(channel, "channel_id")) &&
                            !_isPinnedChannel(channel, query.activeStation);
        // Searching lists the hidden channels and the normal mode lists the others, so a channel
        // appears in exactly one of the two. A pinned channel is therefore never found while
        // searching.
        if (query.searching != hidden)
            continue;
        // The text may occur anywhere in one of the searched fields. A blank query skips this test
        // and keeps every channel of the current mode.
        if (!needle.isEmpty() && std::none_of(std::begin(searched), std::end(searched), [&](const char *key) {
                return field(channel, key).toLower().contains(needle);
            }))
            continue;
        out.append(channel);
    }
    if (query.searching) {
        // While searching, the worldwide channel sorts first and the audio test second, by number;
        // the rest follow by name.
        const auto group = [](const QJsonObject &channel) {
            const QString number = field(channel, "channel_number");
            return number == worldwideChannelNumber() ? 0 : number == audioTestChannelNumber() ? 1 : 2;
        };
        std::stable_sort(out.begin(), out.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            const int ga = group(a), gb = group(b);
            if (ga != gb)
                return ga < gb;
            return field(a, "name").toLower() < field(b, "name").toLower();
        });
    } else {
        // Puts favourites first and nothing more: two favourites, or two others, compare as equal,
        // and the stable sort leaves them in the order they arrived.
        std::stable_sort(out.begin(), out.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            return query.favoriteChannelIds.contains(field(a, "channel_id")) &&
                   !query.favoriteChannelIds.contains(field(b, "channel_id"));
        });
    }
    return out;
}

int connectedCount(const QJsonObject &channelCounts, const QString &channelId) {
    return int(json::integer(json::map(channelCounts.value(channelId)), QLatin1String("connected")));
}

QString limitText(const QJsonObject &channelCounts, const QJsonObject &channel) {
    const QJsonObject entry = json::map(channelCounts.value(field(channel, "channel_id")));
    QString limit = json::text(entry, QLatin1String("limit"));
    // An entry without a limit falls back to the channel's own record, so the live counts win when
    // both are present.
    if (limit.isEmpty())
        limit = field(channel, "connection_limit");
    return limit.isEmpty() ? QStringLiteral("—") : limit;
}

QString channelTitle(const QJsonObject &channel, const QString &fallback) {
    const QString name = field(channel, "name");
    return (json::isTrue(channel, QLatin1String("password_protected")) ? QStringLiteral("🔒 ") : QString()) +
           (name.isEmpty() ? fallback : name);
}

QString channelListLine(const QJsonObject &channel) {
    const QString owner = field(channel, "owner_callsign").toUpper();
    return QStringLiteral("ID: ") + field(channel, "channel_number") + QStringLiteral("   Owner: ") +
           (owner.isEmpty() ? QStringLiteral("—") : owner);
}

bool canChangeChannel(const LiveSnapshot &snapshot) {
    return snapshot.status() == LiveStatus::connected && snapshot.pendingChannelId().isEmpty();
}

bool isActiveJoinedChannel(const LiveSnapshot &snapshot, const QString &channelId) {
    // The empty check keeps a blank id from matching a snapshot that has no channel either.
    return !channelId.isEmpty() && channelId == snapshot.channelId() && canChangeChannel(snapshot);
}

QString locationMark(const QJsonObject &channel) {
    const QString code = field(channel, "country_code");
    // Either location field can mark the channel as worldwide even if it has a country code; a
    // missing code has the same result.
    if (field(channel, "location_scope") == QLatin1String("worldwide") ||
        field(channel, "display_location") == QLatin1String("worldwide") || code.isEmpty())
        return QStringLiteral("worldwide");
    return code.toLower();
}

TileColours avatarTileColours() {
    // The theme is read from the window colour: a lightness below one half counts as dark.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    if (dark)
        return {QColor(0x1F, 0x33, 0x52), QColor(0xA9, 0xC8, 0xF5)};
    return {QColor(0xDB, 0xEA, 0xFE), QColor(0x1D, 0x4E, 0xD8)};
}

QPixmap _channelAvatar(const QJsonObject &channel, int radius, int size) {
    QString data = field(channel, "avatar_full_data");
    // The full picture is preferred; the other one is used when it is blank.
    if (data.trimmed().isEmpty())
        data = field(channel, "avatar_data");
    const bool builtIn = _isBuiltInChannel(channel);
    const QString name = field(channel, "name").trimmed();
    const QString initial = name.isEmpty() ? QStringLiteral("#") : name.left(1).toUpper();
    // Rows are rebuilt as the live state changes; decoding and drawing is the costly part.
    static QCache<QString, QPixmap> drawn(96);
    const TileColours tile = avatarTileColours();
    // Anything that changes the drawing must be part of this key, or a stale avatar is returned.
    // The background colour stands for the theme, and the length and hash stand for the image
    // text, which would be long to keep. Of the name just the initial is needed, because no more
    // of it is drawn.
    const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
                            .arg(tile.background.name())
                            .arg(radius)
                            .arg(size)
                            .arg(builtIn)
                            .arg(initial)
                            .arg(data.size())
                            .arg(qHash(data), 0, 16);
    if (const QPixmap *hit = drawn.object(key))
        return *hit;

    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    // Set before the background is filled, so the corners outside the rounded square stay
    // transparent.
    painter.setClipPath(clip);
    painter.fillRect(pixmap.rect(), tile.background);
    const QImage image = _decodeImage(data);
    // Blank, undecodable or refused image text gives a null image and falls through to the logo or
    // the initial.
    if (!image.isNull()) {
        painter.drawImage(QRect(0, 0, size, size),
                          image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    } else if (builtIn) {
        // Leaves a sixth on each side: at size 48 the inset is 8 and the logo is 32 square.
        const int inset = size / 6;
        QIcon(QStringLiteral(":/ostrel/icons/ostrel_logo.svg"))
            .paint(&painter, QRect(inset, inset, size - 2 * inset, size - 2 * inset));
    } else {
        QFont font = painter.font();
        font.setBold(true);
        // At size 48 this gives 18 pixels. The lower bound is there because a pixel size must be
        // above zero, and a size of 2 would round down to 0.
        font.setPixelSize(std::max(1, int(size * 0.38)));
        painter.setFont(font);
        painter.setPen(tile.text);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, initial);
    }
    // Ended before the copy below, so that the copy can share the pixels instead of duplicating a
    // pixmap that is still being painted.
    painter.end();
    // The cache takes ownership of this pointer, so the caller gets the local pixmap instead.
    drawn.insert(key, new QPixmap(pixmap));
    return pixmap;
}

} // namespace ostrel::channels
