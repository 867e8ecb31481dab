/*
 * Checks how avatar images are lifted out of JSON messages into an envelope and replaced by their
 * hashes, so that a client gets each image once. The wrapping tests each configure a fresh
 * AvatarEnvelope with a support flag and the hashes the client announced, then compare what wrap()
 * returns.
 */
#include "gateway/avatar_envelope.h"

#include <QTest>

using namespace ostrel::gateway;

namespace {
const QString imageA = QStringLiteral("data:image/png;base64,AAAA");
const QString imageB = QStringLiteral("data:image/png;base64,BBBB");
} // namespace

class TestAvatarEnvelope : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hashes() {
        const QString hash = AvatarEnvelope::hashOf(imageA);
        QVERIFY(AvatarEnvelope::isHash(hash));
        QCOMPARE(hash.size(), 64);
        // Only lower case counts as a hash. This check needs a hash with at least one letter in
        // it, since digits alone would not change in upper case.
        QVERIFY(!AvatarEnvelope::isHash(hash.toUpper()));
        QVERIFY(!AvatarEnvelope::isHash(hash.left(63)));
    }

    void nestedImagesTravelOnce() {
        AvatarEnvelope envelope;
        // No hashes are announced, so every image has to be sent the first time.
        envelope.configure(true, {});
        const QJsonObject message{
            {"type", "channel_list"},
            {"channels",
             QJsonArray{
                 QJsonObject{{"channel_id", "a"}, {"avatar_data", imageA}},
                 QJsonObject{{"channel_id", "b"}, {"avatar_data", imageA}, {"avatar_full_data", imageB}},
                 QJsonObject{{"channel_id", "c"}, {"avatar_data", ""}}}}};
        const QJsonObject wire = envelope.wrap(message);
        QCOMPARE(wire.value("type").toString(), QStringLiteral("avatar_cached"));
        const QString a = AvatarEnvelope::hashOf(imageA), b = AvatarEnvelope::hashOf(imageB);
        // Three image fields but two entries: imageA is used by channels a and b and is carried
        // once.
        QCOMPARE(wire.value("avatars").toObject(), (QJsonObject{{a, imageA}, {b, imageB}}));
        const QJsonArray channels = wire.value("message").toObject().value("channels").toArray();
        QCOMPARE(channels[0].toObject().value("avatar_data").toObject(), (QJsonObject{{"$avatar", a}}));
        QCOMPARE(channels[1].toObject().value("avatar_full_data").toObject(), (QJsonObject{{"$avatar", b}}));
        // An empty avatar stays an empty string and does not become a reference.
        QCOMPARE(channels[2].toObject().value("avatar_data"), QJsonValue(""));
        QCOMPARE(wire.value("message").toObject().value("type").toString(), QStringLiteral("channel_list"));

        // Next time the client holds both: references only.
        const QJsonObject again = envelope.wrap(message);
        QVERIFY(!again.contains("avatars"));
        QCOMPARE(again.value("message").toObject(), wire.value("message").toObject());
    }

    void announcedHashesAreNotResent() {
        AvatarEnvelope envelope;
        // The malformed string and the number check that bad entries do not stop the valid hash
        // from being taken.
        envelope.configure(true, {AvatarEnvelope::hashOf(imageA), "NOT-A-HASH", 42});
        QVERIFY(envelope.holds(AvatarEnvelope::hashOf(imageA)));
        const QJsonObject wire =
            envelope.wrap({{"type", "profile_avatar"}, {"callsign", "X"}, {"data_url", imageA}});
        QCOMPARE(wire.value("type").toString(), QStringLiteral("avatar_cached"));
        // The message is still enveloped, because it holds a reference, but the "avatars" key is
        // left out altogether.
        QVERIFY(!wire.contains("avatars"));
    }

    void announcementsAreBounded() {
        QJsonArray many;
        for (int i = 0; i < AvatarEnvelope::maxAnnouncedHashes + 10; ++i)
            many.append(AvatarEnvelope::hashOf(QString::number(i)));
        AvatarEnvelope envelope;
        envelope.configure(true, many);
        QVERIFY(envelope.holds(AvatarEnvelope::hashOf(QStringLiteral("0"))));
        // Counting starts at 0, so this index is the first one past the limit; the hashes at the
        // front of the list are the ones kept.
        QVERIFY(!envelope.holds(AvatarEnvelope::hashOf(QString::number(AvatarEnvelope::maxAnnouncedHashes))));
    }

    void plainWhenUnsupportedOrImageless() {
        AvatarEnvelope unsupported;
        // The hash is announced on purpose: without support, the image must stay inline even so.
        unsupported.configure(false, {AvatarEnvelope::hashOf(imageA)});
        const QJsonObject withImage{{"type", "profile_avatar"}, {"callsign", "X"}, {"data_url", imageA}};
        QCOMPARE(unsupported.wrap(withImage), withImage);
        AvatarEnvelope supported;
        supported.configure(true, {});
        // Support is on here, so only the lack of an image keeps the message plain.
        const QJsonObject imageless{{"type", "pong"}, {"id", 1}};
        QCOMPARE(supported.wrap(imageless), imageless);
    }
};

QTEST_GUILESS_MAIN(TestAvatarEnvelope)
#include "tst_avatar_envelope.moc"
