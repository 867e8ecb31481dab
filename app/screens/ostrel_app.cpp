/*
 * Holds what outlasts a single session (login storage, sign-in API, night mode) and swaps one
 * window between an error page, the sign-in flow and the home screen. start() applies the theme
 * and opens the flow, whose signedIn signal leads to _showHome(). The home's sessionEnded signal
 * leads through _endSession() to a new flow, and an identity switch goes straight from one home to
 * the next. Screens change through _show(), which leaves a single widget in the stack but does not
 * dispose a home, so that has to happen first.
 */
#include "app/screens/ostrel_app.h"

#include "app/core/clock.h"
#include "app/core/unhandled_error.h"
#include "app/screens/auth_flow.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/focus_ring.h"
#include "app/screens/ostrel_home.h"
#include "app/screens/plain_label.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {
namespace {

QWidget *serviceHostErrorPage(const QString &error) {
    // Made without a parent; adding the page to the stack in _show() gives it one.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("serviceHostErrorPage"));
    auto *title = plainLabel(QObject::tr("Ostrel"), page);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(desktopFont(TextRole::Headline, page));
    auto *text = plainLabel(error, page);
    text->setObjectName(QStringLiteral("serviceHostError"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(text);
    layout->addStretch(2);
    return page;
}

} // namespace

OstrelApp::OstrelApp(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)), _back(new DesktopBack(this)),
      _stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("ostrelApp"));
    FocusRing::install();
    // From here on the clock is not null, which the dereference for the API below relies on.
    if (!_environment.clock)
        _environment.clock = &Clock::system();
    // The secure store is dereferenced directly, so the caller has to supply one even though the
    // field starts out null.
    _loginStorage = std::make_unique<LoginStorage>(*_environment.secureStore, _environment.preferences);
    if (_environment.serviceHost)
        _api = std::make_unique<AuthApi>(_environment.serviceHost->apiRoot(),
                                         _environment.serviceHost->sslConfiguration(), *_environment.clock);
}

// Disposes the home while the login storage and the environment still exist. The home widget
// itself is deleted later, as a child, once these members are gone.
OstrelApp::~OstrelApp() {
    if (_home)
        _home->dispose();
}

AuthFlow *OstrelApp::authFlow() const {
    return _authFlow;
}

OstrelHome *OstrelApp::home() const {
    return _home;
}

// The theme comes first so that the first screen is already built with it. Without a service host
// this stops at the error page, since _showAuthFlow() needs both the host and the API.
void OstrelApp::start() {
    _loadNightMode();
    if (!_environment.serviceHost) {
        _show(serviceHostErrorPage(_environment.serviceHostError));
        return;
    }
    _showAuthFlow(QString());
}

void OstrelApp::_loadNightMode() {
    _nightMode = _loginStorage->nightMode();
    _applyTheme();
}

// Theme and signal follow only a real change, while the preference is written on each call.
void OstrelApp::_setNightMode(bool value) {
    const bool changed = value != _nightMode;
    _nightMode = value;
    if (changed) {
        _applyTheme();
        Q_EMIT nightModeChanged(value);
    }
    _loginStorage->setNightMode(value);
}

void OstrelApp::_applyTheme() {
    if (_environment.applyTheme)
        applyDesktopTheme(DesktopTheme::forNightMode(_nightMode));
}

void OstrelApp::_show(QWidget *screen) {
    _stack->addWidget(screen);
    _stack->setCurrentWidget(screen);
    // Whatever showed before goes; a home is disposed by its own path.
    for (int i = _stack->count() - 1; i >= 0; --i) {
        QWidget *other = _stack->widget(i);
        if (other == screen)
            continue;
        // Removing a widget shifts the indexes after it, which is why the loop counts down. The
        // removed widget remains a child of this window until deleteLater() takes effect. Deletion
        // waits for the event loop because this may run inside a signal of the very screen being
        // replaced, such as signedIn.
        _stack->removeWidget(other);
        other->hide();
        other->deleteLater();
    }
}

void OstrelApp::_showAuthFlow(const QString &message) {
    AuthFlow::Environment environment;
    environment.api = _api.get();
    environment.storage = _loginStorage.get();
    environment.clock = _environment.clock;
    environment.registrationPage = _environment.serviceHost->registrationPage();
    environment.openUrl = _environment.openUrl;
    auto *flow = new AuthFlow(std::move(environment), message);
    _authFlow = flow;
    connect(flow, &AuthFlow::signedIn, this, &OstrelApp::_showHome);
    _show(flow);
    Q_EMIT authFlowShown(flow);
    // Runs last, so a sign-in that completes early already finds _showHome() connected and the
    // flow on screen.
    flow->start();
}

void OstrelApp::_showHome(const SignInHandOver &handOver) {
    OstrelHome::Environment environment;
    environment.serviceHost = _environment.serviceHost;
    environment.clock = _environment.clock;
    environment.preferences = _environment.preferences;
    environment.gatewayServices = _environment.gatewayServices;
    environment.popouts = _environment.popouts;
    environment.radio = _environment.radio;
    environment.desktopPreferences = _environment.desktopPreferences;
    environment.audio = _environment.audio;
    // The home keeps these closures and can outlive a plain pointer's validity, so they test self
    // at each call.
    QPointer<OstrelApp> self(this);
    environment.nightMode = [self] { return self && self->_nightMode; };
    environment.setNightMode = [self](bool value) {
        if (self)
            self->_setNightMode(value);
    };
    environment.openUrl = _environment.openUrl;
    auto *home = new OstrelHome(handOver, std::move(environment));
    connect(home, &OstrelHome::sessionEnded, this, &OstrelApp::_endSession);
    // The old home is disposed before the next one is built; _show() then removes its widget.
    connect(home, &OstrelHome::identitySwitchRequested, this, [this](const SignInHandOver &next) {
        _retireHome();
        _showHome(next);
    });
    _home = home;
    _authFlow = nullptr;
    _show(home);
    Q_EMIT homeShown(home);
}

void OstrelApp::_retireHome() {
    if (_home)
        _home->dispose();
}

void OstrelApp::_endSession(const QString &message) {
    // A repeated end of the same session finds _home already cleared and does nothing.
    if (!_home)
        return;
    // Read before _home is cleared below, as the saved token is looked up by account id.
    const QString accountId = _home->state()->home().account.accountId();
    _retireHome();
    _home = nullptr;
    // Queued ahead of the new flow's restore, which then finds nothing saved.
    runDetached(_loginStorage->clearSessionToken(accountId), "Forgetting the saved session");
    _showAuthFlow(message);
}

} // namespace ostrel
