#include "app/desktop/desktop_preferences.h"
#include "app/screens/app_root.h"
#include "app/screens/auth_flow.h"
#include "app/screens/main.h"
#include "app/screens/ostrel_app.h"
#include "bridge/method_channel.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

using namespace ostrel;
using namespace ostrel::bridge;

// The first screen follows the host's desktop options.
class TestDesktopStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Keeps a value set in the shell that runs the tests from reaching the application.
        qunsetenv("OSTREL_SERVICE_HOST");
    }
    void cleanup() { QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).clear(); }

    void optionsAreReadOnceBeforeTheFirstScreen_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("host answers") << false;
        // A broken shell does not keep the screens away.
        QTest::newRow("host fails") << true;
    }
    void optionsAreReadOnceBeforeTheFirstScreen() {
        QFETCH(bool, fails);
        ChannelRegistry registry;
        QStringList calls;
        registry.setHandler(DesktopChannel::name(), ChannelSide::Host,
                            [&](const QString &method, const QVariant &, MethodReply reply) {
                                calls << method;
                                reply(fails ? MethodResult::error("broken", "The shell broke.")
                                            : MethodResult::success(QVariantMap{{"popouts", true}}));
                            });
        QWidget host;
        AppRoot *root = runApplication({}, &registry, &host);
        QVERIFY(root && root->desktopPreferences());
        // Sampled inside the signal, since a look afterwards could not tell whether the options
        // were there in time.
        bool loadedAtFirstScreen = false;
        int shown = 0;
        // Connecting after runApplication is early enough only because the screen waits for the
        // host's answer to be processed.
        connect(root->app(), &OstrelApp::authFlowShown, this, [&] {
            ++shown;
            loadedAtFirstScreen = root->desktopPreferences()->loaded();
        });
        QTRY_COMPARE(shown, 1);
        // After a failure the screen still shows once, with loaded() and popouts() both false.
        QCOMPARE(loadedAtFirstScreen, !fails);
        QCOMPARE(root->desktopPreferences()->value().popouts(), !fails);
        QCOMPARE(calls, QStringList{QStringLiteral("getOptions")});
    }

    void withoutAShellTheScreensStartAtOnce() {
        ChannelRegistry registry;
        QWidget host;
        AppRoot *root = runApplication({}, &registry, &host);
        // Checked without running the event loop, so the sign-in screen has to exist when
        // runApplication returns.
        QVERIFY(root->app()->authFlow());
        QVERIFY(!root->desktopPreferences()->loaded());
    }
};

QTEST_MAIN(TestDesktopStart)
#include "tst_desktop_start.moc"
