/*
 * Checks which server replies a live session takes as its own, when it has credentials to sign in
 * with, and how it opens and closes its stores. A reply is first verified against the held account
 * and the stored token, and the verified account is then handed to accept. Stores come from
 * factories passed to openStores, and the test doubles below write their name to a shared list
 * when closed, which shows the order and that a failure does not cut the closing short.
 */
#include "app/live/live_session.h"

#include <QJsonObject>
#include <QTest>

#include <stdexcept>

using namespace ostrel;

namespace {
// The defaults match the account and token that the rows of verify() treat as already held.
AuthenticatedAccount account(const QString &id = QStringLiteral("acct_12345678"),
                             const QString &token = QStringLiteral("tok_abc")) {
    return AuthenticatedAccount::fromResponse(
        QJsonObject{{"ok", true}, {"account", QJsonObject{{"account_id", id}}}, {"session_token", token}});
}

QJsonObject authenticated(const QString &id, const QString &token) {
    QJsonObject reply{{"type", "authenticated"}, {"account", QJsonObject{{"account_id", id}}}};
    // An empty token leaves the key out of the reply, which is how a reply without a token is
    // built.
    if (!token.isEmpty())
        reply.insert("session_token", token);
    return reply;
}

QCoro::Task<> failing() {
    throw std::runtime_error("disk full");
    // This is not reached, but it makes the function a coroutine. The exception is then kept in
    // the task and comes out at co_await, not at the call itself.
    co_return;
}

class ClosingStorage : public NullAccountStorage {
public:
    explicit ClosingStorage(QStringList *closed, bool fail) : _closed(closed), _fail(fail) {}
    QCoro::Task<> close() override {
        // The name is noted before the outcome is chosen, so a failing close is recorded as well.
        _closed->append(QStringLiteral("storage"));
        return _fail ? failing() : NullAccountStorage::close();
    }

private:
    QStringList *_closed;
    bool _fail;
};

class ClosingVoiceHistory : public NullVoiceHistory {
public:
    explicit ClosingVoiceHistory(QStringList *closed) : _closed(closed) {}
    QCoro::Task<> close() override {
        _closed->append(QStringLiteral("voice"));
        co_return;
    }

private:
    QStringList *_closed;
};

class ClosingChatHistory : public NullChatHistory {
public:
    explicit ClosingChatHistory(QStringList *closed) : _closed(closed) {}
    QCoro::Task<> close() override {
        _closed->append(QStringLiteral("chat"));
        co_return;
    }

private:
    QStringList *_closed;
};
} // namespace

class TestLiveSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verify_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QString>("replyId");
        QTest::addColumn<QString>("replyToken");
        QTest::addColumn<QString>("verifiedToken"); // empty: refused
        QTest::newRow("the held account") << true << "tok_abc"
                                          << "acct_12345678"
                                          << "tok_abc"
                                          << "tok_abc";
        // Once an account is held, a reply must agree with it in both id and token; this row
        // changes the id and the next one the token.
        QTest::newRow("another account") << true << "tok_abc"
                                         << "acct_99999999"
                                         << "tok_abc"
                                         << "";
        QTest::newRow("another session") << true << "tok_abc"
                                         << "acct_12345678"
                                         << "tok_new"
                                         << "";
        // A reply without a token is completed from the stored one, so the verified account still
        // carries a session token.
        QTest::newRow("no token: the stored one") << false << "tok_abc"
                                                  << "acct_12345678"
                                                  << ""
                                                  << "tok_abc";
        // The stored token binds the session even before an account is held, so a reply with a
        // different one is refused.
        QTest::newRow("no account yet, stored token differs") << false << "tok_abc"
                                                              << "acct_12345678"
                                                              << "tok_new"
                                                              << "";
        // With no account and no stored token there is nothing to compare, so the token in the
        // reply is adopted.
        QTest::newRow("password sign-in") << false << ""
                                          << "acct_12345678"
                                          << "tok_new"
                                          << "tok_new";
        // This row differs from the one above only in its id, so the refusal comes from the form
        // of the id.
        QTest::newRow("malformed id") << false << ""
                                      << "x"
                                      << "tok_new"
                                      << "";
    }
    void verify() {
        QFETCH(bool, held);
        QFETCH(QString, storedToken);
        QFETCH(QString, replyId);
        QFETCH(QString, replyToken);
        QFETCH(QString, verifiedToken);
        LiveSession session(held ? std::optional(account()) : std::nullopt);
        session.storeCredentials(QStringLiteral("N0CALL"), QString(), storedToken,
                                 QStringLiteral("N0CALL-L"));
        const auto verified = session.verify(authenticated(replyId, replyToken));
        QCOMPARE(verified.has_value(), !verifiedToken.isEmpty());
        if (!verified)
            return;
        QCOMPARE(verified->sessionToken(), verifiedToken);
        // accept() returns true when the session takes on an account it did not have, and false
        // when the same account is confirmed again.
        QCOMPARE(session.accept(*verified), !held);
        QCOMPARE(session.sessionToken(), verifiedToken);
        QCOMPARE(session.account()->accountId(), replyId);
    }

    void credentialsAndSessions() {
        LiveSession session(account());
        // Holding an account is not enough; a password or a stored token must be there too.
        QVERIFY(!session.hasCredentials());
        QVERIFY(session.acceptsSession(QStringLiteral("tok_abc")));
        QVERIFY(!session.acceptsSession(QStringLiteral("tok_other")));
        session.storeCredentials(QStringLiteral("N0CALL"), QStringLiteral("pw"), QString(),
                                 QStringLiteral("N0CALL"));
        QVERIFY(session.hasCredentials());
        // Storing replaces the earlier set: the password is now empty and the token alone counts
        // as credentials. Clearing the token below therefore leaves none.
        session.storeCredentials(QStringLiteral("N0CALL"), QString(), QStringLiteral("tok_abc"),
                                 QStringLiteral("N0CALL"));
        QVERIFY(session.hasCredentials());
        session.clearSessionToken();
        QVERIFY(!session.hasCredentials());
        // Without an account there is no session to compare with, so an unrelated token is
        // accepted.
        QVERIFY(LiveSession(std::nullopt).acceptsSession(QStringLiteral("anything")));
    }

    void closingClosesEveryStore_data() {
        QTest::addColumn<bool>("storageFails");
        QTest::newRow("all close") << false;
        QTest::newRow("the storage fails") << true;
    }
    void closingClosesEveryStore() {
        QFETCH(bool, storageFails);
        QStringList closed;
        LiveGatewayServices services;
        // The factories and their stores refer to the local list, so it is declared before the
        // session and outlives it.
        services.accountStorage = [&](const AuthenticatedAccount &) {
            return std::make_unique<ClosingStorage>(&closed, storageFails);
        };
        services.voiceHistory = [&](const QString &, std::function<void(bool)>) {
            return std::make_unique<ClosingVoiceHistory>(&closed);
        };
        services.chatHistory = [&](const QString &) { return std::make_unique<ClosingChatHistory>(&closed); };
        LiveSession session(account());
        session.openStores(account(), services, {});
        QVERIFY(session.storage() && session.voiceHistory() && session.chatHistory());

        bool done = false;
        QString failure;
        // The outcome is kept in locals and checked outside, because the test macros use a plain
        // return, which a coroutine does not allow. The lambda has a name because its captures
        // live in the lambda object, which must last as long as the coroutine runs.
        const auto run = [&]() -> QCoro::Task<> {
            try {
                co_await session.closeStores();
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
            done = true;
        };
        run();
        QTRY_VERIFY(done);
        // The storage is closed first, so finding all three names in the failing row shows that
        // its error is held back until the others are closed, and only then passed on.
        QCOMPARE(closed, QStringList({"storage", "voice", "chat"}));
        QCOMPARE(failure, storageFails ? QStringLiteral("disk full") : QString());
    }

    void withoutFactoriesTheStorageIsANullOne() {
        LiveSession session(std::nullopt);
        QVERIFY(!session.storage());
        // A missing factory is treated in two ways: the storage falls back to an object that can
        // be called, while the two histories stay null and must be tested before use.
        session.openStores(account(), LiveGatewayServices(), {});
        QVERIFY(session.storage());
        QVERIFY(!session.voiceHistory());
        QVERIFY(!session.chatHistory());
    }
};

QTEST_GUILESS_MAIN(TestLiveSession)
#include "tst_live_session.moc"
