/*
 * Pushes microphone frames into a client session and checks what its server receives: bare PCM, or
 * Opus packets with a sequence number and a stream start flag. The usual order is join(), talk(),
 * then frames through the platform callback. The scripted codec records requests and can hold,
 * refuse or fail them, which lets a test place a release, an override or a full backlog between
 * encoding and sending. The session's text and binary logs, with textsBeforeBinary linking them,
 * show the order of arrival.
 */
#include "app/voice/transmit_quality.h"
#include "app/voice/voice_frame.h"
#include "tests/live/voice_gateway_session.h"
#include "tests/support/task_wait.h"

#include <QLoggingCategory>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Global because a Qt message handler is a plain function and cannot carry state. It is emptied
// before each test, so that a line logged by one test cannot satisfy another.
QStringList logLines;

void keepLog(QtMsgType, const QMessageLogContext &, const QString &message) {
    logLines.append(message);
}

struct Uplink {
    quint32 sequence = 0;
    // Stays -1 when the message does not parse, which neither a set flag (1) nor a clear one (0)
    // can be mistaken for.
    int flag = -1;
    QByteArray packet;
};

Uplink readOpus(const QByteArray &message) {
    const auto frame = VoiceFrame::parse(message, VoiceCodec::opus);
    if (!frame)
        return {};
    return {frame->sequence, frame->streamStart ? 1 : 0, frame->payload.toByteArray()};
}

// An Opus session in channel chn_1 whose server selected Opus.
std::unique_ptr<VoiceSession> opusSession() {
    // Returned before join(), so the caller has to join and can still adjust the session first.
    auto s = std::make_unique<VoiceSession>(true);
    s->offerOpusTransport = true;
    return s;
}
} // namespace

