/*
 * Signs stations in to one gateway process, sends synthetic tones as voice frames, and checks what
 * comes back byte by byte or by pitch. join() builds a connected station whose socket handler
 * fills its voice and arrivals lists, granted() takes the floor, and the tests then send frames
 * and wait for those lists to grow. Tones are compared exactly where the audio must pass
 * unchanged, and by their strongest frequency where it goes through a codec. Waiting has to run
 * the event loop, or the lists stay empty.
 */
#include "tests/support/live_test_client.h"

#include "gateway/opus_transcoder.h"
#include "gateway/voice_packet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

using namespace ostrel::test;
using ostrel::gateway::OpusTranscoder;
using ostrel::gateway::VoicePacket;

namespace {

const QString worldwide = QStringLiteral("chn_worldwide");
const QString audioTest = QStringLiteral("chn_audio_test");
// 20 ms at 48 kHz: 48000 * 0.02 = 960 samples, or 1920 bytes of 16-bit mono.
constexpr int frameSamples = 960;

// Frame `index` of a continuous 1 kHz tone.
QByteArray toneFrame(int index, double frequency = 1000.0) {
    QByteArray frame(frameSamples * 2, Qt::Uninitialized);
    for (int i = 0; i < frameSamples; ++i) {
        // Time counts from frame 0, not from the start of this frame, which keeps the wave
        // unbroken across frames: frame 1 begins at sample 960, where t is 0.02 s.
        const double t = double(index * frameSamples + i) / 48000.0;
        // A peak of 8000 stays well inside the qint16 range, so rounding cannot overflow.
        const auto sample = qint16(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * frequency * t)));
        qToLittleEndian(sample, frame.data() + 2 * i);
    }
    return frame;
}

// Goertzel's algorithm: a recurrence over the samples keeps its last two results, and the closing
// formula turns them into the power at one frequency. The power grows with the length of the
// input, so compare results only for the same pcm.
double goertzelPower(const QByteArray &pcm, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / 48000.0);
    double previous = 0.0;
    double beforePrevious = 0.0;
    // The bound asks for two bytes per sample, so an odd last byte is skipped rather than read
    // past.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        const double current =
            qFromLittleEndian<qint16>(pcm.constData() + i) + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

// The strongest of a few probe frequencies.
double dominantFrequency(const QByteArray &pcm) {
    double best = 0.0;
    // Below any real power, so the first probe is always taken; silence or empty input therefore
    // yields 250 Hz, which fails a comparison with 1000.
    double bestPower = -1.0;
    for (const double frequency : {250.0, 500.0, 1000.0, 1500.0, 2000.0, 3000.0}) {
        if (const double power = goertzelPower(pcm, frequency); power > bestPower) {
            best = frequency;
            bestPower = power;
        }
    }
    return best;
}

// Reads bytes 1 to 4, after the leading type byte, in big-endian order. The message must hold at
// least five bytes.
quint32 sequenceOf(const QByteArray &message) {
    return qFromBigEndian<quint32>(message.constData() + 1);
}

// A signed-in station that keeps the binary messages it receives.
struct Station {
    std::unique_ptr<LiveTestClient> client;
    QList<QByteArray> voice;
    // Milliseconds on clock, one entry for each entry in voice. The audio test uses the span from
    // first to last: ten frames have nine 20 ms gaps, 180 ms in all, and at least half of that, 90
    // ms, is required.
    QList<qint64> arrivals;
    QElapsedTimer clock;

    // The count is the total since the station was created, not the number still to come. More
    // frames than asked for also give true, so tests that need an exact number compare the size
    // afterwards.
    bool waitVoice(qsizetype count, int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (voice.size() < count && !deadline.hasExpired())
            QTest::qWait(10);
        return voice.size() >= count;
    }
};

