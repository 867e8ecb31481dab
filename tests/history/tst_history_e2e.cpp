#include "app/desktop/platform_service_factory.h"
#include "app/history/voice_history.h"
#include "app/live/live_gateway.h"
#include "app/screens/live_services_factory.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/transmit_quality.h"
#include "app/voice/wav_header.h"
#include "host/audio_engine.h"
#include "tests/support/demo_station.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/pulse_gateway_test.h"
#include "tests/support/pulse_test_devices.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr int kWaitMs = 15000;
constexpr double kToneHz = 700;
constexpr double kToneAmplitude = 9000;

// One signed-in station with its own audio engine on the test PulseAudio and
// the services the desktop builds, voice history included. Its gateway runs on
// a fake clock that the test moves along with the real audio.
struct Station {
    Station(const ServiceHost &host, const QString &callsign, int bitrate, const QString &settingsPath)
        : callsign(callsign), settings(settingsPath, QSettings::IniFormat), engine(&registry),
          audioChannel(bridge::AudioChannel::name(), bridge::ChannelSide::Application, &registry),
          audio(&audioChannel, &settings) {
        TransmitQuality::storeBitrate(&settings, bitrate);
        LiveServicesEnvironment environment;
        environment.preferenceStore = [this] { return &settings; };
        environment.platform = createDefaultPlatformService(&audio, &settings);
        environment.audio = &audio;
        environment.clock = &clock;
        gateway =
            std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                          createDefaultLiveGatewayServices(std::move(environment)), clock);
    }
    ~Station() {
        if (gateway)
            waitTask(gateway->disconnect());
        gateway.reset();
    }

    bool signIn() { return signInDemoStation(*gateway, callsign, kWaitMs); }
    bool join(const QString &channelId) { return joinAndWait(*gateway, channelId, kWaitMs); }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    VoiceHistory *history() const { return VoiceHistory::of(*gateway); }

    QString callsign;
    QSettings settings;
    bridge::ChannelRegistry registry;
    host::AudioEngine engine;
    bridge::MethodChannel audioChannel;
    DesktopAudio audio;
    FakeClock clock;
    std::unique_ptr<LiveGateway> gateway;
};

// Lets `ms` of real time pass in 20 ms steps, moving the stations' clocks along.
void runFor(int ms, std::initializer_list<Station *> stations, const std::function<bool()> &until = {}) {
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 moved = 0;
    while (elapsed.elapsed() < ms) {
        if (until && until())
            return;
        QTest::qWait(5);
        while (moved + 20 <= elapsed.elapsed()) {
            moved += 20;
            for (Station *station : stations)
                station->clock.advance(20);
        }
    }
}

// Answers the next file dialog of that name once it shows.
void answerSaveDialog(const QString &path) {
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->objectName() == QStringLiteral("saveAudioFileDialog") &&
                dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
                static_cast<QDialog *>(dialog)->accept();
                return;
            }
        }
    });
    poll->start();
}

} // namespace

