#include "app/desktop/desktop_manual_ptt.h"
#include "app/live/live_gateway_services.h"
#include "app/radio/identification_controller.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_radio_controls.h"
#include "app/screens/home_vox_settings.h"
#include "app/screens/identification_panel.h"
#include "app/screens/live_services_factory.h"
#include "app/screens/manual_ptt_panel.h"
#include "app/screens/ostrel_home.h"
#include "app/screens/ptt_button.h"
#include "app/screens/ptt_trigger_sheet.h"
#include "app/screens/vox_settings_sheet.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/task_wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr int kWaitMs = 15000;

// The host's audio as the floor sees it: a microphone that is there (or not)
// and a capture that starts.
class TestAudio : public NullPlatformService {
public:
    explicit TestAudio(bool microphone) : _microphone(microphone) {}
    QCoro::Task<bool> requestPermission() override { co_return _microphone; }
    QCoro::Task<bool> startCapture() override { co_return true; }
    void initialize(const LivePlatformCallbacks &given) override { callbacks = given; }
    // One 20 ms frame from the microphone.
    void speak() {
        if (callbacks.microphoneFrame)
            callbacks.microphoneFrame(QByteArray(1920, '\x10'));
    }

    LivePlatformCallbacks callbacks;

private:
    bool _microphone;
};

// Identification audio that ends at once; the tests here need no sound card.
class SilentPlayer final : public IdentificationPlayer {
public:
    QCoro::Task<> start(QByteArray, int, double) override { co_return; }
    QCoro::Task<> pause() override { co_return; }
    QCoro::Task<> resume() override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool playing() const override { return false; }
    QString error() const override { return {}; }
};

// One signed-in station's whole application against the reference gateway,
// on a fake clock: login page, home, dashboard, button and manual PTT as the
// home wires them.
struct Station : AppFixture {
    Station(GatewayProcess &gateway, bool microphone = true) : _gateway(gateway), _microphone(microphone) {}

    bool signIn(const QString &callsign) {
        const ServiceHost host = _gateway.trustedHost();
        OstrelApp::Environment environment = this->environment(host, &clock);
        const bool microphone = _microphone;
        environment.gatewayServices = [this, microphone](const AuthenticatedAccount &) {
            LiveServicesEnvironment services;
            services.preferenceStore = [this] { return &settings; };
            auto made = std::make_unique<TestAudio>(microphone);
            audio = made.get();
            services.platform = std::move(made);
            LiveGatewayServices built = createDefaultLiveGatewayServices(std::move(services));
            // What the audio client would bring, without one.
            if (withIdentification) {
                IdentificationController::Environment identification;
                identification.clock = &clock;
                identification.store = &settings;
                identification.player = std::make_unique<SilentPlayer>();
                built.identification = std::make_unique<IdentificationController>(std::move(identification));
            }
            return built;
        };
        return signInThroughLogin(environment, callsign, QSize(420, 720), kWaitMs);
    }
    bool join(const QString &channelId) {
        waitTask(app->home()->gateway()->joinChannel(channelId));
        return QTest::qWaitFor(
            [&] { return snapshot().channelId() == channelId && snapshot().pendingChannelId().isEmpty(); },
            kWaitMs);
    }
    const LiveSnapshot &snapshot() const { return app->home()->state()->snapshot(); }
    HomeDashboard *dashboard() const { return app->home()->dashboard(); }
    PttButton *button() const { return dashboard()->pttButton(); }
    QPoint centre() const { return button()->rect().center(); }
    DesktopManualPtt *manualPtt() const { return app->home()->manualPtt(); }
    QString shown() const { return button()->model().shownText(); }

    FakeClock clock;
    TestAudio *audio = nullptr;
    // The session gets a station identification controller.
    bool withIdentification = false;

private:
    GatewayProcess &_gateway;
    bool _microphone;
};

// The content of the sheet open now, when it is a T.
template <typename T> T *openSheetWith() {
    auto *sheet = openModal<DesktopBottomSheet>();
    return sheet ? sheet->findChild<T *>() : nullptr;
}

QCoro::Task<> markDone(QCoro::Task<> task, bool *done) {
    co_await task;
    *done = true;
}

} // namespace

class TestDashboardGateway : public QObject {
    Q_OBJECT

    // One gateway for the tests with the usual transmission limit; a shorter
    // limit needs a gateway of its own.
    std::unique_ptr<GatewayProcess> _shared;
    std::unique_ptr<GatewayProcess> _own;
    GatewayProcess *_server = nullptr;

