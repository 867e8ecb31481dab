/*
 * Drives the sign-in screens as a user would, with clicks and key presses, and checks both what
 * they show and what reaches a scripted local HTTP server. Each test builds its own
 * ScriptedFixture, prepares settings, stored secrets or queued replies, starts the app and waits
 * for the login page before touching a widget. Preparation has to come first, because the screens
 * act on it once they run. Two tests run an AuthFlow without the app, through StandaloneFlow, to
 * hand it a message directly. Widgets are looked up by object name, so renaming one in the screens
 * breaks the lookups here.
 */
#include "app/screens/auth_flow.h"
#include "app/screens/brand_mark.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/login_page.h"
#include "app/screens/ostrel_home.h"
#include "app/screens/responsive_layout.h"
#include "tests/support/event_barrier.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/scripted_http_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Builds the body of a successful sign-in. The account has a "user" and a "link" identity and no
// third one, which failureTexts() relies on for its missing-role row. Passing another accountId,
// such as "short", gives an otherwise complete answer that the client must reject.
QJsonObject loginAnswer(const QString &accountId = QStringLiteral("acct_w1ost_1")) {
    const QJsonArray identities{QJsonObject{{"callsign", "W1OST"}, {"role", "user"}},
                                QJsonObject{{"callsign", "W1OST-L"}, {"role", "link"}}};
    return {
        {"ok", true},
        {"session_token", "tok_fresh"},
        {"account",
         QJsonObject{{"account_id", accountId}, {"callsign", "W1OST"}, {"station_identities", identities}}}};
}

// Adds the scripted server and a manual clock to the app fixture. The app talks to the server
// through host(), and time-outs that run on the clock pass only when a test advances it.
struct ScriptedFixture : AppFixture {
    ScriptedHttpServer server;
    FakeClock clock;

    // The port comes from the running server, so the address differs between runs. Expected texts
    // and URLs therefore have to be built from server.port() too.
    ServiceHost host() const {
        return ServiceHost::parse(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    }
    // The default width of 360 gives the narrow layout; tests about the wide one pass 800.
    OstrelApp *startApp(int width = 360) {
        start(host(), &clock, width);
        return app.get();
    }
    // Polls for up to 5 seconds of real time while events are processed, since the login page need
    // not exist yet when startApp() returns. It works a second time after a log-out.
    bool loginShown() {
        return QTest::qWaitFor([this] { return loginPage() != nullptr; }, 5000);
    }
    // A missing box and a hidden one both give an empty string. That lets QTRY_COMPARE poll this
    // from before the error appears without dereferencing null.
    QString errorText() const {
        auto *box = find<MessageBox>(QStringLiteral("signInError"));
        return box && box->isVisible() ? box->text() : QString();
    }
};

// A sign-in flow of its own, outside the app, on the fixture's store and clock.
struct StandaloneFlow {
    // The order of these three members matters: flow gets pointers to api and storage, so they
    // must be built before it and destroyed after it.
    LoginStorage storage;
    AuthApi api;
    AuthFlow flow;

    // The settings lambda holds the fixture by reference and the flow holds the address of its
    // clock, so the fixture must outlive this object. Declaring it first in the test gives that
    // order. The flow is sized and shown before it starts.
    StandaloneFlow(ScriptedFixture &f, const QString &message)
        : storage(f.secure, [&f] { return &f.settings; }),
          api(f.host().apiRoot(), QSslConfiguration::defaultConfiguration(), f.clock),
          flow(AuthFlow::Environment{.api = &api, .storage = &storage, .clock = &f.clock}, message) {
        flow.resize(360, 700);
        flow.show();
        flow.start();
    }
};

} // namespace

