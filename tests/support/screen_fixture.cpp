/*
 * Builds an application on the fixture's private stores and drives its login page with simulated
 * key input. The environment comes first, then the application is shown and started, and after
 * that widgets can be looked up by object name. The environment points back into the fixture, so
 * the fixture must stay in place while the application lives.
 */
#include "tests/support/screen_fixture.h"

#include "app/screens/home_state.h"
#include "app/screens/ostrel_home.h"

#include <QLineEdit>
#include <QTest>

namespace ostrel::test {

OstrelApp::Environment AppFixture::environment(const ServiceHost &host, Clock *clock) {
    OstrelApp::Environment environment;
    environment.serviceHost = host;
    environment.clock = clock;
    environment.secureStore = &secure;
    environment.preferences = [this] { return &settings; };
    // `openSucceeds` is read at each call, so a test can change it after the application has
    // started. The address is recorded even when the answer is a failure.
    environment.openUrl = [this](const QUrl &url) {
        opened.append(url);
        return openSucceeds;
    };
    environment.applyTheme = false;
    return environment;
}

OstrelApp *AppFixture::start(const ServiceHost &host, Clock *clock, int width) {
    app = std::make_unique<OstrelApp>(environment(host, clock));
    app->resize(width, 700);
    app->show();
    app->start();
    return app.get();
}

LoginPage *AppFixture::loginPage() const {
    // Null until an application with an auth flow exists, which lets callers poll it.
    return app && app->authFlow() ? app->authFlow()->loginPage() : nullptr;
}

void AppFixture::fillLogin(const QString &identifier, const QString &password) {
    auto *id = find<QLineEdit>(QStringLiteral("loginIdentifier"));
    auto *pw = find<QLineEdit>(QStringLiteral("loginPassword"));
    // Typed keys are added to what a field already holds, so both fields are emptied first. The
    // login page must already be showing, as the fields are used without a null check.
    id->clear();
    QTest::keyClicks(id, identifier);
    pw->clear();
    QTest::keyClicks(pw, password);
}

bool AppFixture::signInThroughLogin(const OstrelApp::Environment &environment, const QString &callsign,
                                    QSize size, int waitMs) {
    app = std::make_unique<OstrelApp>(environment);
    app->resize(size);
    app->show();
    app->start();
    if (!QTest::qWaitFor([this] { return loginPage() != nullptr; }, waitMs))
        return false;
    fillLogin(callsign, QStringLiteral("ostrel-") + callsign.toLower());
    QTest::keyClick(find<QLineEdit>(QStringLiteral("loginPassword")), Qt::Key_Return);
    // This wait gets its own `waitMs`, so the whole sign-in may take about twice that time before
    // returning false.
    return QTest::qWaitFor(
        [this] {
            if (!app->home())
                return false;
            const LiveSnapshot &snapshot = app->home()->state()->snapshot();
            return snapshot.status() == LiveStatus::connected && !snapshot.channels().isEmpty();
        },
        waitMs);
}

} // namespace ostrel::test
