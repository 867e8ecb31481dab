#include "app/desktop/desktop_radio_client.h"
#include "app/desktop/platform_service_factory.h"
#include "app/live/live_gateway.h"
#include "app/radio/desktop_radio.h"
#include "app/screens/live_services_factory.h"
#include "app/voice/desktop_audio.h"
#include "bridge/audio_channel.h"
#include "bridge/serial_channel.h"
#include "host/audio_engine.h"
#include "host/serial_radio_engine.h"
#include "tests/live/voice_gateway_session.h"
#include "tests/support/demo_station.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/pulse_test_devices.h"
#include "tests/support/scripted_radio_serial_io.h"
#include "tests/support/task_wait.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using ostrel::host::ModemStatus;

namespace {

constexpr int kWaitMs = 15000;
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 9000;
constexpr int kHangMs = 300;
const QString kPort = QStringLiteral("ttyUSB0");

// The radio gateway station W1OST-L as the desktop builds it: the audio engine
// on the test PulseAudio, the serial engine on a scripted adapter, and the
// application's clients of both behind the platform service. Its gateway and
// serial engine run on a fake clock the test moves along with real time.
struct RadioStation {
    explicit RadioStation(const ServiceHost &host, const QString &settingsPath)
        : settings(settingsPath, QSettings::IniFormat), line(std::make_shared<ScriptedSerialLine>()),
          audioEngine(&registry), serialEngine(std::make_unique<host::SerialRadioEngine>(
                                      &registry, std::make_unique<ScriptedRadioSerialIo>(line), clock)),
          audioChannel(bridge::AudioChannel::name(), bridge::ChannelSide::Application, &registry),
          serialChannel(bridge::SerialChannel::name(), bridge::ChannelSide::Application, &registry),
          audio(&audioChannel, &settings), radio(&serialChannel, &settings, clock), radioClient(&radio) {
        line->ports = {{kPort, QStringLiteral("USB Serial Port")}};
        LiveServicesEnvironment environment;
        environment.preferenceStore = [this] { return &settings; };
        environment.platform = createDefaultPlatformService(&audio, &settings, &radioClient);
        environment.audio = &audio;
        environment.clock = &clock;
        gateway =
            std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                          createDefaultLiveGatewayServices(std::move(environment)), clock);
    }
    ~RadioStation() {
        if (gateway)
            waitTask(gateway->disconnect());
        gateway.reset();
        audioEngine.dispose();
    }

    bool signIn() {
        gateway->connect(QStringLiteral("W1OST"), QStringLiteral("ostrel-w1ost"), QString(),
                         QStringLiteral("W1OST-L"), {.takeoverExistingSession = true});
        return QTest::qWaitFor(
            [this] {
                return snapshot().status() == LiveStatus::connected && !snapshot().channels().isEmpty();
            },
            kWaitMs);
    }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    // The radio's transmitter as the adapter's RTS line keys it.
    bool keyed(bool invert) const { return line->rts.value(kPort) != invert; }

    FakeClock clock;
    QSettings settings;
    std::shared_ptr<ScriptedSerialLine> line;
    bridge::ChannelRegistry registry;
    host::AudioEngine audioEngine;
    std::unique_ptr<host::SerialRadioEngine> serialEngine;
    bridge::MethodChannel audioChannel;
    bridge::MethodChannel serialChannel;
    DesktopAudio audio;
    DesktopRadio radio;
    DesktopRadioClient radioClient;
    std::unique_ptr<LiveGateway> gateway;
};

// The other end: K2TALK with a scripted microphone and speaker.
struct Listener {
    explicit Listener(const ServiceHost &host) {
        LiveGatewayServices services;
        auto made = std::make_unique<VoicePlatform>(journal);
        platform = made.get();
        services.platform = std::move(made);
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                                std::move(services), clock);
    }
    ~Listener() {
        if (gateway)
            waitTask(gateway->disconnect());
    }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    QByteArray heard() const {
        QByteArray pcm;
        for (const auto &frame : platform->queued)
            pcm += frame.second;
        return pcm;
    }

    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    VoicePlatform *platform = nullptr;
    std::unique_ptr<LiveGateway> gateway;
};

// Lets real time pass in 20 ms steps, moving both stations' clocks along;
// returns early once `until` holds. `each` runs at every step (a microphone).
bool runFor(int ms, RadioStation &a, Listener &b, const std::function<bool()> &until = {},
            const std::function<void()> &each = {}) {
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 moved = 0;
    while (elapsed.elapsed() < ms) {
        if (until && until())
            return true;
        QTest::qWait(5);
        while (moved + 20 <= elapsed.elapsed()) {
            moved += 20;
            a.clock.advance(20);
            b.clock.advance(20);
            if (each)
                each();
        }
    }
    return until ? until() : true;
}

} // namespace

// A radio gateway through the reference gateway over TLS: the radio's squelch
// (COS on the adapter) puts its receiver's audio, from the test microphone, on
// the channel; channel traffic keys its transmitter through RTS.
class TestRadioGatewayE2e : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;
    PulseDevicesLock _devices;
    QTemporaryDir _dir;

    ServiceHost host() const { return _server->trustedHost(); }