// The request id is chosen by the caller and comes back in the ptt_ack, which is how granted()
// finds its own answer.
QJsonObject pttStart(const QString &channelId, const QString &requestId) {
    return {{"type", "ptt_start"},
            {"channel_id", channelId},
            {"ptt_lease", true},
            {"ptt_request_id", requestId},
            {"presence_status", "available"}};
}

// Index 0 marks the start of a stream both in the packet and for the encoder. The encoder carries
// state from frame to frame, so one stream needs one encoder and rising indexes. The sequence
// number is independent of the index: the relay test starts at 500.
QByteArray opusMessage(OpusTranscoder &encoder, int index, quint32 sequence) {
    return VoicePacket{sequence, index == 0, encoder.encode(toneFrame(index), 24000, index == 0)}
        .toOpusMessage();
}

} // namespace

// Voice relay of the reference gateway: who hears what, in which codec, and
// the audio test channel's playback; raw WebSocket clients over TLS. One
// gateway serves the test case: a station's floor and echo end with its connection.
class TestGatewayVoice : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

    // Returns a station that has signed in and joined the channel, or null at the first step that
    // fails, so callers must check the pointer before use.
    std::unique_ptr<Station> join(const QString &callsign, const QString &channelId, const QString &codec) {
        auto station = std::make_unique<Station>();
        station->clock.start();
        station->client = std::make_unique<LiveTestClient>(*_gateway);
        station->client->setUnwrapEnvelopes(true);
        // The handler needs a plain pointer because the unique_ptr is moved out on return; the
        // Station itself stays at the same address.
        Station *raw = station.get();
        // Connected before the socket opens, so no early frame is missed. The socket is also the
        // context object, which ends the connection along with it.
        QObject::connect(&station->client->socket(), &QWebSocket::binaryMessageReceived,
                         &station->client->socket(), [raw](const QByteArray &message) {
                             raw->voice.append(message);
                             raw->arrivals.append(raw->clock.elapsed());
                         });
        // The part before the first dash: "K2TALK-L" would give "K2TALK", and a callsign without a
        // dash is kept whole.
        const QString base = callsign.section('-', 0, 0);
        // An Opus station also offers pcm, so the check of the reply below shows that the gateway
        // picked Opus from the two.
        const QJsonArray codecs =
            codec == QLatin1String("opus") ? QJsonArray{"opus", "pcm"} : QJsonArray{"pcm"};
        if (!station->client->open())
            return nullptr;
        const QJsonObject reply = station->client->signIn(
            authenticateMessage(base, "ostrel-" + base.toLower(), callsign, {}, {{"audio_codecs", codecs}}));
        if (reply.value("audio_transport").toObject().value("codec").toString() != codec ||
            station->client->waitFor("channel_list").isEmpty())
            return nullptr;
        station->client->send({{"type", "join_channel"}, {"channel_id", channelId}});
        if (station->client->waitFor("channel_joined").isEmpty())
            return nullptr;
        return station;
    }

    // True only if the answer to this very request says "transmitting"; a refusal or a different
    // state gives false.
    static bool granted(Station &station, const QString &channelId, const QString &requestId) {
        station.client->send(pttStart(channelId, requestId));
        return station.client
                   ->waitFor("ptt_ack",
                             [&](const QJsonObject &m) {
                                 return m.value("ptt_request_id").toString() == requestId;
                             })
                   .value("state")
                   .toString() == QLatin1String("transmitting");
    }

