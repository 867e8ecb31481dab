/*
 * Drives a LiveReceivePath with voice messages and speaker notices and watches what it asks of its
 * host. PCM frames enter through receiveVoiceMessage(), wait in the playout buffer and leave
 * through the host's playReceived(); Opus packets pass through a codec first, which answers on a
 * later turn of the event loop. The path changes state by publishing snapshots, which the host
 * shows back to it before making them current. Playout and silence run on the fake clock, but
 * decoding needs the real event loop.
 */
#include "app/live/live_receive_path.h"
#include "app/voice/voice_frame.h"
#include "tests/support/fake_clock.h"

#include <QJsonArray>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cmath>

using namespace ostrel;

namespace {
// Decodes on the next turn of the event loop, as the worker does: a frame repeats the packet.
class LoopCodec : public LiveOpusCodec {
public:
    int requests = 0;
    bool isRunning() const override { return true; }
    bool encode(const QByteArray &, bool, int, Completion) override { return false; }
    bool decode(const QByteArray &packet, bool, Completion done) override {
        ++requests;
        // The timer is bound to _context, so a decode still pending when the codec is destroyed is
        // never delivered.
        QTimer::singleShot(0, &_context, [packet, done = std::move(done)] {
            QByteArray frame(1920, '\0');
            // Packet "pkt" fills the 1920 bytes with p, k, t, p and so on. The packet must not be
            // empty, because its size is the divisor.
            for (int i = 0; i < frame.size(); ++i)
                frame[i] = packet.at(i % packet.size());
            done(frame, nullptr);
        });
        return true;
    }
    QCoro::Task<> close() override { co_return; }

private:
    QObject _context;
};

// Plays the host's part: it holds the current snapshot and notes each request for playback,
// recording or an alert. It begins connected to chn_1 as N0CALL, so a test can let another station
// speak at once.
class ReceiveHost : public LiveReceiveHost {
public:
    LiveSnapshot current = LiveSnapshot().copyWith(
        {.status = LiveStatus::connected, .channelId = QStringLiteral("chn_1"), .activeStation = "N0CALL"});
    // Not owned. The fixture sets it once both objects exist, and publish() must not run before
    // that.
    LiveReceivePath *path = nullptr;
    bool opus = false;
    LoopCodec codec;
    QSet<QString> muted;
    QList<std::pair<int, QByteArray>> played;
    int recorded = 0;
    QStringList events;

    const LiveSnapshot &snapshot() const override { return current; }
    void publish(LiveSnapshot next) override {
        // The path has to compare the two snapshots first, while current still holds the old one
        // and next has not been moved from.
        path->followSnapshot(current, next);
        current = std::move(next);
    }
    int connectionGeneration() const override { return 1; }
    bool opusNegotiated() const override { return opus; }
    // The interface wants a mutable codec from a const method, hence the cast; the codec counts
    // its requests.
    LiveOpusCodec *opusCodec() const override { return const_cast<LoopCodec *>(&codec); }
    void opusFailed(std::exception_ptr) override { events.append("opus.failed"); }
    bool stationMuted(const QString &baseCallsign) const override { return muted.contains(baseCallsign); }
    void playReceived(int sequence, const QByteArray &pcm) override { played.append({sequence, pcm}); }
    void recordVoice(const QByteArray &) override { ++recorded; }
    void resetPlaybackBuffer() override { events.append("playback.reset"); }
    void stopPlayback() override { events.append("playback.stop"); }
    void notify(const QString &kind) override { events.append("notify:" + kind); }
};

// The host and the path refer to each other. The path is built last from the host and clock, then
// the constructor body gives the host its pointer back; destruction runs in reverse, so the path
// goes first.
struct Fixture {
    FakeClock clock;
    ReceiveHost host;
    LiveReceivePath path{host, clock};
    Fixture() { host.path = &path; }
    void hear(const QString &station) {
        path.handlePttState(
            {{"type", "ptt_state"}, {"station", station}, {"active", true}, {"channel_id", "chn_1"}});
    }
};

// Builds a complete voice message: 960 little-endian samples of two bytes make the 1920 bytes of
// one frame. Using one value throughout gives a steady level.
QByteArray pcmMessage(quint32 sequence, qint16 value = 3000) {
    QByteArray samples(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i)
        qToLittleEndian<qint16>(value, samples.data() + 2 * i);
    QByteArray out;
    VoiceFrame::writePcm(out, sequence, samples);
    return out;
}
} // namespace

