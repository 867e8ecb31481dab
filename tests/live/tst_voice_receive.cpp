/*
 * Plays the server's part towards a joined client and checks what it makes of incoming voice. JSON
 * notices open, name and end a reception, while binary messages pass through parsing, and for Opus
 * a scripted decoder, into the playout buffer and on to the platform queue, the history and the
 * level meter. Messages cross a socket, so tests wait on the event loop for delivery, but silence,
 * playout and meter times run on the fake clock and can be checked to the millisecond. Codec
 * options on the session have to be set before join().
 */
#include "app/live/live_playout_buffer.h"
#include "app/voice/voice_frame.h"
#include "tests/live/voice_gateway_session.h"

#include <QLoggingCategory>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
QByteArray pcmMessage(quint32 sequence, const QByteArray &samples) {
    QByteArray out;
    VoiceFrame::writePcm(out, sequence, samples);
    return out;
}

QByteArray opusMessage(quint32 sequence, bool streamStart, const QByteArray &packet) {
    QByteArray out;
    VoiceFrame::writeOpus(out, sequence, streamStart, packet);
    return out;
}

// The display name is padded with spaces so that tests can see it trimmed. Passing active as false
// turns the same notice into the end of a transmission.
QJsonObject speaking(const QString &station, bool active = true) {
    return {{"type", "ptt_state"},   {"station", station},
            {"active", active},      {"display_name", " Alice "},
            {"channel_id", "chn_1"}, {"activity_order", QJsonArray{"station:K1ABC", "channel:chn_1"}}};
}

// Sends on the first connection and returns before the client has seen the message, so callers
// must wait for an effect.
void downlink(VoiceSession &s, const QByteArray &message) {
    s.server.socket(0)->sendBinaryMessage(message);
}
} // namespace

