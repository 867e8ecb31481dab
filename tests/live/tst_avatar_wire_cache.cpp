/*
 * Checks AvatarWireCache, which unpacks "avatar_cached" envelopes: it stores the images they carry
 * under their hashes, replaces references in the inner message by the stored text and returns that
 * message. Stored images last across decode() calls until a reset or the limits drop them. On
 * reconnection, reconnectHashes() names the images that the gateway may send by reference alone.
 */
#include "app/live/avatar_wire_cache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel;

namespace {

QString hash(char c) {
    return QString(64, QLatin1Char(c));
}

QJsonObject envelope(const QJsonObject &avatars, const QJsonValue &message, bool reset = false) {
    QJsonObject e{{"type", "avatar_cached"}, {"message", message}};
    // An empty map is left out instead of being sent as {}, so envelope({}, ...) stands for a
    // frame that has no avatars key at all.
    if (!avatars.isEmpty())
        e.insert("avatars", avatars);
    if (reset)
        e.insert("reset", true);
    return e;
}

// A reference is an object whose only key is $avatar. With a second key it is ordinary data, as
// the "kept" entry in expandsReferencesEverywhere shows.
QJsonObject ref(const QString &h) {
    return QJsonObject{{"$avatar", h}};
}

} // namespace

class TestAvatarWireCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- wire cache

    void otherValuesPassThrough_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("chat") << QJsonValue(QJsonObject{{"type", "chat"}, {"text", "hi"}});
        QTest::newRow("list") << QJsonValue(QJsonArray{1, 2});
        // The bare text equals the envelope's type name, but only an object with that type is
        // unpacked.
        QTest::newRow("text") << QJsonValue("avatar_cached");
    }
    void otherValuesPassThrough() {
        QFETCH(QJsonValue, value);
        AvatarWireCache cache;
        QCOMPARE(cache.decode(value), value);
        QCOMPARE(cache.size(), 0);
    }

    void expandsReferencesEverywhere() {
        AvatarWireCache cache;
        const QJsonObject message{
            {"type", "station_list"},
            {"profiles", QJsonObject{{"W1OST", QJsonObject{{"avatar", ref(hash('a'))}}}}},
            {"list", QJsonArray{ref(hash('b')), QJsonArray{ref(hash('a'))}, 7}},
            {"kept", QJsonObject{{"$avatar", hash('a')}, {"extra", 1}}}};
        // The same frame brings the images and the references to them, so its avatars have to be
        // stored before its message is expanded.
        const QJsonValue out =
            cache.decode(envelope(QJsonObject{{hash('a'), "data:A"}, {hash('b'), "data:B"}}, message));
        const QJsonObject expected{{"type", "station_list"},
                                   {"profiles", QJsonObject{{"W1OST", QJsonObject{{"avatar", "data:A"}}}}},
                                   {"list", QJsonArray{"data:B", QJsonArray{"data:A"}, 7}},
                                   {"kept", QJsonObject{{"$avatar", hash('a')}, {"extra", 1}}}};
        QCOMPARE(out, QJsonValue(expected));
        // A later frame may refer to the hash alone.
        QCOMPARE(cache.decode(envelope({}, ref(hash('b')))), QJsonValue("data:B"));
    }

    void resetWithoutAvatarsClearsAndStillDispatches() {
        AvatarWireCache cache;
        cache.decode(envelope(QJsonObject{{hash('a'), "data:A"}}, QJsonValue::Null));
        const QJsonObject inner{{"type", "pong"}};
        // The reset empties the cache, yet the inner message is still returned. Losing it would
        // drop a normal gateway message such as this pong.
        QCOMPARE(cache.decode(envelope({}, inner, true)), QJsonValue(inner));
        QCOMPARE(cache.size(), 0);
        QVERIFY_THROWS_EXCEPTION(AvatarCacheFormatError, cache.decode(envelope({}, ref(hash('a')))));
    }

    void invalidEntries_data() {
        QTest::addColumn<QJsonObject>("avatars");
        QTest::addColumn<QString>("error");
        // The length is right, 63 + 1 = 64 characters, so the capital A alone makes the hash
        // invalid. The next row has lower case but only 63 characters.
        QTest::newRow("upper-case hash")
            << QJsonObject{{QString(63, 'a') + "A", "x"}} << "Invalid avatar cache entry";
        QTest::newRow("short hash") << QJsonObject{{QString(63, 'a'), "x"}} << "Invalid avatar cache entry";
        QTest::newRow("value not text") << QJsonObject{{hash('c'), 5}} << "Invalid avatar cache entry";
    }
    void invalidEntries() {
        QFETCH(QJsonObject, avatars);
        QFETCH(QString, error);
        AvatarWireCache cache;
        try {
            // The null message contains no reference, so only the avatars map can raise the error.
            cache.decode(envelope(avatars, QJsonValue::Null));
            QFAIL("expected a format error");
        } catch (const AvatarCacheFormatError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    void entriesBeforeABadOneStay() {
        AvatarWireCache cache;
        // Keys are taken in sorted order: "1…" comes before "f…" and the bad "g…".
        const QJsonObject avatars{{hash('1'), "one"}, {hash('f'), "eff"}, {QString(64, 'g'), "bad"}};
        // Each entry is stored as soon as it has passed its check, and an error does not undo the
        // earlier ones: two of the three stay.
        QVERIFY_THROWS_EXCEPTION(AvatarCacheFormatError, cache.decode(envelope(avatars, QJsonValue::Null)));
        QCOMPARE(cache.hashes(), (QStringList{hash('1'), hash('f')}));
    }

    void missingReference() {
        AvatarWireCache cache;
        try {
            cache.decode(envelope({}, QJsonArray{ref(hash('d'))}));
            QFAIL("expected a format error");
        } catch (const AvatarCacheFormatError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Missing avatar cache entry"));
        }
    }

    void replacingKeepsPosition() {
        AvatarWireCache cache;
        cache.decode(envelope(QJsonObject{{hash('a'), "1"}}, 0));
        cache.decode(envelope(QJsonObject{{hash('b'), "2"}}, 0));
        cache.decode(envelope(QJsonObject{{hash('a'), "3"}}, 0));
        // Storing a hash again changes its text but not its place. Hash a therefore still counts
        // as older than b when the newest entries are chosen.
        QCOMPARE(cache.hashes(), (QStringList{hash('a'), hash('b')}));
        QCOMPARE(cache.text(hash('a')), std::optional<QString>("3"));
    }

    void reconnectAnnouncesTheNewest32() {
        AvatarWireCache cache;
        QStringList all;
        for (int i = 0; i < 40; ++i) {
            // The number is written as 64 hexadecimal digits with leading zeros, so 10 becomes 63
            // zeros and an "a": a valid, distinct hash for each round.
            const QString h = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
            all.append(h);
            cache.decode(envelope(QJsonObject{{h, "img" + QString::number(i)}}, 0));
        }
        const QStringList announced = cache.reconnectHashes();
        // Of the 40 entries the first 8 fall away and numbers 8 to 39 remain, listed from oldest
        // to newest. The cache must hold exactly the announced ones afterwards, or it could fail
        // to expand a hash it has promised.
        QCOMPARE(announced, all.mid(8));
        QCOMPARE(cache.hashes(), all.mid(8));
        QVERIFY(!cache.text(all.first()));
    }

    void reconnectSkipsWhatExceedsTheCharacterLimit() {
        AvatarWireCache cache;
        cache.decode(envelope(QJsonObject{{hash('a'), QString(10, 'x')}}, 0));
        // One character too many next to c: 6 + (limit - 5) = limit + 1. By itself b would fit, so
        // it is skipped only because the newer c is counted first.
        cache.decode(
            envelope(QJsonObject{{hash('b'), QString(AvatarWireCache::maxAnnouncedCharacters - 5, 'y')}}, 0));
        cache.decode(envelope(QJsonObject{{hash('c'), QString(6, 'z')}}, 0));
        // c (6) fits, b would pass the limit and is skipped, a still fits after it.
        QCOMPARE(cache.reconnectHashes(), (QStringList{hash('a'), hash('c')}));
    }

    void secondConnectionAnnouncesCachedHashes() {
        AvatarWireCache cache;
        // First connection: the gateway sends the image once, then by reference.
        const QJsonValue first = cache.decode(envelope(
            QJsonObject{{hash('e'), "data:image/png;base64,RQ=="}},
            QJsonObject{{"type", "profile_avatar"}, {"callsign", "W1OST"}, {"data_url", ref(hash('e'))}}));
        QCOMPARE(first.toObject().value("data_url").toString(), QStringLiteral("data:image/png;base64,RQ=="));
        // Reconnection: the hashes go into "authenticate"; a reference alone still expands.
        QCOMPARE(cache.reconnectHashes(), QStringList{hash('e')});
        // Same cache object, no avatars and no reset: the image can only come from what the first
        // connection stored.
        const QJsonValue second = cache.decode(envelope(
            {},
            QJsonObject{{"type", "profile_avatar"}, {"callsign", "W1OST"}, {"data_url", ref(hash('e'))}}));
        QCOMPARE(second, first);
    }
};

QTEST_GUILESS_MAIN(TestAvatarWireCache)
#include "tst_avatar_wire_cache.moc"
