/*
 * Builds a fixed signed-in account and the matching hand-over for tests that begin after login.
 * The second function calls the first, so both describe the same account, and each call returns a
 * fresh value.
 */
#pragma once

#include "app/live/authenticated_account.h"
#include "app/live/sign_in_controller.h"

#include <QJsonObject>

namespace ostrel::test {

// The account the screen tests start from: W1OST signed in with one identity.
inline AuthenticatedAccount w1ostAccount() {
    // Goes through the response parser, so the object must keep the shape that parser reads.
    return AuthenticatedAccount::fromResponse(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("account"),
                     QJsonObject{{QStringLiteral("account_id"), QStringLiteral("acct_w1ost_1")}}},
                    {QStringLiteral("session_token"), QStringLiteral("tok_1")}});
}

inline SignInHandOver w1ostHandOver() {
    // Values are matched by position. The session token repeats the one in the account's response;
    // change both together.
    return SignInHandOver{w1ostAccount(),
                          QStringLiteral("W1OST"),
                          {QJsonObject{{QStringLiteral("callsign"), QStringLiteral("W1OST")},
                                       {QStringLiteral("role"), QStringLiteral("user")}}},
                          QStringLiteral("W1OST"),
                          QStringLiteral("pw"),
                          QStringLiteral("tok_1")};
}

} // namespace ostrel::test
