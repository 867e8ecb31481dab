#include "app/live/account_storage.h"
#include "app/live/avatar_wire_cache.h"
#include "app/live/fake_clock.h"
#include "app/live/image_cache.h"
#include "tests/support/task_wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using ostrel::test::waitTask;

namespace {

QString hash(char c) {
    return QString(64, QLatin1Char(c));
}

QJsonObject envelope(const QJsonObject &avatars, const QJsonValue &message, bool reset = false) {
    QJsonObject e{{"type", "avatar_cached"}, {"message", message}};
    if (!avatars.isEmpty())
        e.insert("avatars", avatars);
    if (reset)
        e.insert("reset", true);
    return e;
}

QJsonObject ref(const QString &h) {
    return QJsonObject{{"$avatar", h}};
}

AuthenticatedAccount account(const QString &id) {
    return AuthenticatedAccount::fromResponse(
        QJsonObject{{"ok", true}, {"account", QJsonObject{{"account_id", id}}}, {"session_token", "tok_1"}});
}

} // namespace

class TestAvatarWireCache : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<QSettings> _settings;

    void reopenSettings() {
        _settings.reset();
        _settings = std::make_unique<QSettings>(_dir.filePath("prefs.ini"), QSettings::IniFormat);
    }
    std::unique_ptr<AccountScopedStorage> storageFor(const QString &id, StringWriter writer = {}) {
        return std::make_unique<AccountScopedStorage>(
            account(id), AccountScopedStorage::Environment{[this] { return _settings.get(); }, writer, {}});
    }

