/*
 * Covers password records and the seed of accounts and channels read from JSON: what is accepted,
 * how accounts are found, how live changes affect lookups and which message a refused seed gives.
 * One cheap record is made before the tests and shared through _hash; helpers wrap it into a valid
 * account and then into a JSON document. The tables of bad input start from valid data and change
 * it, so a refusal points at the changed part. Two tests load the demo seed from the source
 * directory, and one of them compares it with the cheaper test seed.
 */
#include "gateway/password_hash.h"
#include "gateway/seed_store.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_seed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel::gateway;

namespace {

// One valid account; rows of the invalid-seed table change one thing each.
QJsonObject validAccount(const QString &hash) {
    // The link station is written in lower case on purpose: validSeedNormalizes looks it up as
    // T1EST-L.
    return QJsonObject{
        {"account_id", "acct_test_0001"},
        {"callsign", "T1EST"},
        {"email", "t1est@example.org"},
        {"password_hash", hash},
        {"station_identities", QJsonArray{QJsonObject{{"callsign", "T1EST"}, {"role", "user"}},
                                          QJsonObject{{"callsign", "t1est-l"}, {"role", "link"}}}}};
}

// The extra object carries other top-level keys, such as "avatars" or "channels". The accounts are
// inserted last, so they would replace an "accounts" key given there.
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
    // Qt Test runs this before the other slots, including the _data ones, so the tables can
    // already build seeds from _hash. A count of 1000 keeps hashing quick and is still accepted,
    // while 999 is refused below.
    void initTestCase() { _hash = PasswordHash::create(QStringLiteral("secret-pass"), 1000); }

    void passwordHash() {
        QVERIFY(PasswordHash::isWellFormed(_hash));
        QVERIFY(PasswordHash::verify(_hash, QStringLiteral("secret-pass")));
        // Only the case of the last letter differs, so passwords are compared case-sensitively.
        QVERIFY(!PasswordHash::verify(_hash, QStringLiteral("secret-pasS")));
        QVERIFY(!PasswordHash::verify(_hash, QString()));
        // Salted: the same password never gives the same record.
        QVERIFY(PasswordHash::create(QStringLiteral("secret-pass"), 1000) != _hash);
        QVERIFY(!_hash.contains(QStringLiteral("secret-pass")));
    }

    void malformedHashRecords_data() {
        // A record has four parts joined by dollar signs: scheme, iteration count, salt and hash,
        // the last two in base64.
        QTest::addColumn<QString>("record");
        QTest::newRow("clear text") << "secret-pass";
        QTest::newRow("other scheme") << "md5$1000$c2FsdA==$" + QString(44, 'A');
        QTest::newRow("few iterations")
            << "pbkdf2-sha256$999$c2FsdA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        // A record must not make one sign-in burn the CPU for minutes.
        QTest::newRow("too many iterations")
            << "pbkdf2-sha256$10000001$c2FsdA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        // Read as a floating-point number this would be 100000, which lies inside the accepted
        // range. It is refused because the count must be written in plain digits.
        QTest::newRow("iterations not a number")
            << "pbkdf2-sha256$1e5$c2FsdA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        QTest::newRow("short hash") << "pbkdf2-sha256$1000$c2FsdA==$AAAA";
        QTest::newRow("bad base64") << "pbkdf2-sha256$1000$***$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        QTest::newRow("empty salt") << "pbkdf2-sha256$1000$$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    }
    void malformedHashRecords() {
        QFETCH(QString, record);
        QVERIFY(!PasswordHash::isWellFormed(record));
        // Zero can't be mistaken for a real count, since even 999 is too low for a well-formed
        // record.
        QCOMPARE(PasswordHash::iterations(record), 0);
        // The "clear text" row holds the very password tried here, so a fallback to plain text
        // comparison would let it in and fail the test.
        QVERIFY(!PasswordHash::verify(record, QStringLiteral("secret-pass")));
    }

    void iterationsComeFromTheRecord() {
        QCOMPARE(PasswordHash::iterations(_hash), 1000);
        const QString dearer = PasswordHash::create(QStringLiteral("secret-pass"), 1500);
        QCOMPARE(PasswordHash::iterations(dearer), 1500);
        QVERIFY(PasswordHash::verify(dearer, QStringLiteral("secret-pass")));
        // The count is part of what is checked: the same salt and hash under another count fail.
        QString recounted = dearer;
        // Only the number between the dollar signs changes. The record stays well formed, but
        // deriving with 1000 rounds gives another hash than the stored one made with 1500.
        recounted.replace(QStringLiteral("$1500$"), QStringLiteral("$1000$"));
        QVERIFY(PasswordHash::isWellFormed(recounted));
        QVERIFY(!PasswordHash::verify(recounted, QStringLiteral("secret-pass")));
        // Records made without a count (channel passwords set live, --hash-password) take the full one.
        QCOMPARE(PasswordHash::iterations(PasswordHash::create(QStringLiteral("x"))),
                 PasswordHash::defaultIterations);
    }