    void startServer(int pttLimitMs = 0) {
        GatewayProcess::Options options;
        // Keepalives run on the fake clock, so the lease must not end first.
        options.extraArguments = {QStringLiteral("--ptt-lease-ms"), QStringLiteral("3600000")};
        if (pttLimitMs > 0) {
            options.extraArguments << QStringLiteral("--ptt-limit-ms") << QString::number(pttLimitMs);
            _own = std::make_unique<GatewayProcess>(options);
            _server = _own.get();
            return;
        }
        if (!_shared)
            _shared = std::make_unique<GatewayProcess>(options);
        _server = _shared.get();
    }

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }
    void cleanup() { _own.reset(); }

    // "Edit" in the trigger chooser opens the manual PTT panel and the VOX
    // settings of this home; each returns to the chooser when it closes.
    void chooserEditOpensTheSettingsPanels() {
        startServer();
        Station a(*_server);
        QVERIFY(a.signIn(QStringLiteral("W1OST")));
        bool done = false;
        markDone(a.app->home()->radioControls()->_selectPttTrigger(), &done);

        QTRY_VERIFY(openSheetWith<PttTriggerSheet>());
        findIn<QPushButton>(openSheetWith<PttTriggerSheet>(), "pttTriggerEdit_manual")->click();
        QTRY_VERIFY(openSheetWith<ManualPttPanel>());
        findIn<QPushButton>(openSheetWith<ManualPttPanel>(), "desktopModalBackButton")->click();

        QTRY_VERIFY(openSheetWith<PttTriggerSheet>());
        findIn<QPushButton>(openSheetWith<PttTriggerSheet>(), "pttTriggerEdit_vox")->click();
        QTRY_VERIFY(openSheetWith<VoxSettingsSheet>());
        QVERIFY(a.app->home()->gateway()->receiveTrigger().voxPreviewActive());
        auto *attack = findIn<QComboBox>(openSheetWith<VoxSettingsSheet>(), "voxAttackTime");
        attack->setCurrentIndex(attack->findData(300));
        findIn<QPushButton>(openSheetWith<VoxSettingsSheet>(), "voxSave")->click();

        QTRY_VERIFY(openSheetWith<PttTriggerSheet>());
        QVERIFY(!a.app->home()->gateway()->receiveTrigger().voxPreviewActive());
        QCOMPARE(a.app->home()->voxSettings()->values().attackMs, 300);
        QCOMPARE(a.app->home()->gateway()->voxDetector().settings().attackMs, 300);
        openModal<DesktopBottomSheet>()->reject();
        QTRY_VERIFY(done);
        QCOMPARE(a.app->home()->radioControls()->trigger(), QStringLiteral("manual"));
    }

    // The identification panel opens over the home with the active station's
    // stored settings; Back closes it and ends the wait.
    void identificationPanelShowsTheActiveStation() {
        startServer();
        Station a(*_server);
        a.withIdentification = true;
        a.settings.setValue(QStringLiteral("ostrel.identification.W1OST"),
                            QString::fromUtf8(QJsonDocument(QJsonObject{{"callsign", "K9ID"}}).toJson()));
        QVERIFY(a.signIn(QStringLiteral("W1OST")));
        IdentificationController *controller = IdentificationController::of(*a.app->home()->gateway());
        QVERIFY(controller);
        bool done = false;
        markDone(a.app->home()->_showIdentification(), &done);

        QTRY_VERIFY(openSheetWith<IdentificationPanel>());
        auto *sheet = openModal<DesktopBottomSheet>();
        QCOMPARE(sheet->parentWidget(), a.app->home()->window());
        auto *panel = sheet->findChild<IdentificationPanel *>();
        QCOMPARE(controller->stationKey(), QString("W1OST"));
        QCOMPARE(findIn<QLineEdit>(panel, "identificationCallsign")->text(), QString("K9ID"));
        QCOMPARE(panel->previewText(), QString("K9ID-L"));
        QCOMPARE(findIn<QPushButton>(sheet, "desktopModalBackButton")->toolTip(), QString("Back"));
        findIn<QPushButton>(sheet, "desktopModalBackButton")->click();
        QTRY_VERIFY(done);
        QTRY_VERIFY(!openModal<DesktopBottomSheet>());
    }
    void cleanupTestCase() { _shared.reset(); }

    // Holding PTT with the mouse across a time limit: the button turns off,
    // the time-out stays until the user lets go, and only that release ends it.
    void timeOutHoldsUntilTheUserReleases_data() {
        QTest::addColumn<bool>("serverLimit");
        QTest::newRow("local limit") << false;
        QTest::newRow("server tx_timeout") << true;
    }
    void timeOutHoldsUntilTheUserReleases() {
        QFETCH(bool, serverLimit);
        startServer(serverLimit ? 400 : 0);
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
        Station w1(*_server);
        QVERIFY(w1.signIn(QStringLiteral("W1OST")));
        QVERIFY(w1.join(QStringLiteral("chn_worldwide")));
        if (!serverLimit)
            w1.app->home()->gateway()->configurePttTimeout(1);

        QTest::mousePress(w1.button(), Qt::LeftButton, {}, w1.centre());
        QTRY_VERIFY_WITH_TIMEOUT(w1.snapshot().transmitting(), kWaitMs);
        QCOMPARE(w1.shown(), QString("TX"));
        if (!serverLimit)
            w1.clock.advance(1000);
        QTRY_VERIFY_WITH_TIMEOUT(w1.snapshot().pttTimedOut(), kWaitMs);
        QVERIFY(!w1.snapshot().transmitting());
        // The button is off, the user still holds it: the time-out stands.
        flushQueued();
        QVERIFY(w1.snapshot().pttTimedOut());
        QCOMPARE(w1.shown(), QString("PTT Disabled - TOT"));
        QVERIFY(w1.button()->held());
        QVERIFY(w1.manualPtt()->pressed());

        QTest::mouseRelease(w1.button(), Qt::LeftButton, {}, w1.centre());
        QVERIFY(!w1.snapshot().pttTimedOut());
        QVERIFY(!w1.manualPtt()->pressed());
        QCOMPARE(w1.shown(), QString("PTT"));
    }

    // The keyboard talks through the focused button: Space down asks for the
    // floor, repeats change nothing, Space up releases; the listener's
    // dashboard shows the talking station's row as received.
    void keyboardTalksAndTheListenerSeesWho() {
        startServer();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
        Station w1(*_server);
        Station k2(*_server);
        QVERIFY(w1.signIn(QStringLiteral("W1OST")));
        QVERIFY(k2.signIn(QStringLiteral("K2TALK")));
        QVERIFY(w1.join(QStringLiteral("chn_worldwide")));
        QVERIFY(k2.join(QStringLiteral("chn_worldwide")));
        QTRY_VERIFY_WITH_TIMEOUT(k2.dashboard()->findChild<QWidget *>("stationRow_W1OST"), kWaitMs);

        w1.button()->setFocus(Qt::TabFocusReason);
        QTest::keyPress(w1.button(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(w1.snapshot().transmitting(), kWaitMs);
        for (int i = 0; i < 3; ++i) {
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
            QCoreApplication::sendEvent(w1.button(), &up);
            QCoreApplication::sendEvent(w1.button(), &down);
        }
        QVERIFY(w1.snapshot().transmitting());
        QTRY_VERIFY_WITH_TIMEOUT(k2.snapshot().receiving(), kWaitMs);
        QCOMPARE(k2.shown(), QString("RX"));
        QTRY_VERIFY_WITH_TIMEOUT(
            k2.dashboard()->findChild<QWidget *>("stationRow_W1OST") &&
                k2.dashboard()->findChild<QWidget *>("stationRow_W1OST")->property("activity").toInt() ==
                    int(dashboard::Activity::Receiving),
            kWaitMs);

        // A silence in the talk ends reception; the frames that follow still
        // come from W1OST and show its row again.
        const auto rowActivity = [&k2] {
            QWidget *row = k2.dashboard()->findChild<QWidget *>("stationRow_W1OST");
            return row ? row->property("activity").toInt() : -1;
        };
        w1.audio->speak();
        QTest::qWait(300);
        k2.clock.advance(1000);
        QTRY_VERIFY_WITH_TIMEOUT(!k2.snapshot().receiving(), kWaitMs);
        QCOMPARE(rowActivity(), int(dashboard::Activity::None));
        w1.audio->speak();
        QTRY_VERIFY_WITH_TIMEOUT(k2.snapshot().receiving(), kWaitMs);
        QCOMPARE(k2.snapshot().receivingStation().toUpper(), QString("W1OST"));
        QCOMPARE(k2.shown(), QString("RX"));
        QTRY_COMPARE_WITH_TIMEOUT(rowActivity(), int(dashboard::Activity::Receiving), kWaitMs);

        QTest::keyRelease(w1.button(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!w1.snapshot().transmitting(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!k2.snapshot().receiving(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            k2.dashboard()->findChild<QWidget *>("stationRow_W1OST")->property("activity").toInt(),
            int(dashboard::Activity::None), kWaitMs);
    }

    // Without a microphone a press fails: its text shows by the button in the
    // error colour, the next press clears it, and the same failure shows again.
    void microphoneFailureShowsByTheButton() {
        startServer();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
        Station w1(*_server, false);
        QVERIFY(w1.signIn(QStringLiteral("W1OST")));
        QVERIFY(w1.join(QStringLiteral("chn_worldwide")));
        QLabel *notice = w1.dashboard()->pttNotice();
        QVERIFY(!notice->isVisible());

        QTest::mousePress(w1.button(), Qt::LeftButton, {}, w1.centre());
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), kWaitMs);
        QVERIFY(notice->text().startsWith(QLatin1String("Unable to prepare the microphone.")));
        QTest::mouseRelease(w1.button(), Qt::LeftButton, {}, w1.centre());
        QVERIFY(notice->isVisible());

        QTest::mousePress(w1.button(), Qt::LeftButton, {}, w1.centre());
        QVERIFY(!notice->isVisible());
        QTest::qWait(200);
        QTest::mouseRelease(w1.button(), Qt::LeftButton, {}, w1.centre());
        QVERIFY(notice->isVisible());
        QVERIFY(!w1.snapshot().transmitting());
    }
};

QTEST_MAIN(TestDashboardGateway)
#include "tst_dashboard_gateway.moc"