// Two desktop stations through the reference gateway over TLS, each with its
// audio engine on the test PulseAudio: what one says is in both histories, and
// the listener replays it on its speakers and exports it as a WAV.
class TestHistoryE2e : public PulseGatewayTest {
    Q_OBJECT

private Q_SLOTS:
    void transmissionIsRecordedOnBothSidesReplayedAndExported() {
        Station a(host(), QStringLiteral("W1OST"), 24000, _dir.filePath(QStringLiteral("a.ini")));
        Station b(host(), QStringLiteral("K2TALK"), 16000, _dir.filePath(QStringLiteral("b.ini")));
        QVERIFY(a.signIn());
        QVERIFY(b.signIn());
        QVERIFY(a.join(QStringLiteral("chn_worldwide")));
        QVERIFY(b.join(QStringLiteral("chn_worldwide")));
        QVERIFY(a.history() && b.history());
        waitTask(a.history()->ready());
        waitTask(b.history()->ready());
        QVERIFY(a.history()->error().isNull());
        const qsizetype aBefore = a.history()->entries().size();
        const qsizetype bBefore = b.history()->entries().size();

        MicrophoneFeeder microphone;
        QVERIFY(microphone.start(kToneHz, kToneAmplitude));
        a.gateway->startPtt();
        runFor(kWaitMs, {&a, &b}, [&] { return a.snapshot().transmitting() && b.snapshot().receiving(); });
        QVERIFY(a.snapshot().transmitting());
        QVERIFY(b.snapshot().receiving());
        runFor(2000, {&a, &b});
        // Stopped while capture still reads the pipe, so the writer is never stuck on a full one.
        microphone.stop();
        a.gateway->stopPtt();
        runFor(1500, {&a, &b});
        QVERIFY(!b.snapshot().receiving());

        QTRY_COMPARE_WITH_TIMEOUT(a.history()->entries().size(), aBefore + 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.history()->entries().size(), bBefore + 1, kWaitMs);
        const VoiceHistoryEntry sent = a.history()->entries().constLast();
        const VoiceHistoryEntry heard = b.history()->entries().constLast();
        QVERIFY(sent.outgoing);
        QVERIFY(!heard.outgoing);
        QCOMPARE(sent.channel, QStringLiteral("chn_worldwide"));
        QCOMPARE(heard.channel, QStringLiteral("chn_worldwide"));
        QCOMPARE(sent.callsign, QStringLiteral("W1OST"));
        QCOMPARE(heard.callsign, QStringLiteral("W1OST"));
        QCOMPARE(sent.bitrate, 24000);
        QCOMPARE(heard.bitrate, 16000);
        // Two seconds, give or take what capture start and stop cut off.
        QVERIFY2(sent.frames >= 90 && sent.frames <= 130, qPrintable(QString::number(sent.frames)));
        QVERIFY2(qAbs(heard.frames - sent.frames) <= 2,
                 qPrintable(QStringLiteral("%1 heard, %2 sent").arg(heard.frames).arg(sent.frames)));

        // B replays it: its speakers carry the tone.
        VoiceHistory &history = *b.history();
        history.setReviewing(true);
        SpeakerRecorder speakers;
        QVERIFY(speakers.start());
        history.play(heard);
        runFor(kWaitMs, {&b}, [&] { return history.isPlaying(); });
        QVERIFY(history.isPlaying());
        runFor(heard.frames * 20 + 3000, {&b}, [&] { return !history.isPlaying(); });
        QVERIFY(!history.isPlaying());
        QVERIFY(history.error().isNull());
        const QByteArray replayed = speakers.stop();
        const double level = heardToneLevel(replayed, kToneHz);
        QVERIFY2(level > kToneAmplitude * 0.3, qPrintable(QString::number(level)));
        QVERIFY(heardToneLevel(replayed, 1500) < level / 5);

        // B exports it through the host's save dialog.
        const QString saved = _dir.filePath(QStringLiteral("exported.wav"));
        answerSaveDialog(saved);
        QVERIFY(waitTask(history.saveRecordings({heard}), kWaitMs));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        const qint64 dataBytes = qint64(heard.frames) * 1920;
        QCOMPARE(wav.size(), 44 + dataBytes);
        QCOMPARE(wav.left(44), pcm16WavHeader(dataBytes));
        // Duration frames × 20 ms, and the tone at its frequency (past the codec's start).
        const QByteArray samples = wav.mid(44 + 10 * 1920);
        const double exported = toneAmplitude(samples, kToneHz);
        QVERIFY2(exported > kToneAmplitude * 0.5, qPrintable(QString::number(exported)));
        QVERIFY(toneAmplitude(samples, 1500) < exported / 10);
        history.setReviewing(false);
    }
};

QTEST_MAIN(TestHistoryE2e)
#include "tst_history_e2e.moc"