    // passwordIterations() gives the highest count among the accounts, so a sign-in with an
    // unknown identifier can be made to cost as much as one for a real account. Records of 1000
    // and 4000 give 4000; the first account alone gives 1000.
    void unknownIdentifiersCostAsMuchAsTheDearestAccount() {
        QString error;
        QJsonObject dear = validAccount(PasswordHash::create(QStringLiteral("secret-pass"), 4000));
        // Id, e-mail and stations must all differ from the first account's, because a seed with a
        // repeated id or station is refused before its counts can be read.
        dear.insert("account_id", "acct_test_0002");
        dear.insert("email", "t2est@example.org");
        dear.insert("callsign", "T2EST");
        dear.insert("station_identities", QJsonArray{QJsonObject{{"callsign", "T2EST"}, {"role", "user"}}});
        auto seed = SeedStore::fromJson(seedWith({validAccount(_hash), dear}), &error);
        QVERIFY2(seed, qPrintable(error));
        QCOMPARE(seed->passwordIterations(), 4000);
        seed = SeedStore::fromJson(seedWith({validAccount(_hash)}), &error);
        QVERIFY2(seed, qPrintable(error));
        QCOMPARE(seed->passwordIterations(), 1000);
    }

    // The seed tests run with: the demo seed with cheap records that accept
    // exactly the demo passwords.
    void testSeedMatchesTheDemoSeed() {
        QString error;
        const auto demo =
            SeedStore::load(ostrel::test::sourceDir() + QStringLiteral("/gateway/demo-seed.json"), &error);
        QVERIFY2(demo, qPrintable(error));
        const auto test = SeedStore::load(ostrel::test::testSeedPath(), &error);
        QVERIFY2(test, qPrintable(error));
        QCOMPARE(demo->passwordIterations(), PasswordHash::defaultIterations);
        QCOMPARE(test->passwordIterations(), 1000);
        QCOMPARE(test->accounts().size(), demo->accounts().size());
        for (const SeedAccount &account : demo->accounts()) {
            // Accounts are matched by id, not by position, so the two seeds may list them in a
            // different order.
            const SeedAccount *cheap = test->accountById(account.accountId);
            QVERIFY(cheap);
            QCOMPARE(PasswordHash::iterations(cheap->passwordHash), 1000);
            const QString password = ostrel::test::demoPassword(account.callsign);
            QVERIFY2(PasswordHash::verify(account.passwordHash, password), qPrintable(account.accountId));
            QVERIFY2(PasswordHash::verify(cheap->passwordHash, password), qPrintable(account.accountId));
            // One extra character must be enough to fail, which shows that the cheap record takes
            // exactly the demo password and not just its beginning.
            QVERIFY(!PasswordHash::verify(cheap->passwordHash, password + QLatin1Char('x')));
            // The password record is no part of toJson(); otherwise records with different
            // iteration counts would make the two sides differ.
            QCOMPARE(cheap->toJson(), account.toJson());
        }
        QCOMPARE(test->channels().size(), demo->channels().size());
        // Channels, unlike accounts, are compared by index, so both seeds must list them in the
        // same order.
        for (qsizetype i = 0; i < demo->channels().size(); ++i) {
            QJsonObject demoChannel = demo->channels().at(i);
            QJsonObject testChannel = test->channels().at(i);
            // take() removes the hash from these local copies, so the remaining fields can be
            // compared as whole objects although the hashes differ.
            const QString demoHash = demoChannel.take("password_hash").toString();
            const QString testHash = testChannel.take("password_hash").toString();
            QCOMPARE(testChannel, demoChannel);
            // A channel without a password has to be open in both seeds. A missing hash reads as
            // an empty string, and such channels skip the password checks below.
            QCOMPARE(testHash.isEmpty(), demoHash.isEmpty());
            if (demoHash.isEmpty())
                continue;
            QCOMPARE(PasswordHash::iterations(testHash), 1000);
            // Each protected channel in the demo seed uses this one password, so adding a channel
            // with another password means changing this test.
            QVERIFY(PasswordHash::verify(demoHash, QStringLiteral("ostrel-club-net")));
            QVERIFY(PasswordHash::verify(testHash, QStringLiteral("ostrel-club-net")));
        }
    }

