/*
 * Flips one notification switch in the running application and follows it to a gateway process and
 * back. The test starts the process, signs in through the login, waits for the settings page to
 * load and clicks the row's button twice. After each click the row is checked at once, and then
 * the home's snapshot through serverSwitch(), which may take up to kWaitMs to follow.
 */
#include "app/live/live_gateway_services.h"
#include "app/screens/live_services_factory.h"
#include "app/screens/notification_output_row.h"
#include "app/screens/ostrel_home.h"
#include "app/screens/settings_page.h"
#include "app/screens/settings_page_state.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/task_wait.h"

#include <QLoggingCategory>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr int kWaitMs = 15000;

// False both for a switch that is off and for a snapshot without settings. Waiting for false
// therefore means something only after true has been seen.
bool serverSwitch(const OstrelHome *home, const QString &kind) {
    const auto &settings = home->state()->snapshot().notificationSettings();
    return settings && settings->value(kind);
}

} // namespace

// The settings page of the real application, over TLS to the reference gateway.
class TestSettingsE2e : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }

    void endOfReceivedAudioSwitchGoesToTheServerAndBack() {
        GatewayProcess server(GatewayProcess::Options{});
        QVERIFY2(server.isReady(), qPrintable(server.errorString()));
        AppFixture fixture;
        FakeClock clock;
        OstrelApp::Environment environment = fixture.environment(server.trustedHost(), &clock);
        // The live services keep their preferences in the fixture's settings file, so the test
        // does not touch those of the user who runs it.
        environment.gatewayServices = [&fixture](const AuthenticatedAccount &) {
            LiveServicesEnvironment services;
            services.preferenceStore = [&fixture] { return &fixture.settings; };
            return createDefaultLiveGatewayServices(std::move(services));
        };
        QVERIFY(fixture.signInThroughLogin(environment, "W1OST", QSize(480, 760), kWaitMs));
        OstrelHome *home = fixture.app->home();
        waitTask(home->state()->_selectPage(HomeState::SettingsPage));
        SettingsPage *page = home->settingsPage();
        QCOMPARE(home->pages()->currentWidget(), page);
        QCOMPARE(page->objectName(), QString("settingsPage"));
        QVERIFY(page->findChild<QWidget *>("accountSettingsEntry"));
        QTRY_VERIFY_WITH_TIMEOUT(!page->state()->isLoading(), kWaitMs);
        // The account's switches on the server win over the defaults.
        QTRY_VERIFY_WITH_TIMEOUT(serverSwitch(home, "rx_end"), kWaitMs);
        NotificationOutputRow *row = page->findChild<NotificationOutputRow *>("notificationRow_rx_end");
        QVERIFY(row);
        QTRY_VERIFY(row->sound());

        // Both ways, "rx_end" reaches the server as "end_received", which keeps it
        // and sends the switches back.
        row->button()->click();
        QVERIFY(!row->sound());
        QTRY_VERIFY_WITH_TIMEOUT(!serverSwitch(home, "rx_end"), kWaitMs);
        // Chat is still on, so the click changed its own kind alone. This also shows that the
        // settings are present and "rx_end" is not false for want of them.
        QVERIFY(serverSwitch(home, "chat"));
        row->button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(serverSwitch(home, "rx_end"), kWaitMs);
        QVERIFY(row->sound());
        // Both updates went through without leaving an error in the snapshot.
        QVERIFY(home->gateway()->snapshot().error().isEmpty());
    }
};

QTEST_MAIN(TestSettingsE2e)
#include "tst_settings_e2e.moc"