private Q_SLOTS:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false"));
        QStandardPaths::setTestModeEnabled(true);
        if (pulseTestDevicesAvailable())
            QVERIFY(_devices.acquire());
    }
    void init() {
        if (!pulseTestDevicesAvailable())
            QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)");
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanup() { _server.reset(); }

    void radioAndChannelBothWays_data() {
        QTest::addColumn<bool>("invert");
        QTest::newRow("RTS") << false;
        QTest::newRow("RTS inverted") << true;
    }
    void radioAndChannelBothWays() {
        QFETCH(bool, invert);
        RadioStation a(host(), _dir.filePath(QStringLiteral("a-%1.ini").arg(invert)));
        Listener b(host());
        waitTask(a.radio.ready());
        QVERIFY(a.signIn());
        QVERIFY(signInDemoStation(*b.gateway, QStringLiteral("K2TALK"), kWaitMs));
        QVERIFY(joinAndWait(*a.gateway, QStringLiteral("chn_worldwide"), kWaitMs));
        QVERIFY(joinAndWait(*b.gateway, QStringLiteral("chn_worldwide"), kWaitMs));

        waitTask(a.radio.save({{"port", kPort}, {"invert", invert}, {"hangMs", kHangMs}}));
        const QVariantMap connected = waitTask(a.gateway->connectUsbRadio(1));
        QVERIFY2(connected.value("connected").toBool(), qPrintable(connected.value("error").toString()));
        QVERIFY2(a.gateway->radioGatewayEnabled(), "connecting turns Radio TX on");
        QCOMPARE(a.line->rts.value(kPort), invert); // idle
        QVERIFY(waitTask(a.gateway->configurePttTrigger(QStringLiteral("cos"))));

        // Radio to channel: the squelch opens, the receiver's audio goes out.
        MicrophoneFeeder microphone;
        QVERIFY(microphone.start(kToneHz, kToneAmplitude));
        a.line->raise(kPort, ModemStatus::cts);
        QVERIFY(
            runFor(kWaitMs, a, b, [&] { return a.snapshot().transmitting() && b.snapshot().receiving(); }));
        QCOMPARE(b.snapshot().receivingStation(), QStringLiteral("W1OST-L"));
        QVERIFY2(!a.keyed(invert), "a station that talks does not key its own radio");
        const qsizetype before = b.platform->queued.size();
        runFor(1500, a, b);
        microphone.stop();
        const QByteArray heard = b.heard().mid(before * 1920);
        QVERIFY2(heard.size() >= 40 * 1920, qPrintable(QString::number(heard.size() / 1920)));
        const double tone = toneAmplitude(heard, kToneHz);
        QVERIFY2(tone > kToneAmplitude * 0.3, qPrintable(QString::number(tone)));
        QVERIFY(toneAmplitude(heard, 1500) < tone / 5);

        // The squelch closes: the press ends and the channel falls quiet.
        a.line->lower(kPort, ModemStatus::cts);
        QVERIFY(
            runFor(kWaitMs, a, b, [&] { return !a.snapshot().transmitting() && !b.snapshot().receiving(); }));
        QVERIFY(b.gateway->floorControl().pttRequestId() == std::nullopt);

        // Channel to radio: K2TALK talks, the radio is keyed while it is heard.
        b.platform->microphone = true;
        b.gateway->startPtt();
        int frame = 0;
        const auto talk = [&] {
            if (b.snapshot().transmitting())
                b.platform->callbacks.microphoneFrame(sineWave(kToneHz, 5000, 960, qint64(frame++) * 960));
        };
        QVERIFY(runFor(
            kWaitMs, a, b, [&] { return a.snapshot().receiving() && a.keyed(invert); }, talk));
        QCOMPARE(a.snapshot().receivingStation(), QStringLiteral("K2TALK"));
        runFor(500, a, b, {}, talk);
        QVERIFY2(a.keyed(invert), "keyed through the whole reception");
        QVERIFY2(!a.snapshot().transmitting(), "the keyed radio's squelch does not talk back");
        b.gateway->stopPtt();
        QVERIFY(runFor(kWaitMs, a, b, [&] { return !a.snapshot().receiving(); }));
        const qint64 receptionEnded = a.clock.monotonicMs();
        qint64 unkeyed = 0;
        QVERIFY(runFor(kWaitMs, a, b, [&] {
            if (!a.keyed(invert) && !unkeyed)
                unkeyed = a.clock.monotonicMs();
            return unkeyed != 0;
        }));
        QVERIFY2(
            unkeyed - receptionEnded >= kHangMs - 20,
            qPrintable(QStringLiteral("unkeyed %1 ms after the reception").arg(unkeyed - receptionEnded)));

        // The gateway goes away in the middle of a reception: the radio is released.
        b.gateway->startPtt();
        QVERIFY(runFor(
            kWaitMs, a, b, [&] { return a.keyed(invert); }, talk));
        _server.reset();
        QVERIFY(runFor(kWaitMs, a, b, [&] { return !a.keyed(invert); }));
        runFor(2000, a, b);
        QVERIFY2(!a.keyed(invert), "never keyed again without the gateway");
        QCOMPARE(a.radio.pttActive(), false);

        // A keyed radio is released when its engine goes.
        waitTask(a.radio.testPtt(true));
        QVERIFY(a.keyed(invert));
        a.serialEngine.reset();
        QVERIFY(!a.keyed(invert));
        QCOMPARE(a.line->rts.value(kPort), invert);
    }
};

QTEST_MAIN(TestRadioGatewayE2e)
#include "tst_radio_gateway_e2e.moc"
