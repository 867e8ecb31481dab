#include "app/voice/alert_wav.h"
#include "app/voice/desktop_receive_alert.h"
#include "tests/support/pulse_test_devices.h"

#include <QTest>

using namespace ostrel;

namespace {

// The strongest `frequency` component over any `windowMs` stretch of 48 kHz mono PCM (10 ms steps).
double peakTone(const QByteArray &pcm, double frequency, int windowMs) {
    const qsizetype window = qsizetype(windowMs) * 96;
    double best = 0;
    for (qsizetype at = 0; at + window <= pcm.size(); at += 960)
        best = std::max(best, test::toneAmplitude(pcm.mid(at, window), frequency));
    return best;
}

} // namespace

// The alert player on the test PulseAudio: what it plays is recorded from the
// test speakers' monitor.
class TestAlertsPlayer : public QObject {
    Q_OBJECT
    test::PulseDevicesLock _devices;

    // Plays `wavs` one after another, `gapMs` apart, and records the speakers until the last has ended.
    QByteArray record(const QList<QByteArray> &wavs, int gapMs) {
        test::SpeakerRecorder recorder;
        if (!recorder.start())
            return {};
        DesktopReceiveAlert alert;
        for (qsizetype i = 0; i < wavs.size(); ++i) {
            if (i > 0)
                QTest::qWait(gapMs);
            alert.play(wavs[i]);
        }
        // 16 kHz mono: 32 bytes per millisecond after the 44-byte header.
        QTest::qWait(int((wavs.last().size() - 44) / 32) + 300);
        if (!alert.isOpen())
            return {};
        alert.stop();
        return recorder.stop();
    }

private Q_SLOTS:
    void initTestCase() {
        if (test::pulseTestDevicesAvailable())
            QVERIFY(_devices.acquire());
    }

    void init() {
        if (!test::pulseTestDevicesAvailable())
            QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)");
    }

    void endOfReceptionIsHeard() {
        const QByteArray heard = record({endReceiveWav(1.0)}, 0);
        QVERIFY(!heard.isEmpty());
        const QByteArray tone = test::loudestWindow(heard, 120);
        const double amplitude = test::heardToneLevel(heard, 800);
        QVERIFY2(qAbs(amplitude - 12000) < 1500, qPrintable(QString::number(amplitude)));
        QVERIFY(test::toneAmplitude(tone, 1100) < 500);
    }

    void theLevelScalesWhatIsHeard() {
        const QByteArray heard = record({endReceiveWav(0.5)}, 0);
        QVERIFY(!heard.isEmpty());
        const double amplitude = test::heardToneLevel(heard, 800);
        QVERIFY2(qAbs(amplitude - 6000) < 800, qPrintable(QString::number(amplitude)));
    }

    void aNewerAlertCutsOffTheOlder() {
        // Played alone, the failure warning reaches its 220 Hz tones (from 240 ms on)...
        const QByteArray failure = desktopNotificationWav(QStringLiteral("ptt_failure"), 1.0);
        const QByteArray whole = record({failure}, 0);
        QVERIFY(!whole.isEmpty());
        const double lowTone = test::heardToneLevel(whole, 220);
        QVERIFY2(lowTone > 9000, qPrintable(QString::number(lowTone)));

        // ...but a chat chirp 60 ms in replaces it before they come.
        const QByteArray cut = record({failure, desktopNotificationWav(QStringLiteral("chat"), 1.0)}, 60);
        QVERIFY(!cut.isEmpty());
        const double cutLow = peakTone(cut, 220, 150);
        QVERIFY2(cutLow < 1000, qPrintable(QString::number(cutLow)));
        for (double frequency : {880.0, 1180.0}) {
            const double amplitude = test::heardToneLevel(cut, frequency);
            QVERIFY2(amplitude > 9000, qPrintable(QString::number(amplitude)));
        }
    }

    void refusesWhatIsNotAPcmWav() {
        DesktopReceiveAlert alert;
        for (const QByteArray &bad : {QByteArray("RIFF"), QByteArray(64, 'x')}) {
            try {
                alert.play(bad);
                QFAIL("played an invalid WAV");
            } catch (const NotificationAudioError &e) {
                QCOMPARE(e.message(),
                         QStringLiteral("The sound system could not play the notification sound."));
            }
        }
        QVERIFY(!alert.isOpen());
    }
};

QTEST_MAIN(TestAlertsPlayer)
#include "tst_alerts_player.moc"