private Q_SLOTS:
    void initTestCase() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    // Qt Test calls this after each test and each data row, so a gateway that died is reported by
    // the row that killed it. The text searched for is what join() signs W1OST in with besides the
    // callsign, and it must stay out of the log.
    void cleanup() {
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        QVERIFY(!_gateway->log().contains(QStringLiteral("ostrel-w1ost")));
    }

    void cleanupTestCase() { _gateway.reset(); }

    void relayInEachListenersCodec_data() {
        QTest::addColumn<QString>("talkerCodec");
        QTest::newRow("pcm talker") << "pcm";
        QTest::newRow("opus talker") << "opus";
    }
    void relayInEachListenersCodec() {
        QFETCH(QString, talkerCodec);
        // The listeners join before the talker asks for the floor, so both are present for the
        // rx_speaker message and the first frame.
        auto talker = join("W1OST", worldwide, talkerCodec);
        auto pcmListener = join("K2TALK", worldwide, "pcm");
        auto opusListener = join("VE3OBS", worldwide, "opus");
        QVERIFY(talker && pcmListener && opusListener);
        QVERIFY(granted(*talker, worldwide, "1:1"));

        const bool opusTalker = talkerCodec == QLatin1String("opus");
        QJsonObject pcmSpeaker = pcmListener->client->waitFor("rx_speaker");
        QJsonObject opusSpeaker = opusListener->client->waitFor("rx_speaker");
        // The rate of an Opus talker is unknown until it reports one, so the first rx_speaker
        // carries null and the report brings a second one to both listeners. A PCM talker sends no
        // report, and waiting for a second message would fail.
        if (opusTalker) {
            QCOMPARE(opusSpeaker.value("receive_audio_bitrate"), QJsonValue(QJsonValue::Null));
            talker->client->send({{"type", "transmit_audio_quality"}, {"bitrate", 24000}});
            pcmSpeaker = pcmListener->client->waitFor("rx_speaker");
            opusSpeaker = opusListener->client->waitFor("rx_speaker");
            QCOMPARE(pcmSpeaker.value("receive_audio_bitrate"), QJsonValue(24000));
        } else {
            QCOMPARE(pcmSpeaker.value("receive_audio_bitrate"), QJsonValue(QJsonValue::Null));
        }
        // The test sign-in asks for 16 kbps; Opus passes through at the talker's rate.
        QCOMPARE(opusSpeaker.value("receive_audio_bitrate"), QJsonValue(opusTalker ? 24000 : 16000));
        QCOMPARE(opusSpeaker.value("station").toString(), QStringLiteral("W1OST"));

        constexpr int frames = 25;
        OpusTranscoder encoder;
        QList<QByteArray> sent;
        for (int i = 0; i < frames; ++i) {
            // Opus frames carry their own sequence numbers, 500 to 524. PCM frames go up as bare
            // samples, and the gateway numbers them from 0 on the way down.
            sent << (opusTalker ? opusMessage(encoder, i, quint32(500 + i)) : toneFrame(i));
            talker->client->sendBinary(sent.last());
        }
        QVERIFY(pcmListener->waitVoice(frames));
        QVERIFY(opusListener->waitVoice(frames));
        // waitVoice stops at the expected number; the sync gives a surplus frame the chance to
        // arrive before the exact counts are compared.
        QVERIFY(syncAll({talker->client.get(), pcmListener->client.get(), opusListener->client.get()}));
        QCOMPARE(pcmListener->voice.size(), frames);
        QCOMPARE(opusListener->voice.size(), frames);
        QVERIFY(talker->voice.isEmpty());

        const quint32 firstSequence = opusTalker ? 500 : 0;
        QByteArray heardOnPcm;
        for (int i = 0; i < frames; ++i) {
            const QByteArray &pcm = pcmListener->voice.at(i);
            // Five header bytes, one for the type and four for the sequence, plus 1920 bytes of
            // samples.
            QCOMPARE(pcm.size(), 1925);
            QCOMPARE(pcm.at(0), char(1));
            QCOMPARE(sequenceOf(pcm), firstSequence + quint32(i));
            if (!opusTalker)
                QCOMPARE(pcm.mid(5), sent.at(i));
            // The first five frames, 100 ms, are left out of the pitch measurement so that the
            // start of the codec does not affect it.
            if (i >= 5)
                heardOnPcm += pcm.mid(5);
        }
        QCOMPARE(dominantFrequency(heardOnPcm), 1000.0);

        // A single decoder takes the messages in order, since Opus decoding depends on the frames
        // before.
        OpusTranscoder decoder;
        QByteArray heardOnOpus;
        for (int i = 0; i < frames; ++i) {
            const QByteArray &message = opusListener->voice.at(i);
            // Opus to Opus is relayed byte for byte, without decoding and encoding again.
            if (opusTalker)
                QCOMPARE(message, sent.at(i));
            const auto packet = VoicePacket::fromOpusMessage(message);
            QVERIFY(packet);
            QCOMPARE(packet->streamStart, i == 0);
            QCOMPARE(packet->sequence, firstSequence + quint32(i));
            const QByteArray pcm = decoder.decode(packet->payload, packet->streamStart);
            QCOMPARE(pcm.size(), 1920);
            if (i >= 5)
                heardOnOpus += pcm;
        }
        QCOMPARE(dominantFrequency(heardOnOpus), 1000.0);
    }

    void onlyTheHoldersWellFormedFramesAreRelayed_data() {
        QTest::addColumn<QString>("holderCodec");
        QTest::addColumn<bool>("fromHolder");
        QTest::addColumn<QByteArray>("message");
        OpusTranscoder encoder;
        const QByteArray good = opusMessage(encoder, 0, 1);
        // The copy detaches from good when it is written to, so the rows below still get the valid
        // message. Byte 5 is the stream flag, after the type byte and the four sequence bytes.
        QByteArray badFlag = good;
        badFlag[5] = 2;
        QTest::newRow("pcm from a station without the floor") << "pcm" << false << toneFrame(0);
        QTest::newRow("opus from a station without the floor") << "opus" << false << good;
        QTest::newRow("pcm of the wrong size") << "pcm" << true << toneFrame(0).left(1000);
        QTest::newRow("opus with stream flag 2") << "opus" << true << badFlag;
        // Six bytes are the whole header: type, sequence and stream flag, with no payload after
        // them.
        QTest::newRow("opus header only") << "opus" << true << good.left(6);
        // Configuration 3, one frame: 60 ms of SILK.
        QTest::newRow("opus packet of 60 ms")
            << "opus" << true << QByteArray("\x02\0\0\0\x01\0\x18\x55\x55", 9);
        QTest::newRow("pcm downlink layout from an opus talker")
            << "opus" << true << VoicePacket{1, false, toneFrame(0)}.toPcmMessage();
    }
    void onlyTheHoldersWellFormedFramesAreRelayed() {
        QFETCH(QString, holderCodec);
        QFETCH(bool, fromHolder);
        QFETCH(QByteArray, message);
        auto holder = join("W1OST", worldwide, holderCodec);
        auto other = join("VE3OBS", worldwide, holderCodec);
        auto listener = join("K2TALK", worldwide, "pcm");
        QVERIFY(holder && other && listener);
        // The log is shared by all rows, so only text added from here on may satisfy the check at
        // the end; an earlier row's dropped frame does not count.
        const qsizetype logBefore = _gateway->log().size();
        // Before anyone has the floor nothing goes anywhere either.
        other->client->sendBinary(message);
        QVERIFY(granted(*holder, worldwide, "1:1"));

        (fromHolder ? holder : other)->client->sendBinary(message);
        // An empty list proves nothing until the gateway has had time to relay, so the sync must
        // come before these checks.
        QVERIFY(syncAll({holder->client.get(), other->client.get(), listener->client.get()}));
        QVERIFY(listener->voice.isEmpty());
        QVERIFY(holder->voice.isEmpty());
        QVERIFY(other->voice.isEmpty());

        // The same path carries a good frame of the holder.
        OpusTranscoder encoder;
        // Shows that the silence above came from the message, not from a broken route, and that a
        // bad frame leaves the holder able to talk.
        holder->client->sendBinary(holderCodec == QLatin1String("opus") ? opusMessage(encoder, 0, 9)
                                                                        : toneFrame(0));
        QVERIFY(listener->waitVoice(1));
        QVERIFY(other->waitVoice(1));
        QVERIFY(_gateway->log().mid(logBefore).contains(QStringLiteral("Voice dropped:")));
    }

    void audioTestPlaysTheTransmissionBack() {
        auto pcmStation = join("W1OST", audioTest, "pcm");
        auto opusStation = join("K2TALK", audioTest, "opus");
        QVERIFY(pcmStation && opusStation);
        // Each station tests on its own: neither waits for the other.
        QVERIFY(granted(*pcmStation, audioTest, "1:1"));
        QVERIFY(granted(*opusStation, audioTest, "2:1"));

        constexpr int pcmFrames = 10;
        // Each frame has its own pitch, from 500 to 1400 Hz, so frames played back in the wrong
        // order would not match.
        for (int i = 0; i < pcmFrames; ++i)
            pcmStation->client->sendBinary(toneFrame(i, 500.0 + 100.0 * i));
        OpusTranscoder encoder;
        QList<QByteArray> opusSent;
        for (int i = 0; i < 5; ++i) {
            opusSent << opusMessage(encoder, i, quint32(70 + i));
            opusStation->client->sendBinary(opusSent.last());
        }
        // Nothing comes back while the stations hold the floor.
        QVERIFY(syncAll({pcmStation->client.get(), opusStation->client.get()}));
        QVERIFY(pcmStation->voice.isEmpty());
        QVERIFY(opusStation->voice.isEmpty());
        // The PCM station has taken the floor in the same channel, yet the Opus station must hear
        // nothing of it.
        QVERIFY(!opusStation->client->hasType("ptt_state"));

        pcmStation->client->send(
            {{"type", "ptt_stop"}, {"channel_id", audioTest}, {"ptt_request_id", "1:1"}});
        const QJsonObject speaker = pcmStation->client->waitFor("rx_speaker");
        QCOMPARE(speaker.value("station").toString(), QStringLiteral("W1OST"));
        QCOMPARE(speaker.value("source_channel_id").toString(), audioTest);
        QVERIFY(pcmStation->waitVoice(pcmFrames));
        // An inactive ptt_state closes the playback. Waiting for it first makes the frame count
        // below final.
        QVERIFY(!pcmStation->client
                     ->waitFor("ptt_state",
                               [](const QJsonObject &m) {
                                   return m.value("station").toString() == QLatin1String("W1OST") &&
                                          m.value("active") == QJsonValue(false);
                               })
                     .isEmpty());
        QCOMPARE(pcmStation->voice.size(), pcmFrames);
        for (int i = 0; i < pcmFrames; ++i) {
            QCOMPARE(pcmStation->voice.at(i).at(0), char(1));
            QCOMPARE(pcmStation->voice.at(i).mid(5), toneFrame(i, 500.0 + 100.0 * i));
        }
        // Paced at 20 ms a frame (with slack for a busy machine).
        QVERIFY(pcmStation->arrivals.last() - pcmStation->arrivals.first() >= (pcmFrames - 1) * 20 / 2);
        // The Opus station still holds its floor, so the other station's playback must not reach
        // it.
        QVERIFY(opusStation->voice.isEmpty());

        opusStation->client->send(
            {{"type", "ptt_stop"}, {"channel_id", audioTest}, {"ptt_request_id", "2:1"}});
        QVERIFY(opusStation->waitVoice(5));
        for (int i = 0; i < 5; ++i) {
            const auto packet = VoicePacket::fromOpusMessage(opusStation->voice.at(i));
            QVERIFY(packet);
            QCOMPARE(packet->streamStart, i == 0);
            // The first six bytes are the header, so only the Opus payload is compared; the
            // sequence numbers of the playback are left open.
            QCOMPARE(packet->payload, opusSent.at(i).mid(6));
        }
        // The first playback ended with its ptt_state: nothing more follows it.
        QVERIFY(pcmStation->client->sync());
        QCOMPARE(pcmStation->voice.size(), pcmFrames);
    }
};

QTEST_GUILESS_MAIN(TestGatewayVoice)
#include "tst_gateway_voice.moc"
