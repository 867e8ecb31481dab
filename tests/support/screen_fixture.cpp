#include "tests/support/screen_fixture.h"

#include <QLineEdit>
#include <QTest>

namespace ostrel::test {

OstrelApp::Environment AppFixture::environment(const ServiceHost &host, Clock *clock) {
    OstrelApp::Environment environment;
    environment.serviceHost = host;
    environment.clock = clock;
    environment.secureStore = &secure;
    environment.preferences = [this] { return &settings; };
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
    return app && app->authFlow() ? app->authFlow()->loginPage() : nullptr;
}

void AppFixture::fillLogin(const QString &identifier, const QString &password) {
    auto *id = find<QLineEdit>(QStringLiteral("loginIdentifier"));
    auto *pw = find<QLineEdit>(QStringLiteral("loginPassword"));
    id->clear();
    QTest::keyClicks(id, identifier);
    pw->clear();
    QTest::keyClicks(pw, password);
}

} // namespace ostrel::test
