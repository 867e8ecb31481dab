/*
 * Drives the VOX settings sheet from end to end: a fed test microphone goes through the station's
 * gateway into the level that the sheet reads back from the snapshot. The sheet opens through
 * HomeVoxSettings, with an environment that wires the station's gateway and clock into it. The
 * station runs on its own clock, so runUntil has to move that clock while the event loop turns; a
 * plain wait would leave it standing.
 */
#include "app/live/account_storage.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/home_vox_settings.h"
#include "app/screens/vox_settings_sheet.h"
#include "tests/radio/radio_stations.h"
#include "tests/support/pulse_gateway_test.h"
#include "tests/support/pulse_test_devices.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/signed_in_account.h"

#include <QPushButton>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// About -14 dBFS.
constexpr double kToneAmplitude = 9000;

// Real time passes, and the station's clock with it.
bool runUntil(RadioStation &station, int ms, const std::function<bool()> &until) {
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 moved = 0;
    while (elapsed.elapsed() < ms) {
        if (until())
            return true;
        QTest::qWait(5);
        // The clock catches up in whole steps of 10 ms, however long the wait took: at 23 ms
        // elapsed it has moved 20, and the other 3 count towards the next step.
        while (moved + 10 <= elapsed.elapsed()) {
            moved += 10;
            station.clock.advance(10);
        }
    }
    // One last check, so a condition met during the final wait still counts.
    return until();
}

// Takes the task by value, so the coroutine's frame owns it until it ends; done must live as long.
QCoro::Task<> markDone(QCoro::Task<> task, bool *done) {
    co_await task;
    *done = true;
}

} // namespace

// The VOX sheet of a radio gateway through the reference gateway over TLS:
// the receiver's audio on the test microphone moves the sheet's live level.
class TestVoxSheetE2e : public PulseGatewayTest {
    Q_OBJECT

private Q_SLOTS:
    void liveLevelFollowsTheMicrophone() {
        RadioStation a(_server->trustedHost(), _dir.filePath(QStringLiteral("a.ini")));
        QVERIFY(a.signIn());
        AccountScopedStorage storage(w1ostAccount(), {[&a] { return &a.settings; }});
        MicrophoneFeeder receiver;
        QVERIFY(receiver.start(1000, 0));

        QWidget home;
        home.resize(640, 800);
        home.show();
        HomeVoxSettings::Environment environment;
        environment.gateway = a.gateway.get();
        environment.activeStation = [&a] { return a.snapshot().activeStation(); };
        environment.homeCallsign = QStringLiteral("W1OST-L");
        environment.showSheet = [&](VoxSettings current) {
            return showVoxSettingsSheet(
                &home, current, [&a] { return a.snapshot().voxLevelDb(); }, a.clock);
        };
        HomeVoxSettings vox(std::move(environment));
        bool done = false;
        // The returned task is dropped: the coroutine has started by then and runs on from the
        // event loop, and done reports its end.
        markDone(vox._showVoxSettings(storage.preferences()), &done);

        VoxSettingsSheet *sheet = nullptr;
        QVERIFY(runUntil(a, kRadioWaitMs, [&] {
            auto *bottom = openModal<DesktopBottomSheet>();
            sheet = bottom ? bottom->findChild<VoxSettingsSheet *>() : nullptr;
            return sheet != nullptr;
        }));
        QVERIFY(a.gateway->receiveTrigger().voxPreviewActive());
        QVERIFY(runUntil(a, 1000, [&] { return sheet->liveText().endsWith("VOX IDLE"); }));
        QCOMPARE(sheet->levelBar()->fill(), 0.0);

        // The radio hears a signal: the line turns active and the bar fills.
        receiver.setAmplitude(kToneAmplitude);
        QVERIFY2(runUntil(a, kRadioWaitMs, [&] { return sheet->liveText().endsWith("VOX ACTIVE"); }),
                 qPrintable(sheet->liveText()));
        QVERIFY2(sheet->levelBar()->fill() > 0.8, qPrintable(QString::number(sheet->levelBar()->fill())));
        QVERIFY2(sheet->levelBar()->level() > -20, qPrintable(sheet->liveText()));

        // Silence again.
        receiver.setAmplitude(0);
        QVERIFY2(runUntil(a, kRadioWaitMs, [&] { return sheet->liveText().endsWith("VOX IDLE"); }),
                 qPrintable(sheet->liveText()));
        // The text can turn idle before the bar has drained, so the bar gets a wait of its own.
        QVERIFY2(runUntil(a, 2000, [&] { return sheet->levelBar()->fill() < 0.1; }),
                 qPrintable(sheet->liveText()));

        // Closing without saving ends the preview: the manual trigger needs no capture.
        findIn<QPushButton>(sheet, "voxCancel")->click();
        QVERIFY(runUntil(a, kRadioWaitMs, [&] { return done; }));
        QVERIFY(!a.gateway->receiveTrigger().voxPreviewActive());
        QCOMPARE(a.snapshot().voxLevelDb(), -70.0);
        // Cancel hands back no new settings, so the values are still the defaults.
        QCOMPARE(vox.values(), VoxSettings{});
    }
};

QTEST_MAIN(TestVoxSheetE2e)
#include "tst_vox_sheet_e2e.moc"