    void demoSeed() {
        QString error;
        const auto seed =
            SeedStore::load(ostrel::test::sourceDir() + QStringLiteral("/gateway/demo-seed.json"), &error);
        QVERIFY2(seed, qPrintable(error));
        QVERIFY(seed->accounts().size() >= 2);
        // An identifier may be a station callsign or an e-mail address, in either letter case; the
        // lookups below must all lead to this account.
        const SeedAccount *w1ost = seed->accountByIdentifier(QStringLiteral("w1ost-r"));
        QVERIFY(w1ost);
        QCOMPARE(w1ost->accountId, QStringLiteral("acct_w1ost_demo"));
        // Pointers are compared here, so the lookups have to return the same stored account and
        // not equal copies.
        QCOMPARE(seed->accountByIdentifier(QStringLiteral("W1OST@EXAMPLE.ORG")), w1ost);
        QCOMPARE(seed->accountById(QStringLiteral("acct_w1ost_demo")), w1ost);
        // A suffix that is not among the account's stations finds nothing, and neither does an
        // empty identifier.
        QVERIFY(!seed->accountByIdentifier(QStringLiteral("W1OST-X")));
        QVERIFY(!seed->accountByIdentifier(QString()));
        QStringList roles;
        for (const auto &identity : w1ost->identities)
            roles << identity.value("role").toString();
        // The identities keep the order of the seed file. The extra parentheses stop the macro
        // from splitting the braced list at its commas.
        QCOMPARE(roles, (QStringList{"user", "link", "repeater"}));
        QVERIFY(seed->accountByIdentifier(QStringLiteral("K2TALK")));
        QVERIFY(seed->avatar(QStringLiteral("w1ost")).startsWith(QStringLiteral("data:image/png;base64,")));
        // A link station does not inherit the picture of its base callsign; without one of its own
        // it gives an empty string.
        QCOMPARE(seed->avatar(QStringLiteral("W1OST-L")), QString());

        QStringList channels;
        // Id and number are joined into one string, so each check below proves that the two belong
        // to the same channel.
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
        // The input has no "station_roles"; the list is derived from the identities, in their
        // order.
        QCOMPARE(json.value("station_roles").toArray(), (QJsonArray{"user", "link"}));
        // Missing identity texts read as empty strings for clients.
        QCOMPARE(json.value("station_identities").toArray()[1].toObject().value("city_state"),
                 QJsonValue(""));
    }

    void liveChangesAndCallsignLookups() {
        QString error;
        auto seed = SeedStore::fromJson(seedWith({validAccount(_hash)}), &error);
        QVERIFY2(seed, qPrintable(error));
        // Link and repeater suffixes fall back to the base callsign's account.
        QVERIFY(seed->accountByCallsign(QStringLiteral(" t1est-r ")));
        // The fallback removes a suffix and does not match by prefix: T1ESTX starts with T1EST but
        // belongs to nobody.
        QVERIFY(!seed->accountByCallsign(QStringLiteral("T1ESTX")));
        QCOMPARE(SeedStore::baseCallsign(QStringLiteral("w1ost-l")), QStringLiteral("W1OST"));
        // Only a complete suffix is cut off, so "-LX" stays although it begins like "-L".
        QCOMPARE(SeedStore::baseCallsign(QStringLiteral("W1OST-LX")), QStringLiteral("W1OST-LX"));

        // The new address is given in mixed case and found in lower case. The old one must stop
        // working at once, so an update may not leave it behind in the lookup.
        QVERIFY(seed->updateEmail(QStringLiteral("acct_test_0001"), QStringLiteral("New@Example.org")));
        QVERIFY(seed->accountByIdentifier(QStringLiteral("new@example.org")));
        QVERIFY(!seed->accountByIdentifier(QStringLiteral("t1est@example.org")));
        // This identity is the account's main callsign, so its new display name must also appear
        // on the account. The role in the same change is ignored without making the update fail.
        QVERIFY(seed->updateIdentity(QStringLiteral("acct_test_0001"), QStringLiteral("T1EST"),
                                     {{"display_name", "Tess"}, {"role", "repeater"}}));
        // Fetched after the updates, so the test does not rely on an earlier pointer staying valid
        // through them.
        const SeedAccount *account = seed->accountById(QStringLiteral("acct_test_0001"));
        QCOMPARE(account->displayName, QStringLiteral("Tess"));
        // The role is not the profile's to change.
        QCOMPARE(account->identity(QStringLiteral("T1EST"))->value("role").toString(),
                 QStringLiteral("user"));
        // A station that the account does not own is refused, even when the set of changes is
        // empty.
        QVERIFY(!seed->updateIdentity(QStringLiteral("acct_test_0001"), QStringLiteral("K9XYZ"), {}));
    }

