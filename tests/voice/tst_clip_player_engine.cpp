#include "app/core/clock.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_clip_audio.h"
#include "host/audio_engine.h"
#include "tests/support/pulse_test_devices.h"
#include "tests/support/task_wait.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;

// The clip player against the real audio engine on the test PulseAudio, in real
// time: what it paces into the host's bounded queue is heard whole.
class TestClipPlayerEngine : public QObject {
    Q_OBJECT
    test::PulseDevicesLock _devices;
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() {
        if (test::pulseTestDevicesAvailable())
            QVERIFY(_devices.acquire());
    }

    void init() {
        if (!test::pulseTestDevicesAvailable())
            QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)");
    }

    void identificationRateClipIsHeardWithoutDrops() {
        QSettings settings(_dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        ChannelRegistry registry;
        host::AudioEngine engine(&registry);
        MethodChannel app(AudioChannel::name(), ChannelSide::Application, &registry);
        DesktopAudio audio(&app, &settings);
        audio.initialize({});
        test::waitTask(audio.getLevels());
        DesktopClipPlayer player(&audio, Clock::system());

        // 1.5 s of 600 Hz at 16 kHz, as identification audio is played, at 80 % volume.
        const QByteArray pcm = test::sineWave(600, 10000, 24000, 0, 16000);
        DesktopClipPlayer::Source source;
        source.pcm = pcm;
        source.rate = 16000;
        source.volume = 0.8;

        test::SpeakerRecorder recorder;
        QVERIFY(recorder.start());
        QElapsedTimer elapsed;
        elapsed.start();
        test::waitTask(player.start(source));
        QTRY_VERIFY_WITH_TIMEOUT(player.completed(), 5000);
        const qint64 tookMs = elapsed.elapsed();
        QTest::qWait(200);
        const QByteArray heard = recorder.stop();

        // Paced at one frame per 20 ms: about the clip's length, then the drain.
        QVERIFY2(tookMs >= 1450 && tookMs < 2300, qPrintable(QString::number(tookMs)));
        const QVariantMap diagnostics = test::waitTask(audio.diagnostics());
        QCOMPARE(diagnostics.value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 0);
        QCOMPARE(diagnostics.value(QStringLiteral("playbackFrames")).toLongLong(), 75);
        QCOMPARE(player.positionMs(), 1500);

        const double amplitude = test::heardToneLevel(heard, 600);
        QVERIFY2(qAbs(amplitude - 8000) < 800, qPrintable(QString::number(amplitude)));
        test::waitTask(audio.dispose(audio.binding()));
    }
};

QTEST_MAIN(TestClipPlayerEngine)
#include "tst_clip_player_engine.moc"
