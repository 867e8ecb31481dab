#include "gateway/password_hash.h"
#include "gateway/seed_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel::gateway;

namespace {

// One valid account; rows of the invalid-seed table change one thing each.
QJsonObject validAccount(const QString &hash) {
    return QJsonObject{
        {"account_id", "acct_test_0001"},
        {"callsign", "T1EST"},
        {"email", "t1est@example.org"},
        {"password_hash", hash},
        {"station_identities", QJsonArray{QJsonObject{{"callsign", "T1EST"}, {"role", "user"}},
                                          QJsonObject{{"callsign", "t1est-l"}, {"role", "link"}}}}};
}

QByteArray seedWith(const QJsonArray &accounts, const QJsonObject &extra = {}) {
    QJsonObject root = extra;
    root.insert("accounts", accounts);
    return QJsonDocument(root).toJson();
}

} // namespace

class TestSeedStore : public QObject {
    Q_OBJECT

    QString _hash;

private Q_SLOTS:
    void initTestCase() { _hash = PasswordHash::create(QStringLiteral("secret-pass"), 1000); }

    void passwordHash() {
        QVERIFY(PasswordHash::isWellFormed(_hash));
        QVERIFY(PasswordHash::verify(_hash, QStringLiteral("secret-pass")));
        QVERIFY(!PasswordHash::verify(_hash, QStringLiteral("secret-pasS")));
        QVERIFY(!PasswordHash::verify(_hash, QString()));
        // Salted: the same password never gives the same record.
        QVERIFY(PasswordHash::create(QStringLiteral("secret-pass"), 1000) != _hash);
        QVERIFY(!_hash.contains(QStringLiteral("secret-pass")));
    }

    void malformedHashRecords_data() {
        QTest::addColumn<QString>("record");
        QTest::newRow("clear text") << "secret-pass";
        QTest::newRow("other scheme") << "md5$1000$c2FsdA==$" + QString(44, 'A');
        QTest::newRow("few iterations")
            << "pbkdf2-sha256$10$c2FsdA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        QTest::newRow("short hash") << "pbkdf2-sha256$1000$c2FsdA==$AAAA";
        QTest::newRow("bad base64") << "pbkdf2-sha256$1000$***$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        QTest::newRow("empty salt") << "pbkdf2-sha256$1000$$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    }
    void malformedHashRecords() {
        QFETCH(QString, record);
        QVERIFY(!PasswordHash::isWellFormed(record));
        QVERIFY(!PasswordHash::verify(record, QStringLiteral("secret-pass")));
    }

    void demoSeed() {
        QString error;
        const auto seed =
            SeedStore::load(QStringLiteral(OSTREL_SOURCE_DIR "/gateway/demo-seed.json"), &error);
        QVERIFY2(seed, qPrintable(error));
        QVERIFY(seed->accounts().size() >= 2);
        const SeedAccount *w1ost = seed->accountByIdentifier(QStringLiteral("w1ost-r"));
        QVERIFY(w1ost);
        QCOMPARE(w1ost->accountId, QStringLiteral("acct_w1ost_demo"));
        QCOMPARE(seed->accountByIdentifier(QStringLiteral("W1OST@EXAMPLE.ORG")), w1ost);
        QCOMPARE(seed->accountById(QStringLiteral("acct_w1ost_demo")), w1ost);
        QVERIFY(!seed->accountByIdentifier(QStringLiteral("W1OST-X")));
        QVERIFY(!seed->accountByIdentifier(QString()));
        QStringList roles;
        for (const auto &identity : w1ost->identities)
            roles << identity.value("role").toString();
        QCOMPARE(roles, (QStringList{"user", "link", "repeater"}));
        QVERIFY(seed->accountByIdentifier(QStringLiteral("K2TALK")));
        QVERIFY(seed->avatar(QStringLiteral("w1ost")).startsWith(QStringLiteral("data:image/png;base64,")));
        QCOMPARE(seed->avatar(QStringLiteral("W1OST-L")), QString());

        QStringList channels;
        for (const auto &channel : seed->channels())
            channels << channel.value("channel_id").toString() + '/' +
                            channel.value("channel_number").toString();
        QVERIFY(channels.contains(QStringLiteral("chn_worldwide/100000")));
        QVERIFY(channels.contains(QStringLiteral("chn_audio_test/100001")));
    }

    void validSeedNormalizes() {
        QString error;
        const auto seed = SeedStore::fromJson(seedWith({validAccount(_hash)}), &error);
        QVERIFY2(seed, qPrintable(error));
        const SeedAccount *account = seed->accountByIdentifier(QStringLiteral("T1EST-L"));
        QVERIFY(account);
        QVERIFY(account->identity(QStringLiteral("T1EST-L")));
        const QJsonObject json = account->toJson();
        QCOMPARE(json.value("station_roles").toArray(), (QJsonArray{"user", "link"}));
        // Missing identity texts read as empty strings for clients.
        QCOMPARE(json.value("station_identities").toArray()[1].toObject().value("city_state"),
                 QJsonValue(""));
    }

    void invalidSeeds_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        const auto with = [this](const char *key, const QJsonValue &value) {
            QJsonObject account = validAccount(_hash);
            account.insert(QLatin1String(key), value);
            return seedWith({account});
        };
        QTest::newRow("not json") << QByteArray("{") << "not valid JSON";
        QTest::newRow("no accounts") << QByteArray("{}") << "\"accounts\"";
        QTest::newRow("short account id") << with("account_id", "acct_12") << "account_id";
        QTest::newRow("account id with dot") << with("account_id", "acct.test.0001") << "account_id";
        QTest::newRow("clear password") << with("password_hash", "secret-pass") << "password_hash";
        QTest::newRow("no e-mail") << with("email", "") << "email";
        QTest::newRow("no identities") << with("station_identities", QJsonArray()) << "station_identities";
        QTest::newRow("bad role") << with("station_identities",
                                          QJsonArray{QJsonObject{{"callsign", "T1EST"}, {"role", "admin"}}})
                                  << "role";
        QTest::newRow("callsign not an identity") << with("callsign", "T2EST") << "\"callsign\"";
        QJsonObject other = validAccount(_hash);
        other.insert("account_id", "acct_test_0002");
        other.insert("email", "other@example.org");
        QTest::newRow("station in two accounts") << seedWith({validAccount(_hash), other}) << "appears twice";
        other.insert("callsign", "T2EST");
        other.insert("station_identities", QJsonArray{QJsonObject{{"callsign", "T2EST"}, {"role", "user"}}});
        other.insert("account_id", "acct_test_0001");
        QTest::newRow("duplicate account id") << seedWith({validAccount(_hash), other}) << "duplicate";
        QTest::newRow("avatar not an image")
            << seedWith({validAccount(_hash)}, {{"avatars", QJsonObject{{"T1EST", "https://x/y.png"}}}})
            << "avatar";
        QTest::newRow("channel without id")
            << seedWith({validAccount(_hash)}, {{"channels", QJsonArray{QJsonObject{{"name", "x"}}}}})
            << "channel_id";
    }
    void invalidSeeds() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString message;
        QVERIFY(!SeedStore::fromJson(json, &message));
        QVERIFY2(message.contains(error), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestSeedStore)
#include "tst_seed_store.moc"