class TestLiveReceivePath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesArePlayedRecordedAndReceptionEndsAfterTheSilence() {
        Fixture f;
        f.hear(QStringLiteral("k1abc-l"));
        QVERIFY(f.host.current.receiving());
        // The callsign was sent in lower case and is stored in upper case, with its suffix kept.
        QCOMPARE(f.host.current.receivingStation(), QStringLiteral("K1ABC-L"));
        QCOMPARE(f.host.events.count("playback.reset"), 1);

        f.path.receiveVoiceMessage(pcmMessage(7));
        QVERIFY(f.host.played.isEmpty()); // the playout buffer's margin
        f.clock.advance(LivePlayoutBuffer::kMinMarginMs);
        QCOMPARE(f.host.played.size(), 1);
        QCOMPARE(f.host.played.first().first, 7);
        QCOMPARE(f.host.played.first().second.size(), 1920);
        QCOMPARE(f.host.recorded, 1);
        QVERIFY(f.host.current.rxLevel() > 0.0);

        // The silence is counted from the arrival of the frame, not from when it was played. The
        // margin has already been spent, so it is subtracted, and the extra 1 stops one
        // millisecond short of the end.
        f.clock.advance(LiveReceivePath::kReceiveEndMs - LivePlayoutBuffer::kMinMarginMs - 1);
        QVERIFY(f.host.current.receiving());
        f.clock.advance(1);
        QVERIFY(!f.host.current.receiving());
        QVERIFY(f.host.current.receivingStation().isEmpty());
        QCOMPARE(f.host.current.rxLevel(), 0.0);
        QCOMPARE(f.host.events.count("notify:rx_end"), 1);
        // Reception has ended, so more silence must not raise the alert again.
        f.clock.advance(5000);
        QCOMPARE(f.host.events.count("notify:rx_end"), 1);
    }

    void framesAreIgnored_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("transmitting") << "transmitting";
        QTest::newRow("channel change pending") << "pending";
        QTest::newRow("outside a channel") << "outside";
        QTest::newRow("too short") << "short";
        QTest::newRow("muted with a suffix") << "muted";
        QTest::newRow("odd PCM length") << "odd";
    }
    void framesAreIgnored() {
        QFETCH(QString, why);
        // Reception is already running here, so each row breaks just one condition. Changes to
        // current are assigned directly, without publish(), so the path has to read them from the
        // snapshot when the message arrives.
        Fixture f;
        f.hear(QStringLiteral("K1ABC-R"));
        QByteArray message = pcmMessage(1);
        if (why == "transmitting")
            f.host.current = f.host.current.copyWith({.transmitting = true});
        else if (why == "pending")
            f.host.current = f.host.current.copyWith({.pendingChannelId = QStringLiteral("chn_2")});
        else if (why == "outside")
            f.host.current = f.host.current.copyWith({.channelId = QString()});
        else if (why == "short")
            message = message.left(5);
        else if (why == "muted")
            f.host.muted.insert(QStringLiteral("K1ABC"));
        else
            message.append('\0');
        f.path.receiveVoiceMessage(message);
        QVERIFY(f.host.played.isEmpty());
        QCOMPARE(f.host.recorded, 0);
        // An accepted frame sets the level on arrival, without the clock moving, so zero shows
        // that the message was refused.
        QCOMPARE(f.host.current.rxLevel(), 0.0);
    }

    void decodedAudioOfAnEarlierSpeakerIsDropped() {
        Fixture f;
        f.host.opus = true;
        f.hear(QStringLiteral("K1ABC"));
        QByteArray message;
        VoiceFrame::writeOpus(message, 9, true, QByteArray("pkt"));
        f.path.receiveVoiceMessage(message);
        // This spins the real event loop until the decoded frame is queued. Only then does it help
        // to advance the fake clock.
        QTRY_COMPARE(f.path.playout().depth(), 1);
        f.clock.advance(LivePlayoutBuffer::kMinMarginMs);
        QCOMPARE(f.host.played.size(), 1);
        QCOMPARE(f.host.played.first().first, 9);

        f.path.receiveVoiceMessage(message);
        // The second packet is still being decoded at this point. A new speaker raises the epoch
        // by one, which tells a late result apart from the current speaker's audio.
        const int epoch = f.path.receiveEpoch();
        f.hear(QStringLiteral("W2XYZ"));
        QCOMPARE(f.path.receiveEpoch(), epoch + 1);
        // Both packets did reach the codec, so it is the result that is dropped, not the request.
        QCOMPARE(f.host.codec.requests, 2);
        QTest::qWait(20);
        QCOMPARE(f.host.played.size(), 1);
    }

    void pttStateStartsAndEndsReception() {
        Fixture f;
        // The own station does not start reception.
        f.hear(QStringLiteral("n0call"));
        // The notice said n0call while the active station is N0CALL, so the comparison ignores
        // case.
        QVERIFY(!f.host.current.receiving());

        f.path.handlePttState({{"type", "ptt_state"},
                               {"station", "K1ABC"},
                               {"active", true},
                               {"display_name", " Alice "},
                               {"source_channel_id", "chn_9"},
                               {"activity_order", QJsonArray{"station:K1ABC"}}});
        // The spaces around the name are trimmed.
        QCOMPARE(f.host.current.receivingDisplayName(), QStringLiteral("Alice"));
        QCOMPARE(f.host.current.receivingSourceChannelId(), QStringLiteral("chn_9"));
        QCOMPARE(f.host.current.recentSpeaker(), QStringLiteral("K1ABC"));

        // Another station's end changes only the activity order.
        f.path.handlePttState({{"type", "ptt_state"},
                               {"station", "W2XYZ"},
                               {"active", false},
                               {"activity_order", QJsonArray{"station:W2XYZ"}}});
        QVERIFY(f.host.current.receiving());
        QCOMPARE(f.host.current.activityOrder(), QStringList({"station:W2XYZ"}));

        // An end counts only when it names the station being heard, again in either case. It ends
        // reception at once, without waiting for the silence.
        f.path.handlePttState({{"type", "ptt_state"}, {"station", "k1abc"}, {"active", false}});
        QVERIFY(!f.host.current.receiving());
        QCOMPARE(f.host.events.count("notify:rx_end"), 1);
    }

    void rxSpeakerKeepsItsBitrate() {
        Fixture f;
        f.path.handleRxSpeaker(
            {{"type", "rx_speaker"}, {"station", "K1ABC"}, {"receive_audio_bitrate", 16000}});
        QCOMPARE(f.path.announcedReceiveBitrate(), std::optional<int>(16000));
        // No ptt_state was sent, so rx_speaker is enough to start reception.
        QVERIFY(f.host.current.receiving());
        // A bitrate that is not a number clears the earlier 16000 instead of leaving it in force.
        f.path.handleRxSpeaker(
            {{"type", "rx_speaker"}, {"station", "K1ABC"}, {"receive_audio_bitrate", "fast"}});
        QVERIFY(!f.path.announcedReceiveBitrate());
    }

    void levelIsMeasuredAtMostEverySixtyMillisecondsAndFalls() {
        Fixture f;
        f.hear(QStringLiteral("K1ABC"));
        f.path.receiveVoiceMessage(pcmMessage(1, 12000));
        const double first = f.host.current.rxLevel();
        QCOMPARE(first, 0.52);
        f.clock.advance(40);
        f.path.receiveVoiceMessage(pcmMessage(2, 12000));
        // Only 40 ms have passed since the last measurement, so the second frame leaves the level
        // alone. The third arrives at 60 ms and is measured.
        QCOMPARE(f.host.current.rxLevel(), first);
        f.clock.advance(20);
        f.path.receiveVoiceMessage(pcmMessage(3, 12000));
        // The samples are as loud as before, yet the level is higher: it climbs over several
        // measurements instead of jumping to its final value.
        QVERIFY(f.host.current.rxLevel() > first);
        f.clock.advance(180);
        QCOMPARE(f.host.current.rxLevel(), 0.0);
    }

    void speakerLevelChosenByTheUserWins() {
        Fixture f;
        QCOMPARE(f.path.speakerLevel(), 1.0);
        f.path.restoreSpeakerLevel(0.4);
        QCOMPARE(f.path.speakerLevel(), 0.4);
        // Values above the range are cut to 1.0. From here on a restored level is ignored, as the
        // 0.2 below shows, because the user has chosen.
        f.path.chooseSpeakerLevel(7.0);
        QCOMPARE(f.path.speakerLevel(), 1.0);
        f.path.restoreSpeakerLevel(0.2);
        QCOMPARE(f.path.speakerLevel(), 1.0);
        // NaN must not reach the playback volume; it is taken as 0.0.
        f.path.chooseSpeakerLevel(std::nan(""));
        QCOMPARE(f.path.speakerLevel(), 0.0);
    }
};

QTEST_GUILESS_MAIN(TestLiveReceivePath)
#include "tst_live_receive_path.moc"
