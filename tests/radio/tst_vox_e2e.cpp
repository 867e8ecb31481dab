#include "tests/radio/radio_stations.h"
#include "tests/support/demo_station.h"
#include "tests/support/gateway_process.h"
#include "tests/support/pulse_gateway_test.h"
#include "tests/support/pulse_test_devices.h"

#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr double kToneHz = 1000;
// About -14 dBFS, far above the activation threshold.
constexpr double kToneAmplitude = 9000;
constexpr int kAttackMs = 300;
constexpr int kReleaseMs = 800;
constexpr int kAntiTripMs = 600;

} // namespace

// VOX on a radio gateway through the reference gateway over TLS: the receiver's
// audio arrives on the test microphone, and its level alone opens and closes
// the channel press that the other station hears.
class TestVoxE2e : public PulseGatewayTest {
    Q_OBJECT

private Q_SLOTS:
    void levelKeysTheChannel() {
        RadioStation a(_server->trustedHost(), _dir.filePath(QStringLiteral("a.ini")));
        Listener b(_server->trustedHost());
        QVERIFY(a.signIn());
        QVERIFY(signInDemoStation(*b.gateway, QStringLiteral("K2TALK"), kRadioWaitMs));
        QVERIFY(joinAndWait(*a.gateway, QStringLiteral("chn_worldwide"), kRadioWaitMs));
        QVERIFY(joinAndWait(*b.gateway, QStringLiteral("chn_worldwide"), kRadioWaitMs));

        // The radio's receiver is quiet: silence flows into the sound card.
        MicrophoneFeeder receiver;
        QVERIFY(receiver.start(kToneHz, 0));
        a.gateway->configureVox(kAntiTripMs, kAttackMs, kReleaseMs, -40, -55);
        QVERIFY(waitTask(a.gateway->configurePttTrigger(QStringLiteral("vox"))));
        const auto pressed = [&] { return a.gateway->floorControl().pttRequestId().has_value(); };
        runFor(500, a, b);
        QCOMPARE(a.snapshot().voxLevelDb(), -70.0);
        QVERIFY(!pressed());

        // A blip shorter than the attack time opens nothing.
        receiver.setAmplitude(kToneAmplitude);
        runFor(100, a, b);
        receiver.setAmplitude(0);
        QVERIFY2(!runFor(1200, a, b, pressed), "a 100 ms blip must not key the channel");
        QVERIFY2(a.snapshot().voxLevelDb() < -60, qPrintable(QString::number(a.snapshot().voxLevelDb())));

        // A signal that lasts opens the press, and the other station hears it.
        receiver.setAmplitude(kToneAmplitude);
        QVERIFY(runFor(kRadioWaitMs, a, b,
                       [&] { return a.snapshot().transmitting() && b.snapshot().receiving(); }));
        QCOMPARE(b.snapshot().receivingStation(), QStringLiteral("W1OST-L"));
        QVERIFY2(a.snapshot().voxLevelDb() > -30, qPrintable(QString::number(a.snapshot().voxLevelDb())));
        const std::optional<QString> press = a.gateway->floorControl().pttRequestId();
        const qsizetype before = b.platform->queued.size();
        runFor(1000, a, b);

        // A pause shorter than the release time keeps the same press.
        receiver.setAmplitude(0);
        runFor(250, a, b);
        receiver.setAmplitude(kToneAmplitude);
        runFor(600, a, b);
        QVERIFY(a.snapshot().transmitting());
        QCOMPARE(a.gateway->floorControl().pttRequestId(), press);
        const QByteArray heard = b.heard().mid(before * 1920);
        QVERIFY2(heard.size() >= 40 * 1920, qPrintable(QString::number(heard.size() / 1920)));
        QVERIFY2(heardToneLevel(heard, kToneHz) > kToneAmplitude * 0.3,
                 qPrintable(QString::number(heardToneLevel(heard, kToneHz))));

        // Silence longer than the release time releases it.
        receiver.setAmplitude(0);
        QVERIFY(runFor(kRadioWaitMs, a, b, [&] { return !pressed() && !b.snapshot().receiving(); }));
        QVERIFY(!a.snapshot().transmitting());

        // K2TALK talks; the radio's squelch tail after the channel audio must not key back.
        b.platform->microphone = true;
        b.gateway->startPtt();
        int frame = 0;
        const auto talk = [&] {
            if (b.snapshot().transmitting())
                b.platform->callbacks.microphoneFrame(sineWave(700, 5000, 960, qint64(frame++) * 960));
        };
        QVERIFY(runFor(
            kRadioWaitMs, a, b, [&] { return a.snapshot().receiving(); }, talk));
        receiver.setAmplitude(kToneAmplitude);
        runFor(500, a, b, {}, talk);
        QVERIFY2(!pressed(), "VOX does not key while the channel is heard");
        b.gateway->stopPtt();
        QVERIFY(runFor(kRadioWaitMs, a, b, [&] { return !a.snapshot().receiving(); }));
        const qint64 receptionEnded = a.clock.monotonicMs();
        qint64 keyedAt = 0;
        QVERIFY(runFor(kRadioWaitMs, a, b, [&] {
            if (pressed() && !keyedAt)
                keyedAt = a.clock.monotonicMs();
            return keyedAt != 0;
        }));
        QVERIFY2(keyedAt - receptionEnded >= kAntiTripMs + kAttackMs - 40,
                 qPrintable(QStringLiteral("keyed %1 ms after the reception").arg(keyedAt - receptionEnded)));
        receiver.setAmplitude(0);
        QVERIFY(runFor(kRadioWaitMs, a, b, [&] { return !pressed(); }));
    }
};

QTEST_MAIN(TestVoxE2e)
#include "tst_vox_e2e.moc"