class TestVoiceTransmit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false"));
        qInstallMessageHandler(keepLog);
    }
    void init() { logLines.clear(); }

    void qualityLabels_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("sending");
        QTest::addColumn<bool>("transmitting");
        QTest::addColumn<QString>("label");
        // When idle the sending rate plays no part: the label shows 16 kbps although 12000 is
        // passed. Only a transmission whose rate differs from the selection gets the "Sending" and
        // "Next" wording.
        QTest::newRow("idle") << 16000 << 12000 << false << "Send 16 kbps · Receive limit 16 kbps";
        QTest::newRow("sending at the selection")
            << 24000 << 24000 << true << "Send 24 kbps · Receive limit 24 kbps";
        QTest::newRow("changed while talking")
            << 24000 << 12000 << true << "Sending 12 kbps · Next 24 kbps · Receive limit 24 kbps";
    }
    void qualityLabels() {
        QFETCH(int, selected);
        QFETCH(int, sending);
        QFETCH(bool, transmitting);
        QFETCH(QString, label);
        TransmitQuality quality;
        quality.select(selected);
        QCOMPARE(quality.label(sending, transmitting), label);
    }

    void qualitySelectsOnlyAllowedBitrates() {
        int changes = 0;
        QList<QVariantMap> events;
        TransmitQuality quality([&] { ++changes; },
                                [&](const QString &event, const QVariantMap &details) {
                                    QCOMPARE(event, QStringLiteral("voiceQualityChanged"));
                                    events.append(details);
                                });
        QCOMPARE(quality.bitrate(), 12000);
        // A rate outside the allowed set leaves the selection as it was and calls neither
        // callback, so nothing is announced for it.
        for (int rejected : {8000, 6000, 32000, 0})
            quality.select(rejected);
        QCOMPARE(quality.bitrate(), 12000);
        QCOMPARE(changes, 0);
        quality.select(16000);
        QCOMPARE(changes, 1);
        QCOMPARE(events.last(), QVariantMap({{"transmitQualityMode", "manual"},
                                             {"networkTransport", "unknown"},
                                             {"pendingTransmitBitrate", 16000},
                                             {"receiveBitrateLimit", 16000}}));
        // After dispose() even an allowed rate must no longer reach the change callback, whose
        // owner may be gone.
        quality.dispose();
        quality.select(24000);
        QCOMPARE(changes, 1);
    }

    // Text that reads as an allowed number is accepted. A missing value, a rate that is not
    // allowed and text that is no number fall back to 12000 instead of failing.
    void storedBitrateIsReadLeniently_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("absent") << QVariant() << 12000;
        QTest::newRow("allowed") << QVariant(16000) << 16000;
        QTest::newRow("too high") << QVariant(32000) << 12000;
        QTest::newRow("text") << QVariant("24000") << 24000;
        QTest::newRow("garbage") << QVariant("fast") << 12000;
    }
    void storedBitrateIsReadLeniently() {
        QFETCH(QVariant, stored);
        QFETCH(int, bitrate);
        VoiceSession s;
        // An invalid variant stands for a key that was never written, so the settings are left
        // alone.
        if (stored.isValid())
            s.settings->setValue("ostrel.audio.voiceBitrate", stored);
        QVERIFY(s.join());
        const QJsonObject authenticate = s.sent("authenticate").first();
        // One stored value serves both directions at sign-in and is sent again in the
        // audio_quality message.
        QCOMPARE(authenticate.value("voice_bitrate").toInt(), bitrate);
        QCOMPARE(authenticate.value("receive_bitrate").toInt(), bitrate);
        QVERIFY(s.waitSent("audio_quality", 1));
        QCOMPARE(s.sent("audio_quality").first().value("bitrate").toInt(), bitrate);
        QCOMPARE(s.gateway->transmitBitrate(), bitrate);
    }

    void pcmFramesGoOutOnlyWhileTransmitting() {
        VoiceSession s;
        QVERIFY(s.join());
        const QByteArray loud = constantFrame(6000);
        // Sent before the press, so it must not appear: the two binaries counted below are the
        // frames sent after talk().
        s.platform->callbacks.microphoneFrame(loud);
        QVERIFY(s.talk());
        s.platform->callbacks.microphoneFrame(loud);
        s.clock.advance(20);
        s.platform->callbacks.microphoneFrame(constantFrame(-6000));
        QTRY_COMPARE(s.binary.size(), 2);
        // PCM goes up as bare samples, without the kind and sequence header that PCM coming down
        // carries.
        QCOMPARE(s.binary.at(0), loud);
        QCOMPARE(s.binary.at(1), constantFrame(-6000));
        QVERIFY(s.snapshot().txLevel() > 0.2);
        QCOMPARE(s.history->appended.size(), 2);
        QCOMPARE(s.history->appended.first(), std::make_pair(loud, 12000));

        bool timed = false;
        for (const QString &line : std::as_const(logLines))
            if (line.startsWith(QLatin1String("PTT audio timing us: {")))
                timed = timed || (line.contains(QLatin1String("pressed: ")) &&
                                  line.contains(QLatin1String("authorized: ")) &&
                                  line.contains(QLatin1String("firstFrame: ")) &&
                                  line.contains(QLatin1String("firstFrameSent: ")));
        QVERIFY(timed);

        s.gateway->stopPtt();
        // The release clears the level at once, without waiting for it to decay.
        QCOMPARE(s.snapshot().txLevel(), 0.0);
        s.platform->callbacks.microphoneFrame(loud);
        QTest::qWait(50);
        QCOMPARE(s.binary.size(), 2);
    }

    void transmitLevelDecaysWhenFramesStop() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk());
        s.platform->callbacks.microphoneFrame(constantFrame(12000));
        // RMS at full scale: 0 × 0.48 + 1 × 0.52.
        QCOMPARE(s.snapshot().txLevel(), 0.52);
        s.clock.advance(40);
        s.platform->callbacks.microphoneFrame(constantFrame(12000));
        // Only 40 ms after the last metered frame, so this frame does not change the level. At 60
        // ms the next one does: 0.52 * 0.48 + 0.52 = 0.7696.
        QCOMPARE(s.snapshot().txLevel(), 0.52);
        s.clock.advance(20);
        s.platform->callbacks.microphoneFrame(constantFrame(12000));
        QCOMPARE(s.snapshot().txLevel(), 0.52 * 0.48 + 0.52);
        // The decay counts from the frame metered at 60 ms. The level holds for 179 ms and drops
        // to zero at 180.
        s.clock.advance(179);
        QVERIFY(s.snapshot().txLevel() > 0);
        s.clock.advance(1);
        QCOMPARE(s.snapshot().txLevel(), 0.0);
    }

    void opusStreamsAreFramedAndAnnounced() {
        auto s = opusSession();
        QVERIFY(s->join());
        QCOMPARE(s->gateway->audioCodec(), QStringLiteral("opus"));
        QCOMPARE(s->sent("authenticate").first().value("audio_codecs").toArray(),
                 QJsonArray({"opus", "pcm"}));
        QVERIFY(s->talk());
        for (qint16 value : {100, 200, 300})
            s->platform->callbacks.microphoneFrame(constantFrame(value));
        QTRY_COMPARE(s->binary.size(), 3);
        // The announcement reached the server before the stream's first frame.
        const qsizetype announcement = s->sentTypes().indexOf("transmit_audio_quality");
        QVERIFY(announcement >= 0);
        // The left side is a count of texts and the right side an index from zero, so the count
        // must be greater: an announcement at index 5 needs at least six texts before the first
        // frame.
        QVERIFY(s->textsBeforeBinary.first() > announcement);
        QCOMPARE(s->sent("transmit_audio_quality"),
                 QList<QJsonObject>({{{"type", "transmit_audio_quality"}, {"bitrate", 12000}}}));
        for (int i = 0; i < 3; ++i) {
            const Uplink uplink = readOpus(s->binary.at(i));
            QCOMPARE(uplink.sequence, quint32(i));
            QCOMPARE(uplink.flag, i == 0 ? 1 : 0);
            QCOMPARE(uplink.packet, ScriptedOpus::packetFor(constantFrame(qint16(100 * (i + 1)))));
            // The encoder is reset on the frame that carries the start flag, so both ends begin
            // the stream from a fresh state.
            QCOMPARE(s->codec->requests.at(i).reset, i == 0);
            QCOMPARE(s->codec->requests.at(i).bitrate, 12000);
        }
        // The recording keeps the uncompressed frames.
        QCOMPARE(s->history->appended.size(), 3);
        QCOMPARE(s->history->appended.first().first, constantFrame(100));

        // The next transmission opens a new stream; sequence numbers never restart.
        s->gateway->stopPtt();
        QVERIFY(s->talk());
        s->platform->callbacks.microphoneFrame(constantFrame(400));
        QTRY_COMPARE(s->binary.size(), 4);
        const Uplink next = readOpus(s->binary.at(3));
        QCOMPARE(next.sequence, quint32(3));
        QCOMPARE(next.flag, 1);
        QCOMPARE(s->sent("transmit_audio_quality").size(), 2);
    }

    void aGrantAfterAnOverrideStartsANewStream() {
        auto s = opusSession();
        QVERIFY(s->join());
        QVERIFY(s->talk());
        // The server's messages below must name this press, or they would not concern it.
        const QString requestId = s->sent("ptt_start").first().value("ptt_request_id").toString();
        for (qint16 value : {1, 2})
            s->platform->callbacks.microphoneFrame(constantFrame(value));
        QTRY_COMPARE(s->binary.size(), 2);

        // A frame still in the encoder when the floor is taken and given back is old audio.
        s->codec->holding = true;
        s->platform->callbacks.microphoneFrame(constantFrame(3));
        // The override puts the press back in the queue instead of ending it, so the
        // acknowledgement can resume it without another startPtt().
        s->reply({{"type", "ptt_overridden"}, {"station", "K1ABC"}, {"ptt_request_id", requestId}});
        QTRY_VERIFY(s->snapshot().queued());
        s->reply({{"type", "ptt_ack"}, {"state", "transmitting"}, {"ptt_request_id", requestId}});
        QTRY_VERIFY(s->snapshot().transmitting());
        s->codec->release();
        s->platform->callbacks.microphoneFrame(constantFrame(4));
        s->platform->callbacks.microphoneFrame(constantFrame(5));
        QTRY_COMPARE(s->binary.size(), 4);
        // Leaves time for an extra binary to show up in case the held frame was sent after all.
        QTest::qWait(20);
        QCOMPARE(s->binary.size(), 4);

        // The resumed press opens a stream as a fresh grant does: announced, flagged, encoder reset.
        const Uplink resumed = readOpus(s->binary.at(2));
        QCOMPARE(resumed.flag, 1);
        QCOMPARE(resumed.packet, ScriptedOpus::packetFor(constantFrame(4)));
        // Frame 3 took number 2 when it went to the encoder and was never sent, so the resumed
        // stream starts at 3. Its encoder request has index 3 for the same reason.
        QCOMPARE(resumed.sequence, quint32(3));
        QCOMPARE(readOpus(s->binary.at(3)).flag, 0);
        QCOMPARE(s->codec->requests.at(3).reset, true);
        QCOMPARE(s->sent("transmit_audio_quality").size(), 2);
        const qsizetype second = s->sentTypes().lastIndexOf("transmit_audio_quality");
        // Read together, these two checks place the second announcement after the second frame and
        // before the third.
        QVERIFY(s->textsBeforeBinary.at(2) > second);
        QVERIFY(s->textsBeforeBinary.at(1) <= second);
        QCOMPARE(s->sent("transmit_audio_quality").last().value("bitrate").toInt(), 12000);
    }

    void bitrateChangeAppliesToTheNextTransmission() {
        auto s = opusSession();
        QVERIFY(s->join());
        QVERIFY(s->talk());
        s->platform->callbacks.microphoneFrame(constantFrame(1));
        QTRY_COMPARE(s->binary.size(), 1);

        waitTask(s->gateway->setTransmitBitrate(24000));
        // Not an allowed rate, so the 24000 chosen just before must survive in the gateway and in
        // the settings.
        waitTask(s->gateway->setTransmitBitrate(32000));
        QCOMPARE(s->gateway->transmitBitrate(), 24000);
        QCOMPARE(s->settings->value("ostrel.audio.voiceBitrate").toInt(), 24000);
        // The first audio_quality went out after joining. The receive limit is sent anew right
        // away, while the sending rate waits for the next press.
        QVERIFY(s->waitSent("audio_quality", 2));
        QCOMPARE(s->sent("audio_quality").last().value("bitrate").toInt(), 24000);
        QCOMPARE(s->gateway->transmitQualityLabel(),
                 QStringLiteral("Sending 12 kbps · Next 24 kbps · Receive limit 24 kbps"));
        s->platform->callbacks.microphoneFrame(constantFrame(2));
        QTRY_COMPARE(s->binary.size(), 2);
        // A running stream keeps the rate it was announced with.
        QCOMPARE(s->codec->requests.last().bitrate, 12000);

        s->gateway->stopPtt();
        QCOMPARE(s->gateway->transmitQualityLabel(), QStringLiteral("Send 24 kbps · Receive limit 24 kbps"));
        QVERIFY(s->talk());
        s->platform->callbacks.microphoneFrame(constantFrame(3));
        QTRY_COMPARE(s->binary.size(), 3);
        QCOMPARE(s->codec->requests.last().bitrate, 24000);
        QCOMPARE(s->sent("transmit_audio_quality").last().value("bitrate").toInt(), 24000);
    }

    void receiveLimitWithoutServerSupportIsNamed() {
        VoiceSession s;
        s.server.onMessage = [&s](int index, const QJsonObject &message) {
            if (message.value("type").toString() != QLatin1String("authenticate"))
                return;
            QJsonObject reply = authenticatedReply();
            // Without this key in the sign-in reply the client takes it that the server cannot
            // limit what it sends, and says so in the label.
            reply.remove("audio_quality");
            s.server.send(index, reply);
        };
        QVERIFY(s.join());
        QCOMPARE(s.gateway->transmitQualityLabel(),
                 QStringLiteral("Send 12 kbps · Receive limit 12 kbps · Receive limit needs server support"));
        // A later notice can still report the support, and the hint goes away without a new
        // sign-in.
        s.reply({{"type", "audio_quality"}, {"available", true}});
        QTRY_COMPARE(s.gateway->transmitQualityLabel(),
                     QStringLiteral("Send 12 kbps · Receive limit 12 kbps"));
    }

    void fullBacklogDropsTheFrameAndRestartsTheStream() {
        auto s = opusSession();
        QVERIFY(s->join());
        QVERIFY(s->talk());
        s->codec->capacity = 1;
        // The event loop does not run between these calls, so the first frame fills the single
        // place and the other two are refused.
        for (qint16 value : {1, 2, 3})
            s->platform->callbacks.microphoneFrame(constantFrame(value));
        QTRY_COMPARE(s->binary.size(), 1);
        s->platform->callbacks.microphoneFrame(constantFrame(4));
        QTRY_COMPARE(s->binary.size(), 2);
        const Uplink first = readOpus(s->binary.at(0));
        const Uplink restarted = readOpus(s->binary.at(1));
        QCOMPARE(first.flag, 1);
        // Frames 2 and 3 were dropped: their numbers stay unused.
        QCOMPARE(restarted.sequence, quint32(3));
        // The gap breaks the stream, so the next accepted frame starts a new one with its own flag
        // and announcement. The transmission itself goes on.
        QCOMPARE(restarted.flag, 1);
        QCOMPARE(s->sent("transmit_audio_quality").size(), 2);
        QCOMPARE(s->codec->requests.size(), 2);
        QVERIFY(s->snapshot().transmitting());
    }

    void framesFinishingAfterTheReleaseAreDropped() {
        auto s = opusSession();
        QVERIFY(s->join());
        QVERIFY(s->talk());
        s->platform->callbacks.microphoneFrame(constantFrame(5));
        // The release comes before the event loop has delivered the encoder's answer, so the
        // packet finishes when nobody is talking any more.
        s->gateway->stopPtt();
        QTest::qWait(50);
        QCOMPARE(s->codec->requests.size(), 1);
        QVERIFY(s->binary.isEmpty());
        // The announcement goes out with a stream's first packet and not with the grant, so a
        // stream that sent nothing is not announced.
        QVERIFY(s->sent("transmit_audio_quality").isEmpty());
    }

    void encoderFailureFallsBackToPcm() {
        auto s = opusSession();
        QVERIFY(s->join());
        QVERIFY(s->talk());
        s->codec->failNext = true;
        s->platform->callbacks.microphoneFrame(constantFrame(5));
        // The failure ends the transmission as well as the connection, because the codec can only
        // be changed by signing in again.
        QTRY_VERIFY(!s->snapshot().transmitting());
        QTRY_COMPARE(s->snapshot().status(), LiveStatus::connecting);
        // The back-off retry offers PCM only.
        s->clock.advance(1000);
        QTRY_COMPARE(s->server.connectionCount(), 2);
        QTRY_VERIFY(!s->server.ofType(1, "authenticate").isEmpty());
        // Index 1 is the second connection; the first one had offered Opus.
        QCOMPARE(s->server.ofType(1, "authenticate").first().value("audio_codecs").toArray(),
                 QJsonArray({"pcm"}));
        bool logged = false;
        for (const QString &line : std::as_const(logLines))
            logged =
                logged || line.startsWith(QLatin1String("Opus unavailable; reconnecting with PCM fallback"));
        QVERIFY(logged);
    }
};

QTEST_GUILESS_MAIN(TestVoiceTransmit)
#include "tst_voice_transmit.moc"