    void invalidSeeds_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // Inserting an existing key replaces its value, so the account stays valid apart from the
        // one field named in the row.
        const auto with = [this](const char *key, const QJsonValue &value) {
            QJsonObject account = validAccount(_hash);
            account.insert(QLatin1String(key), value);
            return seedWith({account});
        };
        QTest::newRow("not json") << QByteArray("{") << "not valid JSON";
        QTest::newRow("no accounts") << QByteArray("{}") << "\"accounts\"";
        QTest::newRow("short account id") << with("account_id", "acct_12") << "account_id";
        // Just as long as the valid acct_test_0001, so the dots are the only reason to refuse it.
        QTest::newRow("account id with dot") << with("account_id", "acct.test.0001") << "account_id";
        QTest::newRow("clear password") << with("password_hash", "secret-pass") << "password_hash";
        QTest::newRow("no e-mail") << with("email", "") << "email";
        QTest::newRow("no identities") << with("station_identities", QJsonArray()) << "station_identities";
        QTest::newRow("bad role") << with("station_identities",
                                          QJsonArray{QJsonObject{{"callsign", "T1EST"}, {"role", "admin"}}})
                                  << "role";
        // The identities still list only T1EST and its link station, and an account's own callsign
        // must be one of them.
        QTest::newRow("callsign not an identity") << with("callsign", "T2EST") << "\"callsign\"";
        // Starts as a copy with its own id and e-mail, so the stations are all that clashes in the
        // next row.
        QJsonObject other = validAccount(_hash);
        other.insert("account_id", "acct_test_0002");
        other.insert("email", "other@example.org");
        QTest::newRow("station in two accounts") << seedWith({validAccount(_hash), other}) << "appears twice";
        // Now the station becomes unique and the id is taken back to the first account's, leaving
        // the id as the only clash. Changing the object again does no harm to the earlier row,
        // because seedWith has already turned it into bytes.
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
        const auto channel = [this](const QJsonObject &changes) {
            QJsonObject record{{"channel_id", "chn_a"}, {"channel_number", "200"}, {"name", "A"}};
            // Changes overwrite the fields of a valid channel, so each row that uses this helper
            // breaks a single rule.
            for (auto it = changes.begin(); it != changes.end(); ++it)
                record.insert(it.key(), it.value());
            return seedWith({validAccount(_hash)}, {{"channels", QJsonArray{record}}});
        };
        QTest::newRow("channel without number") << channel({{"channel_number", ""}}) << "channel_number";
        // A name made of blanks counts as missing.
        QTest::newRow("channel without name") << channel({{"name", " "}}) << "\"name\"";
        QTest::newRow("channel password in clear")
            << channel({{"password_hash", "club-pass"}}) << "password_hash";
        QTest::newRow("unknown owner") << channel({{"owner_callsign", "N0BODY"}}) << "owner N0BODY";
        // T1EST-L is a station of the valid account, so the message must pick out the unknown
        // callsign from a mixed list.
        QTest::newRow("unknown administrator")
            << channel({{"admin_callsigns", QJsonArray{"T1EST-L", "N0BODY"}}}) << "administrator N0BODY";
        QTest::newRow("channel limit") << channel({{"connection_limit", 0}}) << "connection_limit";
        // Id and name differ from the first channel's; only the number 200 is shared, and numbers
        // must be unique across channels.
        QJsonObject twin{{"channel_id", "chn_b"}, {"channel_number", "200"}, {"name", "B"}};
        QTest::newRow("channel number twice")
            << seedWith({validAccount(_hash)}, {{"channels", QJsonArray{QJsonObject{{"channel_id", "chn_a"},
                                                                                    {"channel_number", "200"},
                                                                                    {"name", "A"}},
                                                                        twin}}})
            << "channel_number";
    }
    void invalidSeeds() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString message;
        QVERIFY(!SeedStore::fromJson(json, &message));
        // Rows give only a fragment of the message, so the wording may change as long as it still
        // names the field or the clash.
        QVERIFY2(message.contains(error), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestSeedStore)
#include "tst_seed_store.moc"
