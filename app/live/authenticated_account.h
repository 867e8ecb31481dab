#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace ostrel {

// The answer did not carry a well-formed account id and session token, or named
// another account or session than expected.
class AccountFormatError : public std::runtime_error {
public:
    AccountFormatError() : std::runtime_error("Authenticated account identity could not be verified") {}
    static QString text() { return QStringLiteral("Authenticated account identity could not be verified"); }
};

// The verified identity of a signed-in account. Built only by fromResponse.
class AuthenticatedAccount {
public:
    struct Expectations {
        std::optional<QString> expectedId;
        std::optional<QString> expectedSession;
        std::optional<QString> restoredSession;
    };

    // Throws AccountFormatError when the answer does not verify.
    static AuthenticatedAccount fromResponse(const QJsonObject &answer, const Expectations &expect = {});
    // Same rules, without exceptions.
    static std::optional<AuthenticatedAccount> tryFromResponse(const QJsonObject &answer,
                                                               const Expectations &expect = {});

    const QString &accountId() const { return _accountId; }
    const QString &sessionToken() const { return _sessionToken; }

    // "ostrel.account.v1." + url-safe Base64 (padded) of the id + "." + name.
    QString key(const QString &name) const;

    // Same account: same id.
    bool operator==(const AuthenticatedAccount &other) const { return _accountId == other._accountId; }

    static bool isValidAccountId(const QString &id);
    static bool isValidSessionToken(const QString &token);

private:
    AuthenticatedAccount(QString id, QString token)
        : _accountId(std::move(id)), _sessionToken(std::move(token)) {}
    QString _accountId;
    QString _sessionToken;
};

} // namespace ostrel
