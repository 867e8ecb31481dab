/*
 * Checks a cache of image strings that keeps its entries from oldest to newest, trims the oldest
 * beyond its limits and saves through a callback after a quiet period. The fixture ties it to a
 * fake clock and collects what is saved, so time moves only when a test advances it. Avatars and
 * the channel list share one ordered store under different keys, while requests for avatars are
 * tracked apart from it.
 */
#include "app/live/live_image_cache.h"
#include "tests/support/fake_clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ostrel;

namespace {
// An image cache on the fake clock that records what it saves.
struct Fixture {
    FakeClock clock;
    QList<LiveImageCacheEntries> saved;
    // Declared last because members are built in order and destroyed in reverse: the clock and the
    // saved list exist before the cache and outlive it.
    LiveImageCache cache{clock, [this](const LiveImageCacheEntries &entries) { saved.append(entries); }};

    // Lists the keys in store order, oldest first, so a test can check age as well as content.
    QStringList keys() const {
        QStringList out;
        for (const auto &entry : cache.entries())
            out.append(entry.first);
        return out;
    }
};
} // namespace

class TestLiveImageCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savesHalfASecondAfterTheLastChange() {
        Fixture f;
        f.cache.cacheAvatar(QStringLiteral("K1ABC"), QStringLiteral("data:image/png;base64,AAAA"));
        f.clock.advance(400);
        f.cache.cacheAvatar(QStringLiteral("W2Y"), QStringLiteral("data:image/png;base64,BBBB"));
        // The second change restarts the delay. By now 899 ms have passed since the first change
        // but only 499 since the second, so nothing is saved until one more millisecond makes it
        // 500.
        f.clock.advance(499);
        QVERIFY(f.saved.isEmpty());
        f.clock.advance(1);
        QCOMPARE(f.saved.size(), 1);
        QCOMPARE(f.saved.first(), f.cache.entries());
        QCOMPARE(f.keys(), QStringList({"avatar:K1ABC", "avatar:W2Y"}));
        QCOMPARE(f.cache.cachedAvatars(), LiveStringMap({{"K1ABC", "data:image/png;base64,AAAA"},
                                                         {"W2Y", "data:image/png;base64,BBBB"}}));

