#pragma once

#include "app/live/sign_in_controller.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QScrollArea;
class QStackedWidget;

namespace ostrel {

class AuthApi;
class BusyIndicator;
class Clock;
class LoginPage;
class LoginStorage;

// The sign-in flow's screens: a progress indicator while a saved session is
// restored, then the login page. The logic is SignInController's.
class AuthFlow : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        AuthApi *api = nullptr;
        LoginStorage *storage = nullptr;
        Clock *clock = nullptr;
        // The service's /register page.
        QUrl registrationPage;
        // Opens a web page in the browser; false when that failed.
        std::function<bool(const QUrl &)> openUrl;
    };

    AuthFlow(Environment environment, QString message = {}, QWidget *parent = nullptr);

    // Starts the restore of a saved session.
    void start();

    SignInController *controller() const { return _controller; }
    LoginPage *loginPage() const { return _loginPage; }

    // "Create Account": asks, then opens the registration page.
    void _showRegistration();

Q_SIGNALS:
    void signedIn(const ostrel::SignInHandOver &handOver);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _showLoginPage();
    void _fitShell();

    Environment _environment;
    SignInController *_controller;
    QStackedWidget *_stack;
    BusyIndicator *_progress;
    QScrollArea *_shell = nullptr;
    QWidget *_column = nullptr;
    LoginPage *_loginPage = nullptr;
};

} // namespace ostrel
