/*
 * Runs a link station and a listener against a gateway process and measures an automatic Morse ID
 * from outside, by the keyed time of the radio and the sound on the speakers. It is a single long
 * scenario in which each step builds on the one before: sign in, join, connect the radio, let one
 * ID go out on a quiet channel, then let a second fall due while the listener talks. The
 * identification clock is moved to each due time, so no interval has to be waited out. The waits
 * take a callback that logs key changes or feeds audio along the way.
 */
#include "app/radio/identification_audio.h"
#include "tests/radio/radio_stations.h"
#include "tests/support/demo_station.h"
#include "tests/support/gateway_process.h"
#include "tests/support/pulse_test_devices.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace ostrel;
using namespace ostrel::test;
using ostrel::host::ModemStatus;

namespace {

constexpr int kToneHz = 800;
constexpr int kSpeed = 25;

// Key changes of the radio on the identification clock.
struct KeyLog {
    QList<QPair<qint64, bool>> changes;
    // Has to be called again and again while waiting, since a change is seen only by comparing
    // with the last entry. Its times are therefore as exact as the calls are frequent.
    void follow(const RadioStation &a) {
        const bool keyed = a.keyed();
        // The log begins with the first keyed state, so an idle radio at the start adds nothing
        // and one ID gives exactly two entries.
        if (changes.isEmpty() ? keyed : changes.last().second != keyed)
            changes << qMakePair(a.idClock.monotonicMs(), keyed);
    }
};

} // namespace

