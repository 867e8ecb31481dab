/*
 * Checks signing in, restoring, replacing and ending a session, and the channel password prompt,
 * on the app's real widgets with a live gateway process. One gateway serves the whole test class,
 * while each test builds its own SessionFixture with its own settings and secure store. The usual
 * path is startApp, signIn, then connectedHome, and only after that may a test use app->home(),
 * which is null while the login page shows.
 */
#include "app/screens/account_menu.h"
#include "app/screens/channel_password_dialog.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_app_bar.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/ostrel_home.h"
#include "tests/support/gateway_process.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/task_wait.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Sign-in and live session against the reference gateway over TLS.
struct SessionFixture : AppFixture {
    // Keeps a reference only, so the gateway process must outlive the fixture.
    explicit SessionFixture(GatewayProcess &gateway) : _gateway(gateway) {}

    ServiceHost host() const { return _gateway.trustedHost(); }
    void startApp() { start(host()); }
    bool loginShown() {
        return QTest::qWaitFor([this] { return loginPage() != nullptr; }, 10000);
    }
    // A failed QVERIFY in here leaves only this helper, not the test that called it. Return in the
    // password field submits the form, so both fields must be filled first.
    void signIn(const QString &identifier, const QString &password, bool keepSigned = false) {
        QVERIFY(loginShown());
        find<QCheckBox>(QStringLiteral("loginKeepSigned"))->setChecked(keepSigned);
        fillLogin(identifier, password);
        QTest::keyClick(find<QLineEdit>(QStringLiteral("loginPassword")), Qt::Key_Return);
    }
    // A home can exist before its connection does, so both are asked for on each poll; home() is
    // tested first because it can be null.
    bool connectedHome() {
        return QTest::qWaitFor(
            [this] {
                return app->home() && app->home()->state()->snapshot().status() == LiveStatus::connected;
            },
            15000);
    }

private:
    GatewayProcess &_gateway;
};

} // namespace

