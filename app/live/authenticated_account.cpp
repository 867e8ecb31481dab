/*
 * Decides whether a server answer proves an account, and derives that account's storage keys.
 * tryFromResponse picks out the id and token, checks their form, then compares them with what the
 * caller expects; the first mismatch yields no account. fromResponse runs the same checks but
 * throws instead.
 */
#include "app/live/authenticated_account.h"

#include <QRegularExpression>

namespace ostrel {

bool AuthenticatedAccount::isValidAccountId(const QString &id) {
    // Anchored: "$" alone would also match before a final line feed.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{8,128}")));
    return pattern.match(id).hasMatch();
}

// The size counts UTF-16 units. Spaces inside a token pass, but whitespace at either end fails.
bool AuthenticatedAccount::isValidSessionToken(const QString &token) {
    return !token.isEmpty() && token.size() <= 256 && token == token.trimmed();
}

std::optional<AuthenticatedAccount> AuthenticatedAccount::tryFromResponse(const QJsonObject &answer,
                                                                          const Expectations &expect) {
    const QJsonValue accountValue = answer.value(QLatin1String("account"));
    // A missing or non-object account becomes a JSON null, which the string check below rejects.
    const QJsonValue idValue =
        accountValue.isObject() ? accountValue.toObject().value(QLatin1String("account_id")) : QJsonValue();
    const QJsonValue tokenValue = expect.restoredSession ? QJsonValue(*expect.restoredSession)
                                                         : answer.value(QLatin1String("session_token"));

    const QJsonValue ok = answer.value(QLatin1String("ok"));
    // Only the JSON boolean true passes; 1 or the text "true" does not.
    if (!ok.isBool() || !ok.toBool())
        return std::nullopt;
    if (!idValue.isString() || !isValidAccountId(idValue.toString()))
        return std::nullopt;
    if (!tokenValue.isString() || !isValidSessionToken(tokenValue.toString()))
        return std::nullopt;
    const QString id = idValue.toString();
    const QString token = tokenValue.toString();
    if (expect.expectedId && *expect.expectedId != id)
        return std::nullopt;
    if (expect.expectedSession && *expect.expectedSession != token)
        return std::nullopt;
    // A restore answer may leave the token out, but one that it does carry must be a string equal
    // to the restored token.
    if (expect.restoredSession && answer.contains(QLatin1String("session_token"))) {
        const QJsonValue sent = answer.value(QLatin1String("session_token"));
        if (!sent.isString() || sent.toString() != *expect.restoredSession)
            return std::nullopt;
    }
    return AuthenticatedAccount(id, token);
}

AuthenticatedAccount AuthenticatedAccount::fromResponse(const QJsonObject &answer,
                                                        const Expectations &expect) {
    auto account = tryFromResponse(answer, expect);
    if (!account)
        throw AccountFormatError();
    return *account;
}

// The id abcdefgh with the name x gives ostrel.account.v1.YWJjZGVmZ2g=.x. The encoding contains no
// dot, so the next dot ends the id part.
QString AuthenticatedAccount::key(const QString &name) const {
    const QByteArray b64 = _accountId.toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    return QStringLiteral("ostrel.account.v1.") + QString::fromLatin1(b64) + QLatin1Char('.') + name;
}

} // namespace ostrel
