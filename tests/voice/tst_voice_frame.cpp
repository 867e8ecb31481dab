/*
 * Pins the byte layout of voice messages by writing them, parsing them back and feeding the parser
 * malformed ones. A message opens with a kind byte, 1 for PCM or 2 for Opus, and a four-byte
 * sequence number. Opus then adds a stream-start flag before its packet, while PCM samples follow
 * directly. The parser is told which codec to expect and refuses the other kind.
 */
#include "app/voice/voice_frame.h"

#include <QTest>

using namespace ostrel;

namespace {
// Takes ints so that values above 127, such as 0xA0, can be listed without a cast at each one.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int value : values)
        out.append(char(value));
    return out;
}
} // namespace

class TestVoiceFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opusRoundTrip_data() {
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<bool>("streamStart");
        QTest::addColumn<QByteArray>("packet");
        QTest::newRow("stream start") << quint32(0) << true << QByteArray("\xfc\x01\x02", 3);
        QTest::newRow("continuation") << quint32(41) << false << QByteArray(60, 'p');
        // All 32 bits set, which shows that the number survives without being cut or turned
        // negative.
        QTest::newRow("largest sequence") << quint32(0xFFFFFFFF) << false << QByteArray(1, 'x');
        QTest::newRow("largest packet") << quint32(7) << false << QByteArray(1275, 'q');
    }
    void opusRoundTrip() {
        QFETCH(quint32, sequence);
        QFETCH(bool, streamStart);
        QFETCH(QByteArray, packet);
        QByteArray message;
        VoiceFrame::writeOpus(message, sequence, streamStart, packet);
        // Six bytes of header: kind, four of sequence and the flag. The largest packet, 1275
        // bytes, thus makes a message of 1281.
        QCOMPARE(message.size(), packet.size() + 6);
        QCOMPARE(message.at(0), char(2));
        QCOMPARE(message.at(5), char(streamStart ? 1 : 0));
        const auto frame = VoiceFrame::parse(message, VoiceCodec::opus);
        QVERIFY(frame);
        QCOMPARE(frame->codec, VoiceCodec::opus);
        QCOMPARE(frame->sequence, sequence);
        QCOMPARE(frame->streamStart, streamStart);
        QCOMPARE(frame->payload.toByteArray(), packet);
        // Reads the number without being told the codec, which works because it sits at the same
        // place in both kinds.
        QCOMPARE(VoiceFrame::sequenceOf(message), sequence);
    }

    void pcmRoundTrip_data() {
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<QByteArray>("samples");
        QTest::newRow("one frame") << quint32(3) << QByteArray(1920, '\x11');
        // The top bit is set in both the sequence number and the sample, so a signed conversion on
        // the way would show.
        QTest::newRow("one sample") << quint32(0x80000000) << QByteArray("\x01\x80", 2);
    }
    void pcmRoundTrip() {
        QFETCH(quint32, sequence);
        QFETCH(QByteArray, samples);
        QByteArray message;
        VoiceFrame::writePcm(message, sequence, samples);
        QCOMPARE(message.size(), samples.size() + 5);
        QCOMPARE(message.at(0), char(1));
        const auto frame = VoiceFrame::parse(message, VoiceCodec::pcm);
        QVERIFY(frame);
        QCOMPARE(frame->sequence, sequence);
        // PCM has no flag byte, so its frames never claim to start a stream.
        QVERIFY(!frame->streamStart);
        QCOMPARE(frame->payload.toByteArray(), samples);
    }

    void sequenceIsBigEndian() {
        QByteArray message;
        VoiceFrame::writeOpus(message, 0x01020304, false, "z");
        QCOMPARE(message, bytes({2, 1, 2, 3, 4, 0, 'z'}));
        // Written into the same buffer on purpose: the result must hold only the new message, with
        // nothing left of the Opus one.
        VoiceFrame::writePcm(message, 0xA0B0C0D0, bytes({5, 6}));
        QCOMPARE(message, bytes({1, 0xA0, 0xB0, 0xC0, 0xD0, 5, 6}));
    }

    void writersReuseTheBuffer() {
        QByteArray message;
        VoiceFrame::writeOpus(message, 1, true, QByteArray(200, 'a'));
        const char *storage = message.constData();
        VoiceFrame::writeOpus(message, 2, false, QByteArray(40, 'b'));
        // An unchanged address means no new allocation. The second message needs 46 bytes and the
        // first already made room for 206, so one buffer can serve a whole stream.
        QCOMPARE(message.constData(), storage);
        QCOMPARE(message.size(), 46);
    }

    void rejectedForms_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("codec");
        QTest::newRow("empty") << QByteArray() << int(VoiceCodec::opus);
        // A complete header with no packet behind it; at least one payload byte is required.
        QTest::newRow("opus of six bytes") << bytes({2, 0, 0, 0, 1, 0}) << int(VoiceCodec::opus);
        QTest::newRow("opus stream flag 2") << bytes({2, 0, 0, 0, 1, 2, 9}) << int(VoiceCodec::opus);
        QTest::newRow("opus flag 255") << bytes({2, 0, 0, 0, 1, 255, 9}) << int(VoiceCodec::opus);
        // Five header bytes and two of samples make this valid PCM, so it is refused only because
        // Opus was expected.
        QTest::newRow("pcm kind under opus") << bytes({1, 0, 0, 0, 1, 0, 9}) << int(VoiceCodec::opus);
        QTest::newRow("opus kind under pcm") << bytes({2, 0, 0, 0, 1, 0, 9}) << int(VoiceCodec::pcm);
        // Three payload bytes cannot be whole 16-bit samples.
        QTest::newRow("pcm odd samples") << bytes({1, 0, 0, 0, 1, 7, 8, 9}) << int(VoiceCodec::pcm);
        QTest::newRow("pcm of six bytes") << bytes({1, 0, 0, 0, 1, 7}) << int(VoiceCodec::pcm);
        // 1926 - 5 = 1921 payload bytes, one more than a 20 ms frame. The longest accepted
        // message, 1925 bytes, is among the accepted edges.
        QTest::newRow("pcm 1926 bytes") << (bytes({1}) + QByteArray(1925, '\0')) << int(VoiceCodec::pcm);
        QTest::newRow("unknown kind") << bytes({3, 0, 0, 0, 1, 0, 9, 9}) << int(VoiceCodec::pcm);
    }
    void rejectedForms() {
        QFETCH(QByteArray, message);
        QFETCH(int, codec);
        QVERIFY(!VoiceFrame::parse(message, VoiceCodec(codec)));
    }

    void acceptedEdges_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("payload");
        // The counterparts of the rejected forms: the smallest payload is one byte for Opus but
        // two for PCM, a single sample.
        QTest::newRow("opus of seven bytes") << bytes({2, 0, 0, 0, 1, 1, 9}) << int(VoiceCodec::opus) << 1;
        QTest::newRow("pcm of seven bytes") << bytes({1, 0, 0, 0, 1, 7, 8}) << int(VoiceCodec::pcm) << 2;
        QTest::newRow("pcm 1925 bytes")
            << (bytes({1}) + QByteArray(1924, '\0')) << int(VoiceCodec::pcm) << 1920;
    }
    void acceptedEdges() {
        QFETCH(QByteArray, message);
        QFETCH(int, codec);
        QFETCH(int, payload);
        const auto frame = VoiceFrame::parse(message, VoiceCodec(codec));
        QVERIFY(frame);
        QCOMPARE(frame->payload.size(), payload);
    }

    void codecNames() {
        QCOMPARE(voiceCodecFromText(QStringLiteral("opus")), VoiceCodec::opus);
        QCOMPARE(voiceCodecFromText(QStringLiteral("pcm")), VoiceCodec::pcm);
        // Matching is case-sensitive, and an unknown or missing name falls back to PCM instead of
        // failing.
        QCOMPARE(voiceCodecFromText(QStringLiteral("OPUS")), VoiceCodec::pcm);
        QCOMPARE(voiceCodecFromText(QString()), VoiceCodec::pcm);
    }
};

// No application object is created, as nothing here uses an event loop.
QTEST_APPLESS_MAIN(TestVoiceFrame)
#include "tst_voice_frame.moc"
