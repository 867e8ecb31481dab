/*
 * Signs the user in, either silently from a saved session or with the submitted form, and turns
 * the result into one hand-over. Both coroutines post to the API, pick a station identity from the
 * answer, fill a SignInResult and pass it to _signedIn, which emits signedIn at most once, guarded
 * by _handedOver. The controller may be destroyed while a coroutine is suspended, so a QPointer is
 * checked after the awaits before members are touched again. Outcomes are noted inside the try
 * blocks and acted on after them, because C++ forbids co_await in a handler and the state signals
 * should come last.
 */
#include "app/live/sign_in_controller.h"

#include "app/core/json_read.h"
#include "app/core/latch.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QPointer>

#include <memory>

namespace ostrel {
namespace {

// The task's result, or nothing when it has not finished within `ms`. The task
// itself goes on in the background; an error it raised in time is passed on.
template <typename T> QCoro::Task<std::optional<T>> withTimeout(Clock &clock, QCoro::Task<T> task, int ms) {
    // Shared between the waiter and the detached reader. After a timeout the reader still writes
    // here, long after the waiting coroutine's frame is gone, so this must not be a local of that
    // frame.
    struct Race {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto race = std::make_shared<Race>();
    Latch settled;
    // Captures nothing on purpose: the task, race and latch are parameters, which the coroutine
    // copies into its own frame, while captures would die with this lambda object.
    auto settle = [](QCoro::Task<T> task, std::shared_ptr<Race> race, Latch settled) -> QCoro::Task<> {
        try {
            T value = co_await task;
            race->value.emplace(std::move(value));
        } catch (...) {
            race->error = std::current_exception();
        }
        // Reached after a result and after an error alike, so a failed read wakes the waiter at
        // once instead of after the full timeout.
        settled.release();
    };
    runDetached(settle(std::move(task), race, settled), "Reading the saved session");
    co_await settled.wait(clock, ms);
    // On a timeout both fields are still empty and the caller gets nullopt. An error raised later
    // stays in the race and is not reported to the caller.
    if (race->error)
        std::rethrow_exception(race->error);
    co_return race->value;
}

// Built outside the coroutines: GCC 12 miscompiles braced lists in coroutine frames.
LiveMessage restoreBody(const QString &sessionToken) {
    return LiveMessage{{QStringLiteral("session_token"), sessionToken}};
}

// In the API's documented key order, which a QJsonObject would sort away.
LiveMessage loginBody(const QString &identifier, const QString &password) {
    return LiveMessage{{QStringLiteral("identifier"), identifier},
                       {QStringLiteral("password"), password},
                       {QStringLiteral("client_name"), QStringLiteral("android")}};
}

// Passes the saved account id and token along with the answer, so that the account is built
// against the session that was restored and not from the answer alone.
AuthenticatedAccount verifyRestored(const QJsonObject &answer, const SavedAccountSession &saved) {
    return AuthenticatedAccount::fromResponse(
        answer, {.expectedId = saved.accountId, .restoredSession = saved.sessionToken});
}

QList<QJsonObject> stationIdentities(const QJsonObject &answer) {
    return json::maps(json::map(answer, QLatin1String("account")).value(QLatin1String("station_identities")));
}

} // namespace

// Whitespace alone counts as empty here, matching the trim in _submit. The password check below
// does not trim, since spaces may be part of a password.
QString LoginForm::identifierError(const QString &identifier) {
    return identifier.trimmed().isEmpty() ? QStringLiteral("Enter your callsign or account email.")
                                          : QString();
}

QString LoginForm::passwordError(const QString &password) {
    return password.isEmpty() ? QStringLiteral("Enter your password.") : QString();
}

SignInController::SignInController(AuthApi &api, LoginStorage &storage, Clock &clock, QString message,
                                   QObject *parent)
    : QObject(parent), _api(api), _storage(storage), _clock(clock), _message(std::move(message)) {}

QString SignInController::roleLabel(const QString &role) {
    if (role == QLatin1String("user"))
        return QStringLiteral("Personal Station");
    if (role == QLatin1String("link"))
        return QStringLiteral("Link Station");
    if (role == QLatin1String("repeater"))
        return QStringLiteral("Repeater Station");
    return role;
}

// With identities AB1 (user) and AB2 (link), a last identity of "ab2" picks AB2 whatever the saved
// role is. Without a last identity, the saved role "link" also picks AB2, and an unmatched role
// falls back to AB1. Only an empty list gives nullopt.
std::optional<QJsonObject> SignInController::chooseRestoredIdentity(
    const QJsonObject &answer, const std::optional<QString> &lastIdentity, const QString &savedRole) {
    const QList<QJsonObject> identities = stationIdentities(answer);
    if (identities.isEmpty())
        return std::nullopt;
    if (lastIdentity && !lastIdentity->isEmpty()) {
        for (const QJsonObject &identity : identities) {
            if (json::text(identity, QLatin1String("callsign")).compare(*lastIdentity, Qt::CaseInsensitive) ==
                0)
                return identity;
        }
    }
    for (const QJsonObject &identity : identities) {
        // Only the identity's side is lowered, so savedRole has to be lower case already to match.
        if (json::text(identity, QLatin1String("role")).toLower() == savedRole)
            return identity;
    }
    return identities.constFirst();
}

// There is no fallback as in the restore: the user chose this role explicitly, so a missing one is
// reported by _submit and not replaced by another identity.
std::optional<QJsonObject> SignInController::chooseIdentityForRole(const QJsonObject &answer,
                                                                   const QString &role) {
    for (const QJsonObject &identity : stationIdentities(answer)) {
        if (json::text(identity, QLatin1String("role")).trimmed().toLower() == role)
            return identity;
    }
    return std::nullopt;
}

// Requires accountIdentity to be set, which _signedIn checks beforehand. A restored session has no
// password, so that field is then empty; a missing identifier is replaced by the station callsign.
SignInHandOver SignInController::handOverFor(const SignInResult &result) {
    const QJsonObject account = json::map(result.answer, QLatin1String("account"));
    const QString stationCallsign =
        result.stationCallsign.value_or(json::text(account, QLatin1String("callsign")));
    return SignInHandOver{*result.accountIdentity,
                          stationCallsign,
                          stationIdentities(result.answer),
                          result.identifier.value_or(stationCallsign),
                          result.password.value_or(QString()),
                          result.sessionToken.value_or(QString())};
}

QString SignInController::missingRoleMessage(const QString &role) {
    return QStringLiteral("This account does not have an authorized ") + roleLabel(role) + QLatin1Char('.');
}

QString SignInController::registrationFailureNotice(const QUrl &registrationPage) {
    QString address = registrationPage.toString(QUrl::RemoveScheme);
    while (address.startsWith(QLatin1Char('/')))
        address.remove(0, 1);
    return QStringLiteral("Could not open the website. Visit ") + address + QLatin1Char('.');
}

// Ends the restoring state; nullopt leaves the current message as it is. The message changes
// first, so a listener to restoringChanged already reads the final text. Repeated calls are
// harmless because each signal fires only on a real change.
void SignInController::_finishRestoring(std::optional<QString> message) {
    if (message && *message != _message) {
        _message = *message;
        Q_EMIT messageChanged(_message);
    }
    if (_restoring) {
        _restoring = false;
        Q_EMIT restoringChanged(false);
    }
}

void SignInController::_setSubmitting(bool submitting) {
    if (_submitting == submitting)
        return;
    _submitting = submitting;
    Q_EMIT submittingChanged(submitting);
}

void SignInController::_setError(const QString &error) {
    if (_error == error)
        return;
    _error = error;
    Q_EMIT errorChanged(error);
}

QCoro::Task<> SignInController::_restoreSession() {
    QPointer<SignInController> self(this);
    LoginStorage &storage = _storage;

    SavedAccountSession saved;
    bool readable = true;
    try {
        QCoro::Task<SavedAccountSession> reading = storage.readSession();
        const std::optional<SavedAccountSession> read =
            co_await withTimeout(_clock, std::move(reading), savedSessionReadTimeoutMs);
        // A timeout gives no value and is treated like a failed read: the user is asked to sign in
        // again.
        if (read)
            saved = *read;
        else
            readable = false;
    } catch (const std::exception &e) {
        qCWarning(lcGateway) << "Saved sign-in unreadable:" << e.what();
        readable = false;
    }
    if (!self)
        co_return;
    if (!readable) {
        _finishRestoring(unreadableSavedSignInMessage());
        co_return;
    }
    // No saved token is the normal case for a signed-out user, so the restoring state ends without
    // a message.
    if (saved.sessionToken.isEmpty()) {
        _finishRestoring(std::nullopt);
        co_return;
    }

    bool expired = false;
    const QString restorePath = QString::fromLatin1("auth/restore");
    const LiveMessage body = restoreBody(saved.sessionToken);
    try {
        const AuthAnswer answer = co_await _api.post(restorePath, body);
        if (!self)
            co_return;
        // Runs before saveAccount, so an exception from the check leaves the stored account
        // untouched.
        const AuthenticatedAccount account = verifyRestored(answer.json, saved);
        co_await storage.saveAccount(account);
        if (!self)
            co_return;
        const LoginPreferences preferences = storage.loginPreferences();
        const auto identity =
            chooseRestoredIdentity(answer.json, preferences.lastIdentity, preferences.stationRole);
        // Caught below as an ordinary failure: the user sees the reconnect message and the saved
        // token is kept.
        if (!identity)
            throw std::runtime_error("The account has no station identity");
        SignInResult result;
        result.answer = answer.json;
        result.accountIdentity = account;
        result.identifier =
            json::text(json::map(answer.json, QLatin1String("account")), QLatin1String("callsign"));
        result.stationCallsign = json::text(*identity, QLatin1String("callsign"));
        result.sessionToken = saved.sessionToken;
        _signedIn(result);
        co_return;
    } catch (const AuthException &e) {
        // Only noted here, since clearing the token needs a co_await. Other AuthExceptions leave
        // this false and so do not cost the user the saved session.
        expired = e.sessionExpired();
    } catch (const std::exception &e) {
        qCWarning(lcGateway) << "Session restore failed:" << e.what();
    }
    if (!self)
        co_return;
    // Being offline or getting an unusable answer says nothing about the token, so it stays stored
    // for the next attempt.
    if (!expired) {
        _finishRestoring(reconnectLaterMessage());
        co_return;
    }
    // A failure to clear the token is only logged; the user still has to learn that the session
    // expired.
    try {
        co_await storage.clearSessionToken(saved.accountId);
    } catch (const std::exception &e) {
        qCWarning(lcGateway) << "Could not forget the expired session:" << e.what();
    }
    if (self)
        _finishRestoring(sessionExpiredMessage());
}

QCoro::Task<> SignInController::_submit(LoginForm form) {
    // _submitting is set below before the first co_await, so a second submission made while one is
    // running returns here.
    if (!form.isValid() || _submitting)
        co_return;
    QPointer<SignInController> self(this);
    LoginStorage &storage = _storage;
    _setSubmitting(true);
    _setError(QString());

    std::optional<QString> failure;
    std::exception_ptr passOn;
    try {
        const QString identifier = form.identifier.trimmed();
        const QString loginPath = QString::fromLatin1("auth/login");
        const LiveMessage body = loginBody(identifier, form.password);
        const AuthAnswer answer = co_await _api.post(loginPath, body);
        if (!self)
            co_return;
        const auto identity = chooseIdentityForRole(answer.json, form.role);
        // Thrown as an AuthException so that the handler below shows its text as the form's error.
        if (!identity)
            throw AuthException(missingRoleMessage(form.role));
        SignInResult result;
        result.answer = answer.json;
        result.accountIdentity = answer.accountIdentity;
        result.identifier = identifier;
        result.password = form.password;
        // Normalised before it is stored and handed over: " ab1c " becomes "AB1C".
        result.stationCallsign = json::text(*identity, QLatin1String("callsign")).trimmed().toUpper();
        result.stationRole = form.role;
        // Comes after the role check, so a role the account lacks is not remembered. A failed
        // write does not stop the sign-in.
        if (!storage.storeLoginPreferences(form.remember, form.keepSigned, form.role, *result.stationCallsign,
                                           identifier))
            qCWarning(lcGateway) << "Could not store the sign-in preferences";
        result.sessionToken = answer.accountIdentity->sessionToken();
        // The sign-in itself succeeded: a secure store that cannot be reached
        // (no keyring, or the user declined to create one) must not undo it.
        try {
            if (form.keepSigned)
                co_await storage.saveAccount(*answer.accountIdentity);
            else
                co_await storage.clearSessionToken();
        } catch (const SecureStoreError &e) {
            qCWarning(lcGateway) << "Saved sign-in not updated:" << e.what();
        }
        if (!self)
            co_return;
        // A hand-over may have happened while this coroutine was suspended, for example by the
        // restore; the later result is then dropped.
        if (!_handedOver)
            _signedIn(result);
    } catch (const AuthException &e) {
        failure = e.message();
    } catch (...) {
        // Held back until the submitting state is reset; rethrowing here would leave _submitting
        // true and block further submissions.
        passOn = std::current_exception();
    }
    if (!self)
        co_return;
    // Set before submittingChanged(false), so a page that reacts to the end of the submission
    // already finds the error.
    if (failure)
        _setError(*failure);
    _setSubmitting(false);
    if (passOn)
        std::rethrow_exception(passOn);
}

// Both flows end here. The flag is set before the signals, so a listener that re-enters, or a
// second flow finishing later, cannot cause another hand-over.
void SignInController::_signedIn(const SignInResult &result) {
    if (_handedOver)
        return;
    // Leaves _handedOver false, so the user can still sign in through the form after this message.
    if (!result.accountIdentity) {
        _finishRestoring(AuthApi::unverifiedMessage());
        return;
    }
    _handedOver = true;
    const SignInHandOver handOver = handOverFor(result);
    // Comes before signedIn, so receivers find restoring() already false.
    _finishRestoring(std::nullopt);
    Q_EMIT signedIn(handOver);
}

} // namespace ostrel
