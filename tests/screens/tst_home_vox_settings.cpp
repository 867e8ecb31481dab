/*
 * Checks how HomeVoxSettings loads, edits and stores VOX values per station. A Rig joins it to a
 * real LiveGateway with a scripted platform and a fake clock, and replaces the settings sheet with
 * a canned reply. Tests set the reply or the microphone outcome first, run the load or the sheet,
 * then compare three places: the values it holds, the gateway's detector and the stored
 * preferences.
 */
#include "app/live/live_gateway.h"
#include "app/radio/vox_capture_monitor.h"
#include "app/screens/home_vox_settings.h"
#include "tests/live/radio_platform.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Plays the user's part in the sheet: a value is a confirmed choice and an empty optional is a
// sheet closed without one. Being a coroutine, it delivers the exception when the task is awaited,
// not when it is called.
QCoro::Task<std::optional<VoxSettings>> sheetReply(std::optional<VoxSettings> answer, bool fails) {
    if (fails)
        throw std::runtime_error("sheet failed");
    co_return answer;
}

// The home's VOX values over a real gateway (scripted platform, real capture
// monitor) and the W1OST account's real scoped preferences.
struct Rig {
    // Runs after all members are initialised, so the directory, clock and journal declared further
    // down are ready. The objects are then built in order of need, and the reverse teardown
    // destroys vox before the gateway it points to.
    Rig() {
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        AccountScopedStorage::Environment storageEnvironment;
        storageEnvironment.preferenceStore = [this] { return settings.get(); };
        storage = std::make_unique<AccountScopedStorage>(w1ostAccount(), storageEnvironment);

        auto made = std::make_unique<RadioPlatform>(journal);
        // Keeps a plain pointer before ownership moves into the services and on to the gateway.
        // Tests use it to script and count captures, and it is valid only while the gateway lives.
        platform = made.get();
        LiveGatewayServices services;
        services.platform = std::move(made);
        services.vox = std::make_unique<VoxCaptureMonitor>(
            VoxCaptureMonitor::Capture{[this] { return platform->startCapture(); },
                                       [this] { return platform->stopCapture(); }},
            clock);
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{},
                                                ServiceHost::parse(QStringLiteral("https://127.0.0.1:9")),
                                                std::move(services), clock);

        HomeVoxSettings::Environment environment;
        environment.gateway = gateway.get();
        // Passed as a callback, so a test can change the station after construction and have the
        // next lookup see it.
        environment.activeStation = [this] { return activeStation; };
        environment.homeCallsign = QStringLiteral("w1ost");
        // Records what the sheet was opened with and whether the preview was running at that
        // moment, since the preview is over by the time the test can look.
        environment.showSheet = [this](VoxSettings current) {
            shownWith = current;
            previewDuringSheet = gateway->receiveTrigger().voxPreviewActive();
            return sheetReply(sheetAnswer, sheetFails);
        };
        vox = std::make_unique<HomeVoxSettings>(std::move(environment));
        QObject::connect(vox.get(), &HomeVoxSettings::notice,
                         [this](const QString &text) { notices << text; });
    }
    ScopedPreferences preferences() { return storage->preferences(); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AccountScopedStorage> storage;
    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    RadioPlatform *platform = nullptr;
    std::unique_ptr<LiveGateway> gateway;
    std::unique_ptr<HomeVoxSettings> vox;
    // While this is empty, the home callsign names the station.
    QString activeStation;
    std::optional<VoxSettings> sheetAnswer;
    bool sheetFails = false;
    std::optional<VoxSettings> shownWith;
    bool previewDuringSheet = false;
    QStringList notices;
};

} // namespace

class TestHomeVoxSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An explicit callsign is used first, then the active station, then the home callsign. The
    // result is trimmed and upper-cased, so " k2abc-r " and "w1ost" give the same keys however
    // they were typed.
    void prefixNamesTheStation() {
        Rig rig;
        QCOMPARE(rig.vox->_voxSettingsPrefix(), QStringLiteral("ostrel.android.vox.W1OST"));
        rig.activeStation = QStringLiteral("W1OST-L");
        QCOMPARE(rig.vox->_voxSettingsPrefix(), QStringLiteral("ostrel.android.vox.W1OST-L"));
        QCOMPARE(rig.vox->_voxSettingsPrefix(QStringLiteral(" k2abc-r ")),
                 QStringLiteral("ostrel.android.vox.K2ABC-R"));
    }

    void loadReadsThisStationsValuesAndApplies() {
        Rig rig;
        ScopedPreferences prefs = rig.preferences();
        QVERIFY(waitTask(prefs.setDouble("ostrel.android.vox.W1OST-L.activationDb", -35.5)));
        QVERIFY(waitTask(prefs.setDouble("ostrel.android.vox.W1OST-L.releaseDb", -50)));
        QVERIFY(waitTask(prefs.setInt("ostrel.android.vox.W1OST-L.attackMs", 120)));
        QVERIFY(waitTask(prefs.setInt("ostrel.android.vox.W1OST-L.releaseMs", 700)));
        // Deliberately out of range: the loaded values keep 9000, while the gateway limits its own
        // copy to 1000.
        QVERIFY(waitTask(prefs.setInt("ostrel.android.vox.W1OST-L.antiTripMs", 9000)));
        // Belongs to a different station; if it showed up as the attack time, the prefixes would
        // be mixed up.
        QVERIFY(waitTask(prefs.setInt("ostrel.android.vox.W1OST.attackMs", 999)));

        rig.vox->_loadVoxSettings(prefs, QStringLiteral("w1ost-l"));
        QCOMPARE(rig.vox->values(), (VoxSettings{-35.5, -50, 120, 700, 9000}));
        // The gateway keeps them within range.
        QCOMPARE(rig.gateway->voxDetector().settings(), (VoxSettings{-35.5, -50, 120, 700, 1000}));

        // Another station with nothing stored starts from the defaults.
        rig.vox->_loadVoxSettings(prefs, QStringLiteral("K2ABC"));
        QCOMPARE(rig.vox->values(), VoxSettings{});
        QCOMPARE(rig.gateway->voxDetector().settings(), VoxSettings{});
    }

    // Follows a confirmed choice all the way: the sheet opens with the defaults, the preview runs
    // only while it is open, and the answer reaches both the detector and the store.
    void sheetChoiceIsAppliedAndStored() {
        Rig rig;
        rig.sheetAnswer = VoxSettings{-30, -45, 200, 800, 600};
        waitTask(rig.vox->_showVoxSettings(rig.preferences()));
        QVERIFY(rig.shownWith);
        QCOMPARE(*rig.shownWith, VoxSettings{});
        QVERIFY2(rig.previewDuringSheet, "the level runs while the sheet is open");
        QVERIFY(!rig.gateway->receiveTrigger().voxPreviewActive());
        QCOMPARE(rig.gateway->voxDetector().settings(), *rig.sheetAnswer);
        // With the preview stopped, the level is back at -70 and no stale reading stays on
        // display.
        QCOMPARE(rig.gateway->snapshot().voxLevelDb(), -70.0);

        // A new home for the same station finds them.
        Rig later;
        // Reads the first rig's preferences, because this rig has its own empty directory. No
        // station is named, so both rigs use the W1OST keys.
        later.vox->_loadVoxSettings(rig.preferences());
        QCOMPARE(later.vox->values(), *rig.sheetAnswer);
    }

    void closedOrFailedSheetChangesNothing_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("closed") << false;
        QTest::newRow("failed") << true;
    }
    // Closing the sheet and an exception from it must end alike: preview off, values unchanged and
    // nothing stored.
    void closedOrFailedSheetChangesNothing() {
        QFETCH(bool, fails);
        Rig rig;
        rig.sheetFails = fails;
        // Taken as a baseline, so stops counted during setup cannot satisfy the later check.
        const int stops = rig.platform->stopCaptures;
        waitTask(rig.vox->_showVoxSettings(rig.preferences()));
        QVERIFY(rig.shownWith);
        QVERIFY(!rig.gateway->receiveTrigger().voxPreviewActive());
        QVERIFY2(rig.platform->stopCaptures > stops, "the preview's capture stops");
        QCOMPARE(rig.vox->values(), VoxSettings{});
        QVERIFY(!rig.preferences().getDouble("ostrel.android.vox.W1OST.activationDb"));
    }

    // When capture cannot start, the sheet is never shown and the user gets the permission notice
    // instead.
    void previewWithoutMicrophoneShowsWhy() {
        Rig rig;
        rig.platform->captureStarts = false;
        waitTask(rig.vox->_showVoxSettings(rig.preferences()));
        QVERIFY(!rig.shownWith);
        QCOMPARE(rig.notices, QStringList({"Microphone permission is required for VOX setup."}));
    }
};

QTEST_MAIN(TestHomeVoxSettings)
#include "tst_home_vox_settings.moc"