// A link station identifies on the air through the reference gateway: its
// radio keyed over the scripted adapter for the length of the Morse ID, whose
// tone the test speakers carry, while the channel waits for it.
class TestIdentificationE2e : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;
    // Taken before the gateway starts and kept as long as the test object, because the recording
    // must hold this test's sound alone.
    PulseDevicesLock _devices;
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false"));
        QStandardPaths::setTestModeEnabled(true);
        // A skip at this point skips the test functions too, as nothing below works without the
        // devices.
        if (!pulseTestDevicesAvailable())
            QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)");
        QVERIFY(_devices.acquire());
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanupTestCase() { _server.reset(); }

    void identifiesOnTheAir() {
        RadioStation a(_server->trustedHost(), _dir.filePath(QStringLiteral("a.ini")));
        Listener b(_server->trustedHost());
        // Stored before signing in, so the settings are there when the controller takes up this
        // station.
        a.settings.setValue(
            QStringLiteral("ostrel.identification.W1OST-L"),
            QString::fromUtf8(
                QJsonDocument(
                    QJsonObject{{"idle", true}, {"speed", kSpeed}, {"tone", kToneHz}, {"volume", 100}})
                    .toJson()));
        waitTask(a.radio.ready());
        QVERIFY(a.signIn());
        QVERIFY(signInDemoStation(*b.gateway, QStringLiteral("K2TALK"), kRadioWaitMs));
        QVERIFY(joinAndWait(*a.gateway, QStringLiteral("chn_worldwide"), kRadioWaitMs));
        QVERIFY(joinAndWait(*b.gateway, QStringLiteral("chn_worldwide"), kRadioWaitMs));
        waitTask(a.radio.save({{"port", kRadioPort}, {"hangMs", 0}}));
        const QVariantMap connected = waitTask(a.gateway->connectUsbRadio(1));
        QVERIFY2(connected.value("connected").toBool(), qPrintable(connected.value("error").toString()));
        // Lets the squelch key the channel, which makes the raised line further down a real
        // attempt to transmit.
        QVERIFY(waitTask(a.gateway->configurePttTrigger(QStringLiteral("cos"))));
        IdentificationController &id = *a.identification;
        // The controller learns the station's name only some time after the sign-in.
        QVERIFY(runFor(kRadioWaitMs, a, b, [&] { return id.stationKey() == QStringLiteral("W1OST-L"); }));
        QVERIFY(id.available());
        QVERIFY(!a.keyed());

        // The ID falls due: keyed, DE and the callsign in Morse, released.
        SpeakerRecorder speakers;
        QVERIFY(speakers.start());
        KeyLog keys;
        // Stops 100 ms short of the due time, so the radio is still idle when the log starts and
        // its first change is caught.
        a.idClock.advance(id.nextDue() - a.idClock.monotonicMs() - 100);
        QVERIFY(runFor(
            kRadioWaitMs, a, b, [&] { return id.isAudioActive(); }, [&] { keys.follow(a); }));
        QVERIFY(a.gateway->identification().blocked());
        QVERIFY(a.gateway->identification().isOnAir());

        // Meanwhile neither a press nor the squelch reaches the channel.
        a.gateway->startPtt();
        a.line->raise(kRadioPort, ModemStatus::cts);
        runFor(500, a, b, {}, [&] { keys.follow(a); });
        // The press must be dropped, not queued, or it would go out as soon as the ID ends.
        QVERIFY(!a.snapshot().transmitting() && !a.snapshot().queued());
        QVERIFY(!b.snapshot().receiving());
        QVERIFY(a.gateway->floorControl().pttRequestId() == std::nullopt);
        // Lowered while the ID still plays, so the squelch cannot open the channel afterwards.
        a.line->lower(kRadioPort, ModemStatus::cts);

        QVERIFY(runFor(
            30000, a, b, [&] { return !id.isPlaying(); }, [&] { keys.follow(a); }));
        // Goes on logging for a moment, in case the release shows only after the play has ended.
        runFor(300, a, b, {}, [&] { keys.follow(a); });
        const QByteArray heard = speakers.stop();
        QCOMPARE(keys.changes.size(), 2);
        const qint64 keyedMs = keys.changes[1].first - keys.changes[0].first;
        // Two bytes a sample at 16000 samples a second: 32000 bytes would be 1000 ms.
        const qint64 audioMs =
            (idDePreamble().size() + cwIdPcm(QStringLiteral("W1OST-L"), kSpeed, kToneHz).size()) / 2 * 1000 /
            16000;
        // The radio comes up 200 ms ahead of the audio; the last frames drain from
        // the host's queue (at most 200 ms) before it is released.
        const qint64 expected = IdentificationController::kKeyUpMs + audioMs;
        qInfo().noquote() << "radio keyed" << keyedMs << "ms for" << audioMs << "ms of ID audio";
        // At most one tick too short, and too long by no more than the queue's 200 ms and one
        // tick.
        QVERIFY2(keyedMs >= expected - IdentificationController::kTickMs &&
                     keyedMs <= expected + 200 + IdentificationController::kTickMs,
                 qPrintable(QStringLiteral("keyed %1 ms for %2 ms of audio").arg(keyedMs).arg(audioMs)));
        // The level has to pass 6300, which is 0.3 of 21000.
        const double tone = heardToneLevel(heard, kToneHz);
        qInfo().noquote() << "speakers carried the" << kToneHz << "Hz tone at" << tone;
        QVERIFY2(tone > 21000 * 0.3, qPrintable(QString::number(tone)));
        // A second frequency as a reference: noise would raise both levels, a clean tone only its
        // own.
        QVERIFY(heardToneLevel(heard, 1500) < tone / 5);

        // The hold-off after the ID.
        QVERIFY(a.gateway->identification().blocked());
        // Without an anti-trip time above 2 seconds the hold-off ends within this limit.
        QVERIFY(runFor(3000, a, b, [&] { return !a.gateway->identification().blocked(); }));

        // The next ID is due while the channel is heard: it waits for the end.
        b.platform->microphone = true;
        b.gateway->startPtt();
        int frame = 0;
        bool overChannelAudio = false;
        // Runs on each round of the waits below. The flag stays set once an ID and channel audio
        // have met, so even a short overlap between the checks is caught.
        const auto talk = [&] {
            keys.follow(a);
            overChannelAudio = overChannelAudio || (a.snapshot().receiving() && id.isPlaying());
            if (b.snapshot().transmitting())
                b.platform->callbacks.microphoneFrame(sineWave(1000, 5000, 960, qint64(frame++) * 960));
        };
        QVERIFY(runFor(
            kRadioWaitMs, a, b, [&] { return a.snapshot().receiving(); }, talk));
        // Makes the ID due in the middle of the reception. The talk goes on for 1500 ms, during
        // which the radio is keyed by the channel's audio and not by an ID.
        a.idClock.advance(id.nextDue() - a.idClock.monotonicMs());
        runFor(1500, a, b, {}, talk);
        QVERIFY2(!id.isPlaying(), "no ID over the channel's audio");
        QVERIFY(a.keyed());
        b.gateway->stopPtt();
        QVERIFY(runFor(
            kRadioWaitMs, a, b, [&] { return !a.snapshot().receiving(); }, talk));
        // The ID held back starts once the channel is quiet, without waiting for another interval.
        QVERIFY(runFor(
            kRadioWaitMs, a, b, [&] { return id.isAudioActive(); }, talk));
        QVERIFY(a.keyed());
        QVERIFY(runFor(
            30000, a, b, [&] { return !id.isPlaying(); }, talk));
        // The release may come a little after the play has ended, so it gets a wait of its own.
        QVERIFY(runFor(
            kRadioWaitMs, a, b, [&] { return !a.keyed(); }, talk));
        QVERIFY2(!overChannelAudio, "the ID waited for the channel's audio to end");
    }
};

QTEST_MAIN(TestIdentificationE2e)
#include "tst_identification_e2e.moc"