private Q_SLOTS:
    void init() {
        QFile::remove(_dir.filePath("prefs.ini"));
        reopenSettings();
    }

    // ---- wire cache

    void otherValuesPassThrough_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("chat") << QJsonValue(QJsonObject{{"type", "chat"}, {"text", "hi"}});
        QTest::newRow("list") << QJsonValue(QJsonArray{1, 2});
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
        QCOMPARE(cache.decode(envelope({}, inner, true)), QJsonValue(inner));
        QCOMPARE(cache.size(), 0);
        QVERIFY_THROWS_EXCEPTION(AvatarCacheFormatError, cache.decode(envelope({}, ref(hash('a')))));
    }

    void invalidEntries_data() {
        QTest::addColumn<QJsonObject>("avatars");
        QTest::addColumn<QString>("error");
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
        QCOMPARE(cache.hashes(), (QStringList{hash('a'), hash('b')}));
        QCOMPARE(cache.text(hash('a')), std::optional<QString>("3"));
    }

    void reconnectAnnouncesTheNewest32() {
        AvatarWireCache cache;
        QStringList all;
        for (int i = 0; i < 40; ++i) {
            const QString h = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
            all.append(h);
            cache.decode(envelope(QJsonObject{{h, "img" + QString::number(i)}}, 0));
        }
        const QStringList announced = cache.reconnectHashes();
        QCOMPARE(announced, all.mid(8));
        QCOMPARE(cache.hashes(), all.mid(8));
        QVERIFY(!cache.text(all.first()));
    }

    void reconnectSkipsWhatExceedsTheCharacterLimit() {
        AvatarWireCache cache;
        cache.decode(envelope(QJsonObject{{hash('a'), QString(10, 'x')}}, 0));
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
        const QJsonValue second = cache.decode(envelope(
            {},
            QJsonObject{{"type", "profile_avatar"}, {"callsign", "W1OST"}, {"data_url", ref(hash('e'))}}));
        QCOMPARE(second, first);
    }

    // ---- request bookkeeping

    void avatarRequestedOncePerConnection() {
        AvatarRequests requests;
        QList<QJsonObject> sent;
        const auto send = [&sent](const QJsonObject &m) {
            sent.append(m);
            return true;
        };
        QVERIFY(requests.request(" w1ost ", send));
        QVERIFY(!requests.request("W1OST", send));
        QVERIFY(!requests.request("  ", send));
        QCOMPARE(sent, (QList<QJsonObject>{QJsonObject{{"type", "avatar_request"}, {"callsign", "W1OST"}}}));

        const auto answer = requests.answer(QJsonObject{{"type", "profile_avatar"}, {"callsign", "w1ost "}});
        QVERIFY(answer);
        QCOMPARE(answer->callsign, QStringLiteral("W1OST"));
        QCOMPARE(answer->data, QString());
        QVERIFY(requests.isKnown("W1OST") && !requests.isRequested("W1OST"));
        QVERIFY(!requests.request("W1OST", send));
        QVERIFY(!requests.answer(QJsonObject{{"type", "profile_avatar"}}));

        requests.clear(); // a new connection attempt
        QVERIFY(requests.request("W1OST", send));
        QCOMPARE(sent.size(), 2);
    }

    void unwrittenRequestIsForgotten() {
        AvatarRequests requests;
        QVERIFY(!requests.request("K2TALK", [](const QJsonObject &) { return false; }));
        QVERIFY(!requests.isRequested("K2TALK"));
        QVERIFY(requests.request("K2TALK", [](const QJsonObject &) { return true; }));
    }

    // ---- image cache

    void evictsOldestAndMovesRecachedToNewest() {
        FakeClock clock;
        ImageCache cache(clock);
        for (int i = 0; i < ImageCache::maxEntries; ++i)
            cache.cacheImage("avatar:S" + QString::number(i), "d" + QString::number(i));
        cache.cacheImage("avatar:S0", "new"); // moves to the end
        QCOMPARE(cache.entries().constLast(), (std::pair<QString, QString>("avatar:S0", "new")));
        cache.cacheImage("avatar:S96", "d96"); // the 97th evicts the oldest, now S1
        QCOMPARE(cache.entries().size(), ImageCache::maxEntries);
        QVERIFY(!cache.value("avatar:S1"));
        QVERIFY(cache.value("avatar:S0"));
        QCOMPARE(cache.entries().constFirst().first, QStringLiteral("avatar:S2"));
    }

    void characterLimitEvictsOldest() {
        FakeClock clock;
        ImageCache cache(clock);
        cache.cacheImage("avatar:A", QString(ImageCache::maxCharacters / 2, 'a'));
        cache.cacheImage("avatar:B", QString(ImageCache::maxCharacters / 2, 'b'));
        QCOMPARE(cache.totalCharacters(), ImageCache::maxCharacters);
        cache.cacheImage("avatar:C", "c");
        QVERIFY(!cache.value("avatar:A"));
        QCOMPARE(cache.totalCharacters(), ImageCache::maxCharacters / 2 + 1);
    }

    void ignoresEmptyAndUnchanged() {
        FakeClock clock;
        ImageCache cache(clock);
        cache.cacheImage("", "x");
        cache.cacheImage("avatar:A", "");
        QVERIFY(!cache.isSavePending());
        cache.cacheImage("avatar:A", "x");
        clock.advance(ImageCache::saveDelayMs);
        cache.cacheImage("avatar:A", "x");
        QVERIFY(!cache.isSavePending());
        cache.removeCachedImage("avatar:missing");
        QVERIFY(!cache.isSavePending());
    }

    void savesOncePerBurstAndSurvivesRestart() {
        FakeClock clock;
        QStringList written;
        auto storage =
            storageFor("acct_alpha1", [&written](QSettings &s, const QString &k, const QString &v) {
                written.append(v);
                return writeStringSetting(s, k, v);
            });
        {
            ImageCache cache(clock);
            cache.setStorage(storage.get());
            QSignalSpy saved(&cache, &ImageCache::saveFinished);
            cache.recordAvatar("W1OST", "data:w1");
            clock.advance(300);
            cache.recordAvatar("K2TALK", "data:k2");
            clock.advance(499);
            QVERIFY(written.isEmpty());
            clock.advance(1);
            QCOMPARE(written.size(), 1);
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved.first().first().toBool(), true);
            cache.mergeCachedChannelImages(
                QJsonArray{QJsonObject{{"channel_id", "c1"}, {"avatar_data", "img1"}}});
            clock.advance(ImageCache::saveDelayMs);
            QCOMPARE(written.size(), 2);
        }
        // A restart: new settings object, new storage, new cache.
        reopenSettings();
        storage = storageFor("acct_alpha1");
        ImageCache restored(clock);
        restored.setStorage(storage.get());
        const auto loaded = restored.load();
        QVERIFY(loaded);
        QCOMPARE(loaded->avatars, (QMap<QString, QString>{{"W1OST", "data:w1"}, {"K2TALK", "data:k2"}}));
        QCOMPARE(loaded->channels, (QJsonArray{QJsonObject{{"channel_id", "c1"}, {"avatar_data", "img1"}}}));
        QCOMPARE(restored.entries().constFirst().first, QStringLiteral("avatar:W1OST")); // order kept
        // Another account on the same computer sees nothing.
        auto other = storageFor("acct_beta12");
        ImageCache foreign(clock);
        foreign.setStorage(other.get());
        QVERIFY(!foreign.load());
    }

    void removingAnAvatarIsSaved() {
        FakeClock clock;
        auto storage = storageFor("acct_alpha1");
        ImageCache cache(clock);
        cache.setStorage(storage.get());
        cache.recordAvatar("W1OST", "data:w1");
        cache.recordAvatar("K2TALK", "data:k2");
        clock.advance(ImageCache::saveDelayMs);
        cache.recordAvatar("W1OST", ""); // a station without avatar
        QVERIFY(cache.isSavePending());
        clock.advance(ImageCache::saveDelayMs);
        QCOMPARE(storage->loadImageCache(), (ImageCacheEntries{{"avatar:K2TALK", "data:k2"}}));
    }

    void failedSaveIsIgnored() {
        FakeClock clock;
        auto storage =
            storageFor("acct_alpha1", [](QSettings &, const QString &, const QString &) -> QCoro::Task<bool> {
                throw std::runtime_error("disk full");
                co_return false;
            });
        ImageCache cache(clock);
        cache.setStorage(storage.get());
        QSignalSpy saved(&cache, &ImageCache::saveFinished);
        cache.recordAvatar("W1OST", "data:w1");
        QTest::ignoreMessage(QtWarningMsg, "Image cache save failed: disk full");
        clock.advance(ImageCache::saveDelayMs);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toBool(), false);
        QCOMPARE(cache.value("avatar:W1OST"), std::optional<QString>("data:w1"));
    }

    void closedCacheForgetsAndIgnores() {
        FakeClock clock;
        QStringList written;
        auto storage =
            storageFor("acct_alpha1", [&written](QSettings &s, const QString &k, const QString &v) {
                written.append(v);
                return writeStringSetting(s, k, v);
            });
        ImageCache cache(clock);
        cache.setStorage(storage.get());
        cache.recordAvatar("W1OST", "data:w1");
        cache.close();
        QVERIFY(!cache.isSavePending());
        QVERIFY(cache.entries().isEmpty());
        cache.recordAvatar("K2TALK", "data:k2");
        clock.advance(ImageCache::saveDelayMs * 2);
        QVERIFY(written.isEmpty());
        QVERIFY(cache.entries().isEmpty());
        QVERIFY(!cache.load());
    }

    void mergeFillsMissingChannelImages() {
        FakeClock clock;
        ImageCache cache(clock);
        cache.cacheImage(ImageCache::channelsKey(),
                         R"([{"channel_id":"c1","avatar_data":"old1"},{"channel_id":"c2","avatar_data":""},)"
                         R"({"avatar_data":"noid"},5])");
        QCOMPARE(cache.cachedChannels().size(), 3);
        const QJsonArray merged = cache.mergeCachedChannelImages(QJsonArray{
            QJsonObject{{"channel_id", "c1"}, {"name", "One"}},
            QJsonObject{{"channel_id", "c2"}},
            QJsonObject{{"channel_id", "c3"}, {"avatar_data", "own3"}},
            QJsonObject{{"channel_id", "c1"}, {"avatar_data", "fresh"}},
        });
        const QJsonArray expected{QJsonObject{{"channel_id", "c1"}, {"name", "One"}, {"avatar_data", "old1"}},
                                  QJsonObject{{"channel_id", "c2"}},
                                  QJsonObject{{"channel_id", "c3"}, {"avatar_data", "own3"}},
                                  QJsonObject{{"channel_id", "c1"}, {"avatar_data", "fresh"}}};
        QCOMPARE(merged, expected);
        QCOMPARE(cache.cachedChannels(), expected);
        QCOMPARE(cache.entries().constLast().first, ImageCache::channelsKey());
    }

    void unreadableChannelEntryGivesNoChannels() {
        FakeClock clock;
        ImageCache cache(clock);
        cache.cacheImage(ImageCache::channelsKey(), "{not json");
        QVERIFY(cache.cachedChannels().isEmpty());
        cache.cacheImage(ImageCache::channelsKey(), R"({"channel_id":"c1"})");
        QVERIFY(cache.cachedChannels().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAvatarWireCache)
#include "tst_avatar_wire_cache.moc"
