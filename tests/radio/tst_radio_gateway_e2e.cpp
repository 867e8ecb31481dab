/*
 * Runs two stations on one channel and follows sound and control lines both ways between the
 * channel and a radio attached to the first. Station a owns the scripted serial line and the
 * radio, while b listens and talks. The single test goes through its phases in order on the same
 * pair: the squelch opens and closes, b talks, the gateway vanishes, the serial engine is
 * destroyed. Each phase relies on the idle state that the one before it ended in.
 */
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
#include "tests/radio/radio_stations.h"
#include "tests/support/demo_station.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/pulse_gateway_test.h"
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

constexpr int kWaitMs = kRadioWaitMs;
constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 9000;
// Saved as the radio's hangMs: how long the transmitter stays keyed after a reception ends.
constexpr int kHangMs = 300;
const QString kPort = kRadioPort;

} // namespace

// A radio gateway through the reference gateway over TLS: the radio's squelch
// (COS on the adapter) puts its receiver's audio, from the test microphone, on
// the channel; channel traffic keys its transmitter through RTS.
class TestRadioGatewayE2e : public PulseGatewayTest {
    Q_OBJECT

private Q_SLOTS:
    void radioAndChannelBothWays_data() {
        // Inversion swaps the RTS levels: idle is low normally and high when inverted. The idle
        // level therefore equals invert, which is what the direct checks of the line compare with.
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
        // With the trigger set to cos, raising CTS plays the part of the squelch opening.
        a.line->raise(kPort, ModemStatus::cts);
        QVERIFY(
            runFor(kWaitMs, a, b, [&] { return a.snapshot().transmitting() && b.snapshot().receiving(); }));
        QCOMPARE(b.snapshot().receivingStation(), QStringLiteral("W1OST-L"));
        QVERIFY2(!a.keyed(invert), "a station that talks does not key its own radio");
        // Skipping what was queued so far leaves the sound of the next 1.5 s. A frame is 1920
        // bytes, or 960 samples of two bytes.
        const qsizetype before = b.platform->queued.size();
        runFor(1500, a, b);
        microphone.stop();
        const QByteArray heard = b.heard().mid(before * 1920);
        QVERIFY2(heard.size() >= 40 * 1920, qPrintable(QString::number(heard.size() / 1920)));
        const double tone = toneAmplitude(heard, kToneHz);
        // More than 2700 of the 9000 fed in must come through, and the level at 1500 Hz must stay
        // below a fifth of that tone, so noise alone would not pass.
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
        // Shared by the three runs that use talk. Frame n starts at sample n * 960, so frame 3 at
        // 2880, which keeps the sine continuous across frames.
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
        // The hang time is 300 ms, but 280 is accepted: the end of the reception is noticed when
        // the condition is next checked, so the gap can look a little short.
        QVERIFY2(
            unkeyed - receptionEnded >= kHangMs - 20,
            qPrintable(QStringLiteral("unkeyed %1 ms after the reception").arg(unkeyed - receptionEnded)));

        // The gateway goes away in the middle of a reception: the radio is released.
        b.gateway->startPtt();
        QVERIFY(runFor(
            kWaitMs, a, b, [&] { return a.keyed(invert); }, talk));
        // Destroys the gateway while b is talking, so a has to release the radio without being
        // told that the reception ended.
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
        // The line object outlives the engine, so the RTS level it was left at can still be read.
        QCOMPARE(a.line->rts.value(kPort), invert);
    }
};

QTEST_MAIN(TestRadioGatewayE2e)
#include "tst_radio_gateway_e2e.moc"
