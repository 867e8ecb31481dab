#pragma once

#include "app/core/clock.h"
#include "app/live/account_storage.h"
#include "app/live/auth_api.h"
#include "app/live/authenticated_account.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <optional>

namespace ostrel {

// What the login page submits.
struct LoginForm {
    QString identifier;
    QString password;
    QString role = QStringLiteral("user");
    bool remember = false;
    bool keepSigned = false;

    // Field validators: the error text, or "" when the value is acceptable.
    static QString identifierError(const QString &identifier);
    static QString passwordError(const QString &password);
    bool isValid() const {
        return identifierError(identifier).isEmpty() && passwordError(password).isEmpty();
    }
};

// The API answer plus what the client adds before the hand-over.
struct SignInResult {
    QJsonObject answer;
    std::optional<AuthenticatedAccount> accountIdentity;
    std::optional<QString> identifier;
    std::optional<QString> password;
    std::optional<QString> stationCallsign;
    std::optional<QString> stationRole;
    std::optional<QString> sessionToken;
};

// Everything the home screen needs to create the gateway and connect.
struct SignInHandOver {
    AuthenticatedAccount account;
    QString stationCallsign;
    QList<QJsonObject> identities;
    QString identifier;
    QString password;
    QString sessionToken;
};

// The sign-in flow's logic: silent restore of a saved session, the login
// submission, the identity choice and the hand-over. The screens render its
// state and forward the user's actions.
class SignInController : public QObject {
    Q_OBJECT
public:
    static constexpr int savedSessionReadTimeoutMs = 5'000;

    static QString unreadableSavedSignInMessage() {
        return QStringLiteral("Could not open the saved sign-in. Please sign in again.");
    }
    static QString sessionExpiredMessage() {
        return QStringLiteral("Your saved session expired. Please sign in again.");
    }
    static QString reconnectLaterMessage() {
        return QStringLiteral("Could not reconnect yet. Check your internet connection, then try again.");
    }

    SignInController(AuthApi &api, LoginStorage &storage, Clock &clock, QString message = {},
                     QObject *parent = nullptr);

    bool restoring() const { return _restoring; }
    QString message() const { return _message; }
    bool submitting() const { return _submitting; }
    // The last submission's error, "" when none.
    QString error() const { return _error; }
    bool handedOver() const { return _handedOver; }

    // Restores the saved session, if any; the flow starts with this.
    QCoro::Task<> _restoreSession();
    // The login page's submission. Does nothing for an invalid form or while a
    // submission runs. Errors other than AuthException are passed on.
    QCoro::Task<> _submit(LoginForm form);
    // Hands a verified result over (signedIn), or shows why it cannot.
    void _signedIn(const SignInResult &result);

    // "Personal Station", "Link Station", "Repeater Station"; other roles as given.
    static QString roleLabel(const QString &role);
    // Restore: the last identity used, else the first of the saved role, else the first.
    static std::optional<QJsonObject> chooseRestoredIdentity(const QJsonObject &answer,
                                                             const std::optional<QString> &lastIdentity,
                                                             const QString &savedRole);
    // Login: the first identity of the chosen role.
    static std::optional<QJsonObject> chooseIdentityForRole(const QJsonObject &answer, const QString &role);
    static QString missingRoleMessage(const QString &role);
    static SignInHandOver handOverFor(const SignInResult &result);
    // The notice when the registration page could not be opened.
    static QString registrationFailureNotice(const QUrl &registrationPage);

Q_SIGNALS:
    void restoringChanged(bool restoring);
    void messageChanged(const QString &message);
    void submittingChanged(bool submitting);
    void errorChanged(const QString &error);
    void signedIn(const ostrel::SignInHandOver &handOver);

private:
    void _finishRestoring(std::optional<QString> message);
    void _setSubmitting(bool submitting);
    void _setError(const QString &error);

    AuthApi &_api;
    LoginStorage &_storage;
    Clock &_clock;
    bool _restoring = true;
    QString _message;
    bool _submitting = false;
    QString _error;
    bool _handedOver = false;
};

} // namespace ostrel