        // The same image again changes nothing; an empty avatar forgets the old one.
        f.cache.cacheAvatar(QStringLiteral("K1ABC"), QStringLiteral("data:image/png;base64,AAAA"));
        QVERIFY(!f.cache.saveTimer().isActive());
        f.cache.cacheAvatar(QStringLiteral("K1ABC"), QString());
        // Removing an entry counts as a change too, so a second save follows after the full delay.
        f.clock.advance(LiveImageCache::kSaveDelayMs);
        QCOMPARE(f.saved.size(), 2);
        QCOMPARE(f.keys(), QStringList({"avatar:W2Y"}));
    }

    void aChangedImageBecomesTheNewest() {
        Fixture f;
        f.cache.cacheImage(QStringLiteral("a"), QStringLiteral("1"));
        f.cache.cacheImage(QStringLiteral("b"), QStringLiteral("2"));
        // A different value under a known key moves that key to the end, which also puts it last
        // in line for trimming.
        f.cache.cacheImage(QStringLiteral("a"), QStringLiteral("3"));
        QCOMPARE(f.keys(), QStringList({"b", "a"}));
    }

    void limits_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("kept");
        // At 10 characters each the size limit plays no part, so these two rows test the count
        // limit alone: 96 fit, and the 97th pushes one out.
        QTest::newRow("96 small images") << 96 << 10 << 96;
        QTest::newRow("97 small images") << 97 << 10 << 96;
        // 12 MiB of text at most: three images of 5 MiB do not fit.
        QTest::newRow("three large images") << 3 << 5 * 1024 * 1024 << 2;
    }
    void limits() {
        QFETCH(int, count);
        QFETCH(int, size);
        QFETCH(int, kept);
        Fixture f;
        for (int i = 0; i < count; ++i)
            f.cache.cacheImage(QStringLiteral("avatar:S%1").arg(i), QString(size, QChar(u'a' + i % 26)));
        QCOMPARE(f.cache.entries().size(), kept);
        // The oldest go first.
        QCOMPARE(f.keys().last(), QStringLiteral("avatar:S%1").arg(count - 1));
        // What remains is the newest run without holes. With 97 stored and 96 kept it starts at
        // S1; with 3 stored and 2 kept it starts at S1 as well.
        QCOMPARE(f.keys().first(), QStringLiteral("avatar:S%1").arg(count - kept));
    }

    void channelsKeepTheirCachedImage() {
        Fixture f;
        const QJsonArray first{QJsonObject{{"channel_id", "c1"}, {"avatar_data", "img1"}},
                               QJsonObject{{"channel_id", "c2"}}};
        // Nothing is cached yet, so the list comes back unchanged, but it is remembered for the
        // next merge.
        QCOMPARE(f.cache.mergeCachedChannelImages(first), first);
        const QJsonArray later{QJsonObject{{"channel_id", "c1"}, {"name", "One"}},
                               QJsonObject{{"channel_id", "c2"}, {"avatar_data", "img2"}}};
        const QJsonArray merged = f.cache.mergeCachedChannelImages(later);
        // The later list has no image for c1, so the remembered img1 is filled in beside the new
        // name. For c2 the image that came with the list is used.
        QCOMPARE(merged.at(0).toObject().value("avatar_data").toString(), QStringLiteral("img1"));
        QCOMPARE(merged.at(0).toObject().value("name").toString(), QStringLiteral("One"));
        QCOMPARE(merged.at(1).toObject().value("avatar_data").toString(), QStringLiteral("img2"));
        QCOMPARE(f.cache.cachedChannels(), merged);
        QCOMPARE(f.keys(), QStringList({"channels"}));
    }

    void closedCacheKeepsAndSavesNothing() {
        Fixture f;
        f.cache.cacheImage(QStringLiteral("avatar:A"), QStringLiteral("x"));
        // A save is still pending from the line above. Closing empties the store and stops the
        // timer, so that image never reaches the save callback.
        f.cache.close();
        QVERIFY(f.cache.entries().isEmpty());
        QVERIFY(!f.cache.saveTimer().isActive());
        f.cache.cacheImage(QStringLiteral("avatar:B"), QStringLiteral("y"));
        f.cache.restore({{QStringLiteral("avatar:C"), QStringLiteral("z")}});
        f.clock.advance(10'000);
        QVERIFY(f.cache.entries().isEmpty());
        QVERIFY(f.saved.isEmpty());
    }

    void eachAvatarIsAskedForOnce() {
        Fixture f;
        QVERIFY(f.cache.claimAvatarRequest(QStringLiteral("K1ABC")));
        QVERIFY(!f.cache.claimAvatarRequest(QStringLiteral("K1ABC")));
        QVERIFY(!f.cache.claimAvatarRequest(QString()));
        // A request that could not be written may be asked again.
        f.cache.dropAvatarRequest(QStringLiteral("K1ABC"));
        QVERIFY(f.cache.claimAvatarRequest(QStringLiteral("K1ABC")));
        f.cache.avatarArrived(QStringLiteral("K1ABC"));
        QVERIFY(!f.cache.avatarRequested().contains(QStringLiteral("K1ABC")));
        // Arrival takes the station off the requested list but still blocks another claim, so the
        // cache has to remember more than the open requests.
        QVERIFY(!f.cache.claimAvatarRequest(QStringLiteral("K1ABC")));
        // A new connection asks again.
        f.cache.forgetAvatarRequests();
        QVERIFY(f.cache.claimAvatarRequest(QStringLiteral("K1ABC")));
    }
};

QTEST_GUILESS_MAIN(TestLiveImageCache)
#include "tst_live_image_cache.moc"
