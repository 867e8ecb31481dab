/*
 * Checks which server answers become an AuthenticatedAccount, how the optional expectations narrow
 * that, and how storage keys follow from the account id. The answer() helper builds a response in
 * which single fields can be given a wrong type. Each table row goes through tryFromResponse, and
 * refused rows also go through fromResponse, so the two entry points cannot drift apart.
 */
#include "app/live/authenticated_account.h"

#include <QTest>

using namespace ostrel;

namespace {
QJsonObject answer(const QJsonValue &id, const QJsonValue &token, const QJsonValue &ok = true) {
    QJsonObject a{{"ok", ok}, {"account", QJsonObject{{"account_id", id}}}};
    // Undefined leaves the key out altogether, which the restore case needs; a JSON null would be
    // inserted as a value.
    if (!token.isUndefined())
        a.insert("session_token", token);
    return a;
}
} // namespace

class TestAuthenticatedAccount : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verification_data() {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("accepted");
        const QString tok = QStringLiteral("tok_123");
        QTest::newRow("valid") << answer("acct_1234", tok) << true;
        QTest::newRow("id 7 chars") << answer("abcdefg", tok) << false;
        QTest::newRow("id with dot") << answer("abcd.efgh", tok) << false;
        // In Qt's regular expressions $ also matches before a final line feed, so a pattern that
        // ends in $ would let this id through.
        QTest::newRow("id with trailing line feed") << answer("acct_1234\n", tok) << false;
        QTest::newRow("id 128") << answer(QString(128, 'a'), tok) << true;
        QTest::newRow("id 129") << answer(QString(129, 'a'), tok) << false;
        QTest::newRow("id not string") << answer(12345678, tok) << false;
        QTest::newRow("token 256") << answer("acct_1234", QString(256, 't')) << true;
        QTest::newRow("token 257") << answer("acct_1234", QString(257, 't')) << false;
        QTest::newRow("token empty") << answer("acct_1234", "") << false;
        QTest::newRow("token trailing space") << answer("acct_1234", "tok ") << false;
        QTest::newRow("ok as string") << answer("acct_1234", tok, "true") << false;
        // Built by hand because answer() writes an ok field in every case.
        QTest::newRow("ok missing") << QJsonObject{{"account", QJsonObject{{"account_id", "acct_1234"}}},
                                                   {"session_token", tok}}
                                    << false;
        QTest::newRow("account not map")
            << QJsonObject{{"ok", true}, {"account", "acct_1234"}, {"session_token", tok}} << false;
    }
    void verification() {
        // This local variable hides the answer() helper for the rest of the function.
        QFETCH(QJsonObject, answer);
        QFETCH(bool, accepted);
        QCOMPARE(AuthenticatedAccount::tryFromResponse(answer).has_value(), accepted);
        if (!accepted) {
            try {
                AuthenticatedAccount::fromResponse(answer);
                // QFAIL records the failure and returns from the function; it does not throw, so
                // the catch below cannot swallow it.
                QFAIL("expected a format error");
            } catch (const AccountFormatError &e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("Authenticated account identity could not be verified"));
            }
        }
    }

    void expectations() {
        const auto a = answer("acct_1234", "tok_a");
        // Fields that are not set add no condition: here only the id is compared, and the session
        // token tok_a is not looked at.
        QVERIFY(AuthenticatedAccount::tryFromResponse(a, {.expectedId = QStringLiteral("acct_1234")}));
        QVERIFY(!AuthenticatedAccount::tryFromResponse(a, {.expectedId = QStringLiteral("acct_9999")}));
        QVERIFY(!AuthenticatedAccount::tryFromResponse(a, {.expectedSession = QStringLiteral("tok_b")}));
        // Restore: a different echoed token is refused, a missing one takes the sent token.
        QVERIFY(!AuthenticatedAccount::tryFromResponse(a, {.restoredSession = QStringLiteral("tok_b")}));
        const auto restored = AuthenticatedAccount::tryFromResponse(
            answer("acct_1234", QJsonValue::Undefined), {.restoredSession = QStringLiteral("tok_b")});
        QVERIFY(restored);
        QCOMPARE(restored->sessionToken(), QStringLiteral("tok_b"));
    }

    void storageKeys() {
        const auto a = AuthenticatedAccount::fromResponse(answer("acct_1234", "t"));
        const auto b = AuthenticatedAccount::fromResponse(answer("acct_5678", "t"));
        // The middle part is the Base64 form of the id: the 9 characters of acct_1234 give 12
        // without padding, while the 10 of acct_12345 below need "==" at the end.
        QCOMPARE(a.key("saved_channel"), QStringLiteral("ostrel.account.v1.YWNjdF8xMjM0.saved_channel"));
        QVERIFY(a.key("x") != b.key("x"));
        // The session token is not part of the key, so stored values are found again after a new
        // sign-in to the same account.
        QCOMPARE(a.key("x"), AuthenticatedAccount::fromResponse(answer("acct_1234", "other")).key("x"));
        // Padding is kept.
        const auto c = AuthenticatedAccount::fromResponse(answer("acct_12345", "t"));
        QCOMPARE(c.key("n"), QStringLiteral("ostrel.account.v1.YWNjdF8xMjM0NQ==.n"));
    }
};

QTEST_GUILESS_MAIN(TestAuthenticatedAccount)
#include "tst_authenticated_account.moc"