// The slots ending in _data fill the table for the test of the same name, which QTest then runs
// once for each row. No state is carried from one test to the next.
class TestSignInScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is a reply from the server, the index to select in the role box and the exact text
    // the user must then see.
    void failureTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("expected");
        QTest::newRow("refused with error")
            << 401 << QByteArray(R"({"ok":false,"error":"Incorrect callsign, e-mail or password."})") << 0
            << "Incorrect callsign, e-mail or password.";
        // An error reply without an "error" field falls back to a general sentence, so the box is
        // not left empty.
        QTest::newRow("error without text")
            << 500 << QByteArray(R"({"ok":false})") << 0 << "The request could not be completed.";
        // Status 200 alone does not count as an answer. A body that is not JSON gets the same text
        // as a service that cannot be reached.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << 0
                                  << "Could not reach Ostrel. Check your internet connection and try again.";
        // The reply reports success, yet the account id "short" is not accepted, so the sign-in
        // must still fail on the client.
        QTest::newRow("unverifiable account")
            << 200 << QJsonDocument(loginAnswer(QStringLiteral("short"))).toJson() << 0
            << "Authenticated account identity could not be verified. Sign in again.";
        // Index 2 is the Repeater Station. loginAnswer() lists only "user" and "link", so the
        // password is accepted but there is no identity to sign in with.
        QTest::newRow("no identity of the role")
            << 200 << QJsonDocument(loginAnswer()).toJson() << 2
            << "This account does not have an authorized Repeater Station.";
    }
    void failureTexts() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, role);
        QFETCH(QString, expected);
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        // The reply is queued before the click so that it is waiting when the request arrives.
        f.server.enqueue({status, body});
        f.find<QComboBox>("loginRole")->setCurrentIndex(role);
        f.fillLogin("w1ost", "secret");
        QTest::mouseClick(f.find<QPushButton>("signInButton"), Qt::LeftButton);
        QTRY_COMPARE(f.errorText(), expected);
        QCOMPARE(f.server.requestCount(), 1);
        // The fields were filled with "w1ost", so this shows that the capitalised form is what is
        // sent, not just what is displayed.
        QCOMPARE(f.server.requests().at(0).json().value("identifier").toString(), QStringLiteral("W1OST"));
        // After a failure the user must be able to try again at once: the button works and no home
        // screen has been opened.
        QVERIFY(f.find<QPushButton>("signInButton")->isEnabled());
        QVERIFY(!f.app->home());
    }

    // Three blanks count as an empty identifier. Both field errors appear together, not one after
    // the other.
    void emptyFieldsShowTheirErrorsAndSendNothing() {
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        f.fillLogin("   ", "");
        QTest::mouseClick(f.find<QPushButton>("signInButton"), Qt::LeftButton);
        QCOMPARE(f.find<QLabel>("identifierError")->text(),
                 QStringLiteral("Enter your callsign or account email."));
        QCOMPARE(f.find<QLabel>("passwordError")->text(), QStringLiteral("Enter your password."));
        QVERIFY(f.find<QLabel>("identifierError")->isVisible());
        // A request sent by mistake would arrive a little later. Without this pause the count of 0
        // could be read before it had a chance to.
        QTest::qWait(50);
        QCOMPARE(f.server.requestCount(), 0);
    }

    void enterSubmitsOnceAndLocksTheRoleWhileRunning() {
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        // The last argument holds the reply back until release(), which keeps the sign-in in its
        // running state for the checks below.
        f.server.enqueueJson(401, QJsonObject{{"error", "Incorrect callsign, e-mail or password."}}, true);
        f.fillLogin("w1ost", "secret");
        auto *password = f.find<QLineEdit>("loginPassword");
        QTest::keyClick(password, Qt::Key_Return);
        // Once the request has arrived, the sign-in is known to be running and the state of the
        // widgets can be read without polling.
        QTRY_COMPARE(f.server.requestCount(), 1);
        auto *signIn = f.find<QPushButton>("signInButton");
        QVERIFY(!signIn->isEnabled());
        QVERIFY(signIn->text().isEmpty());
        QVERIFY(!f.find<QComboBox>("loginRole")->isEnabled());
        // The second Return comes while the first request is still unanswered. The 100 ms wait
        // gives a duplicate time to show up in the count.
        QTest::keyClick(password, Qt::Key_Return);
        QTest::qWait(100);
        QCOMPARE(f.server.requestCount(), 1);
        f.server.release();
        // The error text marks the end of the attempt. Only then must the role box be usable and
        // the button have its caption back.
        QTRY_COMPARE(f.errorText(), QStringLiteral("Incorrect callsign, e-mail or password."));
        QVERIFY(f.find<QComboBox>("loginRole")->isEnabled());
        QCOMPARE(signIn->text(), QStringLiteral("Sign In"));
    }

    // Capitals are applied while typing, so the field itself reads "W1OST" after "w1ost" has been
    // keyed in.
    void identifierIsCapitalisedAndPasswordCanBeShown() {
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        auto *identifier = f.find<QLineEdit>("loginIdentifier");
        QTest::keyClicks(identifier, "w1ost");
        QCOMPARE(identifier->text(), QStringLiteral("W1OST"));
        auto *password = f.find<QLineEdit>("loginPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The action belongs to the password field, so it is searched for there. Triggering it
        // twice checks both directions of the switch.
        auto *toggle = findIn<QAction>(password, "togglePasswordVisibility");
        toggle->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        toggle->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
    }

    // Both rows store the same station. With "remember" off it must be ignored and the identifier
    // stay empty.
    void rememberedPreferencesFillTheForm_data() {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("remembered") << true << "K2TALK";
        QTest::newRow("not remembered") << false << "";
    }
    void rememberedPreferencesFillTheForm() {
        QFETCH(bool, remember);
        QFETCH(QString, identifier);
        ScriptedFixture f;
        // These values have to be written before startApp(), because the form is filled from them
        // when it appears. "Keep me signed in" and the station role are expected in both rows, so
        // they do not depend on "remember".
        f.settings.setValue("ostrel.login.remember", remember);
        f.settings.setValue("ostrel.login.keepSigned", true);
        f.settings.setValue("ostrel.login.stationRole", "link");
        f.settings.setValue("ostrel.login.station", "K2TALK");
        f.startApp();
        QVERIFY(f.loginShown());
        QCOMPARE(f.find<QLineEdit>("loginIdentifier")->text(), identifier);
        QCOMPARE(f.find<QCheckBox>("loginRemember")->isChecked(), remember);
        QVERIFY(f.find<QCheckBox>("loginKeepSigned")->isChecked());
        QCOMPARE(f.find<QComboBox>("loginRole")->currentText(), QStringLiteral("Link Station"));
    }

    // A 360 pixel window must give a 72 pixel mark and a 15 pixel tagline, an 800 pixel window 112
    // and 20.
    void narrowWindowShowsTheSmallBrand_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("mark");
        QTest::addColumn<int>("tagline");
        QTest::newRow("360") << 360 << 72 << 15;
        QTest::newRow("800") << 800 << 112 << 20;
    }
    void narrowWindowShowsTheSmallBrand() {
        QFETCH(int, width);
        QFETCH(int, mark);
        QFETCH(int, tagline);
        ScriptedFixture f;
        f.startApp(width);
        QVERIFY(f.loginShown());
        // Polled because the mark may take its final size only after the layout has run. The
        // tagline checks can then read directly.
        QTRY_COMPARE(f.find<BrandMark>("brandMark")->markSize(), mark);
        QCOMPARE(f.find<QLabel>("loginTagline")->text(), QStringLiteral("Instant Voice. Anywhere."));
        QCOMPARE(f.find<QLabel>("loginTagline")->font().pixelSize(), tagline);
        // Holds in both rows: in the 800 pixel window the page must stay a column of at most 480
        // pixels and not stretch.
        QVERIFY(f.loginPage()->width() <= 480);
    }

    void registrationOpensTheWebsite_data() {
        QTest::addColumn<bool>("openSucceeds");
        QTest::newRow("opened") << true;
        QTest::newRow("browser failed") << false;
    }
    void registrationOpensTheWebsite() {
        QFETCH(bool, openSucceeds);
        ScriptedFixture f;
        // Decides what the fixture reports when the app asks for a page to be opened. No browser
        // is started; the URL is recorded in f.opened.
        f.openSucceeds = openSucceeds;
        f.startApp();
        QVERIFY(f.loginShown());
        QTest::mouseClick(f.find<QPushButton>("createAccountButton"), Qt::LeftButton);
        auto *dialog = openModal<ResponsiveDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Create your Ostrel account"));
        QCOMPARE(findIn<QLabel>(dialog, "registrationText")->text(),
                 QStringLiteral(
                     "Ostrel accounts are created securely on the Ostrel website so every client uses the "
                     "same registration and validation process.\n\nOpen the Create Account page in your "
                     "browser?"));
        QVERIFY(findIn<DesktopModalBackButton>(dialog, "desktopModalBackButton"));
        QTest::mouseClick(findIn<QPushButton>(dialog, "registrationOpen"), Qt::LeftButton);
        const QUrl page(QStringLiteral("http://127.0.0.1:%1/register").arg(f.server.port()));
        // The attempt is recorded whether or not opening succeeds, so this holds for both rows and
        // also rules out a second attempt.
        QCOMPARE(f.opened, QList<QUrl>{page});
        DesktopNotice *notice = DesktopNotice::current(f.app.get());
        if (openSucceeds)
            QVERIFY(!notice);
        else
            QCOMPARE(notice ? notice->text() : QString(),
                     QStringLiteral("Could not open the website. Visit 127.0.0.1:%1/register.")
                         .arg(f.server.port()));
    }

    void registrationCancelOpensNothing() {
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        QTest::mouseClick(f.find<QPushButton>("createAccountButton"), Qt::LeftButton);
        auto *dialog = openModal<ResponsiveDialog>();
        QVERIFY(dialog);
        QTest::mouseClick(findIn<QPushButton>(dialog, "registrationCancel"), Qt::LeftButton);
        // Closing may need a turn of the event loop, so the dialog's absence is polled before the
        // list of opened pages is checked.
        QTRY_VERIFY(!openModal<ResponsiveDialog>());
        QVERIFY(f.opened.isEmpty());
    }

    // This button answers with a notice straight away, naming the host and port in use. Nothing is
    // polled, so the notice must exist when the click returns.
    void forgotShowsWhereRecoveryIs() {
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        QTest::mouseClick(f.find<QPushButton>("forgotButton"), Qt::LeftButton);
        DesktopNotice *notice = DesktopNotice::current(f.app.get());
        QVERIFY(notice);
        QCOMPARE(notice->text(),
                 QStringLiteral("Password recovery is available at 127.0.0.1:%1.").arg(f.server.port()));
    }

    // The text given to the flow must appear in the informational style, in a box separate from
    // the "signInError" one used for failed attempts.
    void flowMessageShowsAboveTheForm() {
        ScriptedFixture f;
        StandaloneFlow standalone(f, QStringLiteral("This station identity signed in on another device."));
        AuthFlow &flow = standalone.flow;
        QTRY_VERIFY(flow.loginPage());
        auto *box = findIn<MessageBox>(&flow, "flowMessage");
        QVERIFY(box && box->isVisible());
        QVERIFY(box->isInformational());
        QCOMPARE(box->text(), QStringLiteral("This station identity signed in on another device."));
    }

    void restoreShowsProgressThenTheUnreadableNotice() {
        ScriptedFixture f;
        // Gives the app an account to restore. Without it there would be no saved sign-in to wait
        // for and no progress to show.
        markActiveAccountWithoutProof(f);
        // Reads of the secure store do not finish, so the restore can end only by its time-out.
        f.secure.hangReads = true;
        f.startApp();
        // Lets the queued start-up work run, so that a login page shown too early would already be
        // there to be caught by the next check.
        ostrel::test::flushQueued();
        QVERIFY(!f.loginPage());
        auto *progress = f.find<QWidget>("restoreProgress");
        QVERIFY(progress && progress->isVisible());
        // Five seconds on the manual clock end the wait for the store without any real delay. The
        // form then appears together with the reason.
        f.clock.advance(5000);
        QVERIFY(f.loginShown());
        QCOMPARE(f.find<MessageBox>("flowMessage")->text(),
                 QStringLiteral("Could not open the saved sign-in. Please sign in again."));
    }

    // Without a keyring there is no saved sign-in to open: nothing is said
    // about one, the flow keeps its own message, and "Keep me signed in"
    // says why it cannot be chosen.
    void withoutAKeyringNothingIsSaid_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("first start") << QString();
        QTest::newRow("after a replaced session")
            << QString("This station identity signed in on another device.");
    }
    void withoutAKeyringNothingIsSaid() {
        QFETCH(QString, message);
        ScriptedFixture f;
        f.secure.reachableStore = false;
        // The preference asks to stay signed in, yet the box must end up both disabled and
        // unchecked, because the missing keyring outranks it.
        f.settings.setValue("ostrel.login.keepSigned", true);
        StandaloneFlow standalone(f, message);
        AuthFlow &flow = standalone.flow;
        QTRY_VERIFY(flow.loginPage());
        auto *box = findIn<MessageBox>(&flow, "flowMessage");
        QCOMPARE(box->isVisible(), !message.isEmpty());
        QCOMPARE(box->text(), message);
        // The store must not even be tried: no operation on it may be recorded.
        QVERIFY(f.secure.operations.isEmpty());
        auto *keep = findIn<QCheckBox>(&flow, "loginKeepSigned");
        QVERIFY(!keep->isEnabled() && !keep->isChecked());
        auto *reason = findIn<QLabel>(&flow, "keepSignedReason");
        QVERIFY(reason->isVisible());
        QCOMPARE(reason->text(), LoginPage::keepSignedUnavailableText());
    }

    // The counterpart of the test above: with the fixture's store reachable, the box can be used
    // and no reason is shown.
    void withAKeyringKeepSignedIsOffered() {
        ScriptedFixture f;
        f.startApp();
        QVERIFY(f.loginShown());
        QVERIFY(f.find<QCheckBox>("loginKeepSigned")->isEnabled());
        QVERIFY(!f.find<QLabel>("keepSignedReason")->isVisible());
    }

    // Signing in a second time in the same window draws the tagline under the
    // logo, whatever width the window had in between.
    void secondSignInKeepsTheTaglineUnderTheLogo_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("wide, then narrow") << 800 << 360;
        QTest::newRow("narrow, then wide") << 360 << 800;
        QTest::newRow("wide twice") << 800 << 800;
    }
    void secondSignInKeepsTheTaglineUnderTheLogo() {
        QFETCH(int, first);
        QFETCH(int, second);
        ScriptedFixture f;
        f.startApp(first);
        QVERIFY(f.loginShown());
        // One answer is enough, since the second login page is only looked at and never submitted.
        f.server.enqueueJson(200, loginAnswer());
        f.fillLogin("w1ost", "secret");
        QTest::keyClick(f.find<QLineEdit>("loginPassword"), Qt::Key_Return);
        QTRY_VERIFY(f.app->home());
        // The resize happens while the home screen is showing. The login page that follows the
        // log-out must therefore take its sizes from the new width.
        f.app->resize(second, 700);
        f.app->home()->state()->logOut();
        QVERIFY(f.loginShown());
        auto *brand = f.loginPage()->brand();
        QTRY_VERIFY(brand->isVisible() && brand->mark()->isVisible());
        // For example, 800 then 360 must end with a 72 pixel mark, and 360 then 800 with 112. The
        // 400 only separates the two widths used here.
        QTRY_COMPARE(brand->mark()->markSize(), second < 400 ? 72 : 112);
        // QRect::bottom() is top + height - 1, so a logo at 0 that is 72 high ends at 71 and a
        // tagline starting at 72 passes. Polling allows for a layout pass that is still to come.
        QTRY_VERIFY2(brand->tagline()->geometry().top() >= brand->mark()->geometry().bottom(),
                     qPrintable(QString("tagline at %1, logo ends at %2")
                                    .arg(brand->tagline()->geometry().top())
                                    .arg(brand->mark()->geometry().bottom())));
        // The brand area must also be tall enough to contain the tagline, or the text would be cut
        // off.
        QVERIFY(brand->height() >= brand->tagline()->geometry().bottom());
    }

private:
    // Stores only the id of the active account and nothing that proves the sign-in. Must be called
    // before the app starts.
    static void markActiveAccountWithoutProof(ScriptedFixture &f) {
        f.secure.values.insert(QStringLiteral("ostrel.auth.v1.activeAccount"),
                               QStringLiteral("acct_w1ost_1"));
    }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TestSignInScreens)
#include "tst_sign_in_screens.moc"