class TestVoiceReceive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }

    void pcmFramesPlayUntilNineHundredMillisecondsOfSilence() {
        VoiceSession s;
        QVERIFY(s.join());
        s.gateway->configureNotifications({"rx_end"});
        // Taken after joining, so that only this reception's resets count: one when it starts and
        // one when it ends.
        const int resets = s.journalCount("audio.resetPlayback");
        // Sent in lower case; the snapshot has to show the callsign in capitals.
        s.reply(speaking("k1abc-l"));
        QTRY_VERIFY(s.snapshot().receiving());
        QCOMPARE(s.snapshot().receivingStation(), QStringLiteral("K1ABC-L"));
        QCOMPARE(s.snapshot().receivingDisplayName(), QStringLiteral("Alice"));
        QCOMPARE(s.snapshot().receivingSourceChannelId(), QStringLiteral("chn_1"));
        QCOMPARE(s.snapshot().recentSpeaker(), QStringLiteral("K1ABC-L"));
        QCOMPARE(s.snapshot().activityOrder(), QStringList({"station:K1ABC", "channel:chn_1"}));
        QCOMPARE(s.journalCount("audio.resetPlayback"), resets + 1);

        downlink(s, pcmMessage(7, constantFrame(6000)));
        downlink(s, pcmMessage(8, constantFrame(-6000)));
        QVERIFY(s.playedOut(2));
        QCOMPARE(s.platform->queued.at(0), std::make_pair(7, constantFrame(6000)));
        QCOMPARE(s.platform->queued.at(1).first, 8);
        QCOMPARE(s.history->appended.size(), 2);
        QCOMPARE(s.history->appended.first().second, 12000);
        QVERIFY(s.snapshot().rxLevel() > 0.2);

        // The playout wait has already used playoutMs of the silence, so it is taken off. This
        // lands on 899 ms, still receiving, and one more millisecond reaches the limit of 900.
        s.clock.advance(899 - s.playoutMs);
        QVERIFY(s.snapshot().receiving());
        QCOMPARE(s.alerts("rx_end"), 0);
        s.clock.advance(1);
        QVERIFY(!s.snapshot().receiving());
        QVERIFY(s.snapshot().receivingStation().isEmpty());
        QCOMPARE(s.snapshot().rxLevel(), 0.0);
        QCOMPARE(s.alerts("rx_end"), 1);
        QCOMPARE(s.journalCount("audio.resetPlayback"), resets + 2);
        // The recent speaker stays for the screens.
        QCOMPARE(s.snapshot().recentSpeaker(), QStringLiteral("K1ABC-L"));
        // The silence timer must not fire again for a reception that is over.
        s.clock.advance(5000);
        QCOMPARE(s.alerts("rx_end"), 1);
    }

    void eachFrameExtendsReception() {
        VoiceSession s;
        QVERIFY(s.join());
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        // Five rounds of 500 ms add up to 2500 ms, far beyond the 900 ms limit, so reception lasts
        // only if each frame restarts the count.
        for (int i = 0; i < 5; ++i) {
            downlink(s, pcmMessage(quint32(i), constantFrame(100)));
            QVERIFY(s.playedOut(i + 1));
            s.clock.advance(500);
            QVERIFY(s.snapshot().receiving());
        }
        // Together with the 500 ms of the last round this makes 900 ms since the last frame.
        s.clock.advance(400);
        QVERIFY(!s.snapshot().receiving());
    }

    // An end notice that names nobody has to count for the current speaker, just like one that
    // names them. Undefined marks the row where the key is left out.
    void endNoticeEndsReceptionAtOnce_data() {
        QTest::addColumn<QJsonValue>("station");
        QTest::newRow("the station heard") << QJsonValue("K1ABC");
        QTest::newRow("empty station") << QJsonValue("");
        QTest::newRow("blank station") << QJsonValue("  ");
        QTest::newRow("no station") << QJsonValue(QJsonValue::Undefined);
    }
    void endNoticeEndsReceptionAtOnce() {
        QFETCH(QJsonValue, station);
        VoiceSession s;
        QVERIFY(s.join());
        s.gateway->configureNotifications({"rx_end"});
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        // Another station's end only moves the activity order.
        QJsonObject other = speaking("W2XYZ", false);
        other.insert("activity_order", QJsonArray{"station:W2XYZ"});
        s.reply(other);
        // The changed order proves that the notice was handled. Without this wait the next check
        // could pass before the message arrived.
        QTRY_COMPARE(s.snapshot().activityOrder(), QStringList({"station:W2XYZ"}));
        QVERIFY(s.snapshot().receiving());

        QJsonObject end = speaking("K1ABC", false);
        if (station.isUndefined())
            end.remove("station");
        else
            end.insert("station", station);
        s.reply(end);
        QTRY_VERIFY(!s.snapshot().receiving());
        QCOMPARE(s.snapshot().receivingStation(), QString());
        QCOMPARE(s.alerts("rx_end"), 1);
        // Longer than the 900 ms silence limit: the timer of the ended reception must not raise a
        // second alert.
        s.clock.advance(1000);
        QCOMPARE(s.alerts("rx_end"), 1);
    }

    void ownStationNeverStartsReception() {
        VoiceSession s;
        QVERIFY(s.join());
        // Lower case and a suffix must not hide that this is the station's own callsign.
        s.reply(speaking("n0call-l"));
        // There is no event to wait for when nothing should happen, so the test gives the message
        // 50 ms of real time to arrive.
        QTest::qWait(50);
        QVERIFY(!s.snapshot().receiving());
    }

    void speakerNoticeAttributesTheAudio() {
        VoiceSession s;
        QVERIFY(s.join());
        // This notice opens a reception by itself, with no audio and no ptt_state. The silence
        // limit then runs from the notice, so 900 ms without a frame ends it.
        s.reply({{"type", "rx_speaker"},
                 {"station", " W2XYZ "},
                 {"source_channel_id", "chn_9"},
                 {"display_name", " Bob "},
                 {"receive_audio_bitrate", 16000}});
        QTRY_VERIFY(s.snapshot().receiving());
        QCOMPARE(s.snapshot().receivingStation(), QStringLiteral("W2XYZ"));
        QCOMPARE(s.snapshot().receivingDisplayName(), QStringLiteral("Bob"));
        QCOMPARE(s.snapshot().receivingSourceChannelId(), QStringLiteral("chn_9"));
        QCOMPARE(s.snapshot().recentSpeakerSourceChannelId(), QStringLiteral("chn_9"));
        s.clock.advance(900);
        QVERIFY(!s.snapshot().receiving());
    }

    void mutedStationIsNeitherPlayedNorExtended() {
        VoiceSession s;
        QVERIFY(s.join());
        // Muting works on the callsign without its suffix and ignores case: muting "k1abc"
        // silences K1ABC-R, and unmuting K1ABC-L below brings K1ABC-R back.
        s.gateway->setStationAudioMuted(QStringLiteral("k1abc"), true);
        s.reply(speaking("K1ABC-R"));
        QTRY_VERIFY(s.snapshot().receiving());
        downlink(s, pcmMessage(1, constantFrame(6000)));
        QTest::qWait(50);
        QVERIFY(s.platform->queued.isEmpty());
        // The queue alone would not prove much, as a frame could still be waiting in the playout
        // buffer.
        QCOMPARE(s.gateway->receivePath().playout().depth(), 0);
        QVERIFY(s.history->appended.isEmpty());
        QCOMPARE(s.snapshot().rxLevel(), 0.0);
        s.clock.advance(900);
        QVERIFY(!s.snapshot().receiving());

        s.gateway->setStationAudioMuted(QStringLiteral("K1ABC-L"), false);
        s.reply(speaking("K1ABC-R"));
        QTRY_VERIFY(s.snapshot().receiving());
        downlink(s, pcmMessage(2, constantFrame(6000)));
        QVERIFY(s.playedOut(1));
    }

    void reviewingRecordsButDoesNotPlay() {
        VoiceSession s;
        QVERIFY(s.join());
        s.history->reviewing = true;
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        downlink(s, pcmMessage(1, constantFrame(6000)));
        // The history entry shows that the frame has arrived, so the empty queue checked later is
        // not just a slow socket.
        QTRY_COMPARE(s.history->appended.size(), 1);
        // Gives a buffered frame the longest playout margin to come out before the queue is
        // checked.
        s.clock.advance(LivePlayoutBuffer::kMaxMarginMs);
        QVERIFY(s.platform->queued.isEmpty());
        QVERIFY(s.snapshot().rxLevel() > 0);
    }

    void busyStationRecordsButDoesNotPlay() {
        VoiceSession s;
        QVERIFY(s.join());
        const int stops = s.journalCount("audio.stopPlayback");
        s.gateway->updatePresence(QStringLiteral("busy"));
        // Going busy stops playback at once, before any station speaks.
        QCOMPARE(s.journalCount("audio.stopPlayback"), stops + 1);
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        downlink(s, pcmMessage(1, constantFrame(6000)));
        QTRY_COMPARE(s.history->appended.size(), 1);
        s.clock.advance(LivePlayoutBuffer::kMaxMarginMs);
        QVERIFY(s.platform->queued.isEmpty());
        QVERIFY(s.snapshot().rxLevel() > 0);
    }

    void framesAreIgnoredWhileTransmittingOrOutsideAChannel() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk());
        downlink(s, pcmMessage(1, constantFrame(6000)));
        QTest::qWait(50);
        QVERIFY(s.platform->queued.isEmpty());
        QCOMPARE(s.gateway->receivePath().playout().depth(), 0);
        QVERIFY(!s.snapshot().receiving());
        QCOMPARE(s.snapshot().rxLevel(), 0.0);
        QVERIFY(s.history->appended.isEmpty());

        // The transmission ends first, so that being outside a channel is the only reason left to
        // ignore the second frame.
        s.gateway->stopPtt();
        QVERIFY(s.serverLeaves());
        downlink(s, pcmMessage(2, constantFrame(6000)));
        QTest::qWait(50);
        QVERIFY(s.platform->queued.isEmpty());
        QCOMPARE(s.gateway->receivePath().playout().depth(), 0);
    }

    void grantEndsReception() {
        VoiceSession s;
        QVERIFY(s.join());
        s.reply(speaking("K1ABC"));
        // Sent without waiting for the notice to take effect, as one connection delivers messages
        // in order.
        downlink(s, pcmMessage(1, constantFrame(6000)));
        QTRY_VERIFY(s.snapshot().rxLevel() > 0);
        QVERIFY(s.talk());
        // The grant itself ends the reception; the clock has not moved through the 900 ms of
        // silence.
        QVERIFY(!s.snapshot().receiving());
        QCOMPARE(s.snapshot().rxLevel(), 0.0);
    }

    void twoFramesFortyMillisecondsApartMeterOnce() {
        VoiceSession s;
        QVERIFY(s.join());
        s.reply(speaking("K1ABC"));
        downlink(s, pcmMessage(1, constantFrame(12000)));
        QVERIFY(s.playedOut(1));
        QCOMPARE(s.snapshot().rxLevel(), 0.52);
        // Takes off the clock time spent on playout, so that the second frame follows the first by
        // 40 ms.
        s.clock.advance(40 - s.playoutMs);
        downlink(s, pcmMessage(2, constantFrame(12000)));
        QVERIFY(s.playedOut(2));
        // A second metering would have given 0.52 * 0.48 + 0.52 = 0.7696. An unchanged 0.52 shows
        // that a frame this close to the last one leaves the meter alone.
        QCOMPARE(s.snapshot().rxLevel(), 0.52);
        s.clock.advance(180);
        QCOMPARE(s.snapshot().rxLevel(), 0.0);
    }

    // A PCM message is one kind byte, four sequence bytes and the samples. 1925 bytes carry a full
    // 1920-byte frame, 1926 are too many, 7 carry a single sample and 5 carry none. Kind 2 is
    // refused because this session uses PCM.
    void pcmLayouts_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("played");
        QTest::newRow("1925 bytes") << 1925 << 1 << true;
        QTest::newRow("1926 bytes") << 1926 << 1 << false;
        QTest::newRow("7 bytes") << 7 << 1 << true;
        QTest::newRow("5 bytes") << 5 << 1 << false;
        QTest::newRow("Opus kind") << 1925 << 2 << false;
    }
    void pcmLayouts() {
        QFETCH(int, length);
        QFETCH(int, kind);
        QFETCH(bool, played);
        VoiceSession s;
        QVERIFY(s.join());
        // The fill also sets the sequence bytes, giving 16843009. The valid frame that follows has
        // number 99, so a large step back must not keep it from playing.
        QByteArray message(length, '\x01');
        message[0] = char(kind);
        downlink(s, message);
        // A marker known to be good: once it has played, the message before it has been dealt
        // with, and the number of played frames tells whether that one was accepted.
        downlink(s, pcmMessage(99, constantFrame(1)));
        QVERIFY(s.playedOut(played ? 2 : 1));
        if (played)
            QCOMPARE(s.platform->queued.first().second.size(), length - 5);
    }

    void opusFramesAreDecodedInOrder() {
        VoiceSession s(true);
        // Has to be set before join(), which is when client and server agree on the codec.
        s.offerOpusTransport = true;
        QVERIFY(s.join());
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        downlink(s, opusMessage(10, true, "abc"));
        downlink(s, opusMessage(11, false, "defg"));
        QVERIFY(s.playedOut(2));
        QCOMPARE(s.platform->queued.at(0), std::make_pair(10, ScriptedOpus::frameFor("abc")));
        QCOMPARE(s.platform->queued.at(1), std::make_pair(11, ScriptedOpus::frameFor("defg")));
        QCOMPARE(s.codec->requests.size(), 2);
        QVERIFY(!s.codec->requests.at(0).encode);
        // The decoder is reset exactly where the message carries the stream start flag, here on
        // the first frame only.
        QCOMPARE(s.codec->requests.at(0).reset, true);
        QCOMPARE(s.codec->requests.at(0).data, QByteArray("abc"));
        QCOMPARE(s.codec->requests.at(1).reset, false);
    }

    // Lengths are given because the literals contain zero bytes, which would otherwise end them
    // early. The rows are a header with no packet, a start flag that is neither 0 nor 1, and a PCM
    // message in an Opus session.
    void opusLayouts_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("six bytes") << QByteArray("\x02\x00\x00\x00\x01\x00", 6);
        QTest::newRow("stream flag 2") << QByteArray("\x02\x00\x00\x00\x01\x02xyz", 9);
        QTest::newRow("PCM kind") << QByteArray("\x01\x00\x00\x00\x01\x00xy", 8);
    }
    void opusLayouts() {
        QFETCH(QByteArray, message);
        VoiceSession s(true);
        s.offerOpusTransport = true;
        QVERIFY(s.join());
        downlink(s, message);
        downlink(s, opusMessage(2, false, "ok"));
        QVERIFY(s.playedOut(1));
        // The malformed message must be turned away before the decoder sees it, so the only
        // request comes from the good frame.
        QCOMPARE(s.codec->requests.size(), 1);
        QCOMPARE(s.platform->queued.first().first, 2);
    }

    void audioDecodedForAnEarlierSpeakerIsDropped() {
        VoiceSession s(true);
        s.offerOpusTransport = true;
        QVERIFY(s.join());
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        s.codec->holding = true;
        downlink(s, opusMessage(1, true, "old"));
        QTRY_COMPARE(s.codec->requests.size(), 1);
        // The speaker changes while the frame is in the decoder.
        s.reply(speaking("W2XYZ"));
        QTRY_COMPARE(s.snapshot().receivingStation(), QStringLiteral("W2XYZ"));
        s.codec->release();
        QTest::qWait(50);
        // The old speaker's audio finished decoding during the new speaker's turn and must not
        // reach the buffer. The next frame then shows that decoding still goes on.
        QCOMPARE(s.gateway->receivePath().playout().depth(), 0);
        downlink(s, opusMessage(2, false, "new"));
        QVERIFY(s.playedOut(1));
        QCOMPARE(s.platform->queued.first().first, 2);
    }

    void decoderFailureGivesUpOpus() {
        VoiceSession s(true);
        s.offerOpusTransport = true;
        QVERIFY(s.join());
        s.codec->failNext = true;
        downlink(s, opusMessage(1, true, "bad"));
        QTRY_COMPARE(s.snapshot().status(), LiveStatus::connecting);
        // Reconnecting waits for the fake clock, so the retry happens only when the test moves it.
        // The new connection has index 1, and its sign-in offers PCM alone.
        s.clock.advance(1000);
        QTRY_COMPARE(s.server.connectionCount(), 2);
        QTRY_VERIFY(!s.server.ofType(1, "authenticate").isEmpty());
        QCOMPARE(s.server.ofType(1, "authenticate").first().value("audio_codecs").toArray(),
                 QJsonArray({"pcm"}));
    }
};

QTEST_GUILESS_MAIN(TestVoiceReceive)
#include "tst_voice_receive.moc"