class TestAppSession : public QObject {
    Q_OBJECT
    std::unique_ptr<GatewayProcess> _gateway;

private Q_SLOTS:
    // Qt Test calls this once, before the first test. If the gateway does not become ready, the
    // check fails here and no test runs.
    void initTestCase() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }
    void cleanupTestCase() { _gateway.reset(); }

    void passwordSignInOpensTheHomeAndConnects() {
        SessionFixture f(*_gateway);
        f.startApp();
        f.signIn("w1ost", "ostrel-w1ost");
        QVERIFY(f.connectedHome());
        OstrelHome *home = f.app->home();
        QCOMPARE(home->state()->home().stationCallsign, QStringLiteral("W1OST"));
        QCOMPARE(home->state()->snapshot().activeStation().toUpper(), QStringLiteral("W1OST"));
        QVERIFY(!f.app->authFlow());
        QCOMPARE(home->appBar()->avatar()->callsign().toUpper(), QStringLiteral("W1OST"));
        // A personal station has no listen-only control.
        QVERIFY(!home->appBar()->listenOnlyButton()->isVisible());
        // Nothing was kept in the secure store without "Keep me signed in".
        QVERIFY(!f.secure.values.contains(QStringLiteral("ostrel.auth.v1.activeAccount")));
    }

    // Copies the first app's secure store into a second fixture, which stands for a restart of the
    // program: the saved session must lead straight to the home. The settings name the link
    // identity as the last one used, so K2TALK-L opens although the first sign-in was made as
    // k2talk.
    void savedSessionSkipsTheLoginPage() {
        SessionFixture first(*_gateway);
        first.startApp();
        first.signIn("k2talk", "ostrel-k2talk", true);
        QVERIFY(first.connectedHome());
        // The session may reach the secure store after the connection is up, so this is polled.
        // Without the wait, the copy below could miss it.
        QTRY_VERIFY(first.secure.values.contains(QStringLiteral("ostrel.auth.v1.activeAccount")));
        // Ends the first app before the second uses the same session, so that both are not running
        // at once.
        first.app.reset();

        SessionFixture second(*_gateway);
        second.secure.values = first.secure.values;
        second.settings.setValue("ostrel.login.lastIdentity", "K2TALK-L");
        bool loginPageSeen = false;
        // The app is built by hand instead of with startApp, because the connections below have to
        // be in place before start() runs and the restore begins.
        second.app = std::make_unique<OstrelApp>(second.environment(second.host()));
        QObject::connect(second.app.get(), &OstrelApp::authFlowShown, [&](AuthFlow *flow) {
            QObject::connect(
                flow->controller(), &SignInController::restoringChanged, [&, flow](bool restoring) {
                    // The end of restoring without a hand-over means that the form is now waiting
                    // for the user; that must not happen even once.
                    loginPageSeen = loginPageSeen || (!restoring && !flow->controller()->handedOver());
                });
        });
        second.app->resize(360, 700);
        second.app->show();
        second.app->start();
        QVERIFY(second.connectedHome());
        QVERIFY(!loginPageSeen);
        QCOMPARE(second.app->home()->state()->home().stationCallsign, QStringLiteral("K2TALK-L"));
        QVERIFY(second.app->home()->state()->home().password.isEmpty());
        // A link identity offers listen-only.
        QTRY_VERIFY(second.app->home()->appBar()->listenOnlyButton()->isVisible());
    }

    // Both apps run in this process against one gateway, so the second sign-in pushes out the
    // first while its home is still open. The first app has to drop that home and explain why on
    // the login page, as information and not as an error.
    void replacedSessionReturnsToSignInWithItsMessage() {
        SessionFixture first(*_gateway);
        first.startApp();
        first.signIn("ve3obs", "ostrel-ve3obs");
        QVERIFY(first.connectedHome());

        SessionFixture second(*_gateway);
        second.startApp();
        second.signIn("ve3obs", "ostrel-ve3obs");
        QVERIFY(second.connectedHome());

        QTRY_VERIFY_WITH_TIMEOUT(first.loginPage(), 15000);
        QVERIFY(!first.app->home());
        auto *message = first.find<MessageBox>("flowMessage");
        QVERIFY(message && message->isVisible() && message->isInformational());
        QVERIFY2(message->text().startsWith(QLatin1String("This station identity")),
                 qPrintable(message->text()));
    }

    void logOutForgetsTheSavedSession() {
        SessionFixture f(*_gateway);
        f.startApp();
        f.signIn("w1ost", "ostrel-w1ost", true);
        QVERIFY(f.connectedHome());
        QTRY_VERIFY(f.secure.values.contains(QStringLiteral("ostrel.auth.v1.activeAccount")));
        f.app->home()->_showAccountMenu();
        auto *sheet = openModal<DesktopBottomSheet>();
        QVERIFY(sheet);
        QVERIFY(f.app->desktopBack()->hasHandler());
        QTest::mouseClick(findIn<QPushButton>(sheet, "accountMenuLogOut"), Qt::LeftButton);
        QVERIFY(f.loginShown());
        // The login page can show before the store is cleared, so the removal is polled. The
        // signedOut mark is compared after it without a wait, so it must be written no later than
        // the removal.
        QTRY_VERIFY(!f.secure.values.contains(QStringLiteral("ostrel.auth.v1.activeAccount")));
        QCOMPARE(f.secure.values.value(QStringLiteral("ostrel.auth.v1.signedOut")), QStringLiteral("true"));
        // An open sheet holds a handler for the back action; it must be released when the sheet
        // goes.
        QTRY_VERIFY(!f.app->desktopBack()->hasHandler());
    }

    void accountMenuSwitchesTheIdentity() {
        SessionFixture f(*_gateway);
        f.startApp();
        f.signIn("w1ost", "ostrel-w1ost");
        QVERIFY(f.connectedHome());
        OstrelHome *first = f.app->home();
        first->_showAccountMenu();
        auto *sheet = openModal<DesktopBottomSheet>();
        QVERIFY(sheet);
        auto *active = findIn<QPushButton>(sheet, "identity:W1OST");
        QVERIFY(active && !active->isEnabled());
        QCOMPARE(findIn<QPushButton>(sheet, "identity:W1OST-L")->accessibleName(),
                 QStringLiteral("W1OST-L · W1OST Link"));
        QTest::mouseClick(findIn<QPushButton>(sheet, "identity:W1OST-L"), Qt::LeftButton);
        // Switching builds a new home and does not update the old one, so the test waits for a
        // different pointer and must not use first after this.
        QTRY_VERIFY(f.app->home() && f.app->home() != first);
        QCOMPARE(f.app->home()->state()->home().stationCallsign, QStringLiteral("W1OST-L"));
        QVERIFY(f.connectedHome());
        QCOMPARE(f.settings.value("ostrel.login.lastIdentity").toString(), QStringLiteral("W1OST-L"));
    }

    // The answered column tells whether the prompt returns a value. An empty join does: it answers
    // with an empty string, which is different from the missing value of cancel, back and escape.
    void channelPasswordDialogAnswers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answered");
        QTest::newRow("join") << "club secret"
                              << "channelPasswordJoin" << true;
        QTest::newRow("enter") << "abc"
                               << "enter" << true;
        QTest::newRow("empty join") << ""
                                    << "channelPasswordJoin" << true;
        QTest::newRow("cancel") << "abc"
                                << "channelPasswordCancel" << false;
        QTest::newRow("back") << "abc"
                              << "desktopModalBackButton" << false;
        QTest::newRow("escape") << "abc"
                                << "escape" << false;
    }
    void channelPasswordDialogAnswers() {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(bool, answered);
        SessionFixture f(*_gateway);
        OstrelHome::Environment environment;
        environment.serviceHost = f.host();
        environment.preferences = [&f] { return &f.settings; };
        const auto account = AuthenticatedAccount::fromResponse(QJsonObject{
            {"ok", true}, {"account", QJsonObject{{"account_id", "acct_test_1"}}}, {"session_token", "t"}});
        // Neither password nor token: the home never connects.
        OstrelHome home(SignInHandOver{account, "W1OST", {}, "W1OST", "", ""}, environment);
        home.resize(360, 700);
        home.show();

        // The task is kept and not awaited yet: it ends only when the dialog is answered, so
        // waiting here would block the clicks below.
        auto asking = home._requestChannelPassword(QStringLiteral("Enter the password for Club Net."));
        auto *dialog = openModal<ChannelPasswordDialog>();
        QVERIFY(dialog);
        QCOMPARE(findIn<QLabel>(dialog, "channelPasswordLabel")->text(),
                 QStringLiteral("Enter the password for Club Net."));
        QLineEdit *field = dialog->field();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->maxLength(), 128);
        QTest::keyClicks(field, typed);
        if (action == "enter")
            QTest::keyClick(field, Qt::Key_Return);
        else if (action == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(findIn<QPushButton>(dialog, action), Qt::LeftButton);
        const std::optional<QString> answer = waitTask(std::move(asking));
        QCOMPARE(answer.has_value(), answered);
        if (answered)
            QCOMPARE(*answer, typed);
    }

    // A wrong channel password is refused where it was typed: the prompt that
    // follows says "Incorrect channel password." in the error colour.
    void refusedChannelPasswordShowsAsAnError() {
        SessionFixture f(*_gateway);
        f.startApp();
        f.signIn("w1ost", "ostrel-w1ost");
        QVERIFY(f.connectedHome());
        OstrelHome *home = f.app->home();
        QTRY_VERIFY(!home->state()->snapshot().channels().isEmpty());
        waitTask(home->gateway()->joinChannel(QStringLiteral("chn_ve3obs_club")));
        ChannelPasswordDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openModal<ChannelPasswordDialog>()));
        auto *label = findIn<QLabel>(dialog, "channelPasswordLabel");
        QCOMPARE(label->text(), QStringLiteral("Password required."));
        QVERIFY(!label->property("refused").toBool());
        QTest::keyClicks(dialog->field(), QStringLiteral("not the password"));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        // The first prompt could still be found at this point, so the text is checked along with
        // the dialog; the pointer is renewed on each poll.
        QTRY_VERIFY((dialog = openModal<ChannelPasswordDialog>()) &&
                    findIn<QLabel>(dialog, "channelPasswordLabel")->text() ==
                        QStringLiteral("Incorrect channel password."));
        label = findIn<QLabel>(dialog, "channelPasswordLabel");
        QVERIFY(label->property("refused").toBool());
        QCOMPARE(label->palette().color(QPalette::WindowText), DesktopColors::of(label->palette()).error);
        QTest::mouseClick(findIn<QPushButton>(dialog, "channelPasswordCancel"), Qt::LeftButton);
        QTRY_VERIFY(!openModal<ChannelPasswordDialog>());
        // Asking again, once the refusal is answered, starts afresh.
        QTRY_VERIFY(([&] {
            // Each poll sends the join again, so the request may go out more than once before a
            // prompt opens.
            waitTask(home->gateway()->joinChannel(QStringLiteral("chn_ve3obs_club")));
            return (dialog = openModal<ChannelPasswordDialog>()) != nullptr;
        }()));
        QVERIFY(!findIn<QLabel>(dialog, "channelPasswordLabel")->property("refused").toBool());
        QTest::mouseClick(findIn<QPushButton>(dialog, "channelPasswordCancel"), Qt::LeftButton);
    }
};

QTEST_MAIN(TestAppSession)
#include "tst_app_session.moc"
