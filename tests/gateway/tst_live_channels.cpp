/*
 * Runs a real gateway process and speaks its JSON protocol as signed-in stations, checking who may
 * see, join, edit and moderate a channel and how faulty requests are answered. A request goes out
 * through one client, and its effect is awaited as the answer to that client or as a broadcast to
 * another, since the gateway works in its own process. init() picks a shared or a fresh gateway
 * before each test, and cleanup() examines its log afterwards. Tests on the shared gateway must
 * leave channels and remembered state as they found them.
 */
#include "tests/support/live_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace ostrel::test;

namespace {

// Channels of the seed as the tests use them: worldwide is built in and open, club belongs to
// VE3OBS and has a password, and ragchew belongs to W1OST with K2TALK as administrator.
const QString worldwide = QStringLiteral("chn_worldwide");
const QString club = QStringLiteral("chn_ve3obs_club");
const QString ragchew = QStringLiteral("chn_w1ost_ragchew");
const QString clubPassword = QStringLiteral("ostrel-club-net");

// Keeps the order of the message, which listsExactly relies on. A message without stations gives
// an empty list.
QStringList stationsOf(const QJsonObject &stationList) {
    QStringList stations;
    for (const auto &station : stationList.value("stations").toArray())
        stations << station.toString();
    return stations;
}

// Builds a predicate for waitFor that skips station lists of an earlier or later state. Order
// counts as well as content: stations are expected in the order they joined. The list is captured
// by value, so the predicate may outlive the argument.
std::function<bool(const QJsonObject &)> listsExactly(const QStringList &stations) {
    return [stations](const QJsonObject &message) { return stationsOf(message) == stations; };
}

// Returns an empty object for an unknown id. Its values are then undefined, so a comparison with
// an expected value fails in the test instead of crashing.
QJsonObject channelNamed(const QJsonObject &channelList, const QString &id) {
    for (const auto &channel : channelList.value("channels").toArray()) {
        if (channel.toObject().value("channel_id").toString() == id)
            return channel.toObject();
    }
    return {};
}

} // namespace

// Channel membership, passwords, station lists, management rights and request
// checks of the live gateway, over TLS with raw WebSocket clients.
class TestLiveChannels : public QObject {
    Q_OBJECT

    // One gateway for the test case; a test that changes channels or what a
    // station remembers gets one of its own, so the others see the seed.
    std::unique_ptr<GatewayProcess> _shared;
    // Set only while a test named in changesChannels() runs; cleanup() drops it, and with it
    // whatever the test changed.
    std::unique_ptr<GatewayProcess> _own;
    // Not owned: points at _own when there is one, otherwise at _shared. init() sets it anew
    // before each test and each data row.
    GatewayProcess *_gateway = nullptr;
    // One signed-in W1OST client that outlives single rows of malformedRequestsGetErrors. It
    // belongs to the current gateway and must be gone before that gateway is.
    std::unique_ptr<LiveTestClient> _sharedClient;

    // Signs in and waits for the channel list that follows, so the session is ready for requests.
    // Callers that later look for a channel_list mean one caused by a change, not this first one.
    // Returns null if the sign-in or the list fails, which callers must check before use.
    std::unique_ptr<LiveTestClient> station(const QString &callsign) {
        auto client = signedInStation(*_gateway, callsign);
        if (client && client->waitFor("channel_list").isEmpty())
            return nullptr;
        return client;
    }

    // Waits for the channel_joined message of this very channel, so an answer about another one
    // does not count. waitFor gives an empty object when nothing fitting came, and that makes the
    // join false.
    static bool join(LiveTestClient &client, const QString &channelId) {
        client.send({{"type", "join_channel"}, {"channel_id", channelId}});
        return client
                   .waitFor("channel_joined",
                            [&](const QJsonObject &m) {
                                return m.value("channel").toObject().value("channel_id").toString() ==
                                       channelId;
                            })
                   .size() > 0;
    }

    // Names the tests that need a gateway of their own. A new test that joins channels, edits them
    // or alters what is remembered has to be added here by its exact function name, or its changes
    // reach the tests after it.
    static bool changesChannels() {
        static const QStringList tests{"twoStationsJoinAndSeeEachOther", "protectedChannelNeedsItsPassword",
                                       "ownerEditsChannel", "moderationByRole"};
        // currentTestFunction() gives the bare function name without the tag of a data row, so
        // whole names can be compared.
        return tests.contains(QLatin1String(QTest::currentTestFunction()));
    }

private Q_SLOTS:
    // A gateway that does not start fails here, with its own error text, and QTest then runs none
    // of the tests.
    void initTestCase() {
        _shared = std::make_unique<GatewayProcess>();
        QVERIFY2(_shared->isReady(), qPrintable(_shared->errorString()));
    }

    // Runs before each data row too. The shared gateway is the default and is replaced by a fresh
    // process for the tests that change things, so the readiness check at the end covers whichever
    // was chosen.
    void init() {
        _gateway = _shared.get();
        if (changesChannels()) {
            _own = std::make_unique<GatewayProcess>();
            _gateway = _own.get();
        }
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    void cleanup() {
        // A gateway that died during the test fails that test here, with its log as the message,
        // even if the checks in the test itself had passed.
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        const QString log = _gateway->log();
        // Passwords sent by the tests must not turn up in the log. This runs after each test, so a
        // new log line that prints a whole request is caught wherever it is triggered.
        QVERIFY(!log.contains(clubPassword));
        QVERIFY(!log.contains(QStringLiteral("ostrel-w1ost")));
        // The rows of the malformed-request table change nothing: they share one client.
        if (QLatin1String(QTest::currentTestFunction()) != QLatin1String("malformedRequestsGetErrors"))
            _sharedClient.reset();
        // The process goes last: clients local to the test ended with its body, and the shared one
        // was reset above.
        _own.reset();
    }

    void cleanupTestCase() {
        // Client before gateway, the same order as in cleanup(). After the last malformed row the
        // client is still connected, so this is where it ends.
        _sharedClient.reset();
        _shared.reset();
    }

    void channelListAfterSignIn() {
        // Signs in directly and not through station(), which would already have waited for the
        // list this test wants to read.
        auto client = signedInStation(*_gateway, "K2TALK");
        QVERIFY(client);
        const QJsonObject list = client->waitFor("channel_list");
        QCOMPARE(list.value("channels").toArray().size(), 5);
        const QJsonObject world = channelNamed(list, worldwide);
        QCOMPARE(world.value("channel_number").toString(), QStringLiteral("100000"));
        QCOMPARE(world.value("name").toString(), QStringLiteral("Worldwide Channel"));
        QCOMPARE(channelNamed(list, "chn_audio_test").value("channel_number").toString(),
                 QStringLiteral("100001"));
        const QJsonObject protectedChannel = channelNamed(list, club);
        // Compared as a JSON value: a missing key or a 1 in place of true fails, while toBool()
        // would turn either into plain false.
        QCOMPARE(protectedChannel.value("password_protected"), QJsonValue(true));
        // The list goes to stations with no rights in the channel, so it may tell that a password
        // exists but must not carry the hash.
        QVERIFY(!protectedChannel.contains("password_hash"));
        QCOMPARE(protectedChannel.value("owner_callsign").toString(), QStringLiteral("VE3OBS"));
        const QJsonObject owned = channelNamed(list, ragchew);
        QCOMPARE(owned.value("admin_callsigns").toArray(), QJsonArray{"K2TALK"});
        // These keys must be present with the right type whatever their value; isBool() and
        // isString() are false for a missing key. The key name is the failure message, so the loop
        // shows which one broke.
        for (const char *key : {"ptt_override_enabled", "ptt_override_owner", "ptt_override_admins",
                                "ptt_override_users", "password_protected"})
            QVERIFY2(owned.value(QLatin1String(key)).isBool(), key);
        for (const char *key :
             {"location_scope", "display_location", "country", "country_code", "region", "city",
              "short_description", "welcome_message", "primary_language", "avatar_data"})
            QVERIFY2(owned.value(QLatin1String(key)).isString(), key);

        const QJsonObject counts = client->waitFor("channel_counts").value("counts").toObject();
        // Zero connected holds because no test on the shared gateway succeeds in joining a
        // channel. A joining test left out of changesChannels() could upset this count.
        QCOMPARE(counts.value(worldwide).toObject(), (QJsonObject{{"connected", 0}, {"limit", 500}}));
    }

    // Follows two stations through join, presence change, leave and sign-off, checking at each
    // step what the other one is told. Later steps build on the state of earlier ones, so the
    // order cannot be changed.
    void twoStationsJoinAndSeeEachOther() {
        auto first = station("W1OST");
        // K2TALK-L is a link station of the K2TALK account, which is why its remembered channels
        // are read further down by signing in as K2TALK.
        auto second = station("K2TALK-L");
        QVERIFY(first && second);
        QVERIFY(join(*first, worldwide));
        // Waiting for the list with W1OST alone, before the second join, fixes the join order that
        // the next lists are compared with.
        QVERIFY(!first->waitFor("station_list", listsExactly({"W1OST"})).isEmpty());
        QVERIFY(join(*second, worldwide));

        // Both sides must get the new list: the station already there and the one that has just
        // come in.
        const QJsonObject seen = first->waitFor("station_list", listsExactly({"W1OST", "K2TALK-L"}));
        QVERIFY(!seen.isEmpty());
        QVERIFY(!second->waitFor("station_list", listsExactly({"W1OST", "K2TALK-L"})).isEmpty());
        const QJsonObject profile = seen.value("profiles").toObject().value("K2TALK-L").toObject();
        QCOMPARE(profile.value("display_name").toString(), QStringLiteral("K2TALK Link"));
        QCOMPARE(profile.value("status").toString(), QStringLiteral("available"));
        QCOMPARE(profile.value("channel_role").toString(), QStringLiteral("user"));
        QCOMPARE(profile.value("transmit_muted"), QJsonValue(false));
        // Activity runs the other way round from the station list: K2TALK-L joined last and stands
        // first.
        QCOMPARE(seen.value("activity_order").toArray(), (QJsonArray{"station:K2TALK-L", "station:W1OST"}));
        QCOMPARE(seen.value("linked_channels").toArray(), QJsonArray());
        // W1OST has an avatar in the seed: it rides in the profile.
        QVERIFY(seen.value("profiles")
                    .toObject()
                    .value("W1OST")
                    .toObject()
                    .value("avatar")
                    .toString()
                    .startsWith("data:image/png;base64,"));
        // Counts may be sent at several moments, so the predicate waits for the one that shows two
        // connected instead of judging the first to arrive.
        QVERIFY(!first
                     ->waitFor("channel_counts",
                               [](const QJsonObject &m) {
                                   return m.value("counts").toObject().value(worldwide).toObject().value(
                                              "connected") == QJsonValue(2);
                               })
                     .isEmpty());

        // Presence shows in the other's list.
        second->send({{"type", "presence_update"}, {"status", "busy"}});
        // The change is read from the list sent to W1OST, not from an answer to the sender, so
        // this shows that it was passed on.
        QVERIFY(
            !first
                 ->waitFor(
                     "station_list",
                     [](const QJsonObject &m) {
                         return m.value("profiles").toObject().value("K2TALK-L").toObject().value("status") ==
                                QJsonValue("busy");
                     })
                 .isEmpty());

        // Leaving answers the leaver and shrinks the other's list; the last channel is forgotten.
        const QJsonObject left =
            second->request({{"type", "leave_channel"}, {"channel_id", worldwide}}, "channel_left");
        // Naming the channel in the answer lets a client in more than one channel tell which it
        // has left.
        QCOMPARE(left.value("channel_id").toString(), worldwide);
        QVERIFY(!first->waitFor("station_list", listsExactly({"W1OST"})).isEmpty());

        // The joined channel is remembered per station for the next sign-in; a left one is not.
        first.reset();
        // Both connections end before the probes sign in, so the preferences are read by new
        // sessions. W1OST goes without leaving its channel, while K2TALK-L has left, and the two
        // expectations below differ for that reason.
        second.reset();
        // Signs in once more and takes the remembered channels out of the sign-in reply. A failed
        // connection or sign-in ends in an undefined value, which equals neither expected object,
        // so it cannot pass for an empty memory.
        const auto lastChannels = [this](const QString &identifier, const QString &password) {
            LiveTestClient probe(*_gateway);
            const QJsonObject reply =
                probe.open() ? probe.signIn(authenticateMessage(identifier, password, identifier))
                             : QJsonObject();
            return reply.value("network")
                .toObject()
                .value("client_preferences")
                .toObject()
                .value("last_channel_ids");
        };
        // The memory maps a station to its channel, so stations sharing an account can each have
        // an entry.
        QCOMPARE(lastChannels("W1OST", "ostrel-w1ost"), QJsonValue(QJsonObject{{"W1OST", worldwide}}));
        // An object with no entries is expected here, not a missing key: the preference is still
        // sent when nothing is remembered.
        QCOMPARE(lastChannels("K2TALK", "ostrel-k2talk"), QJsonValue(QJsonObject()));
    }

    // Access is proved once with authorize_channel and then belongs to the account, until the
    // password changes. The test takes K2TALK from refusal to access, compares its link station,
    // the owner and a stranger, and finally has the owner set a new password.
    void protectedChannelNeedsItsPassword() {
        auto guest = station("K2TALK");
        QVERIFY(guest);
        // Joining does not ask for the password itself: without earlier access it ends in an
        // error.
        QVERIFY(guest->request({{"type", "join_channel"}, {"channel_id", club}}, "error")
                    .value("message")
                    .toString()
                    .contains("password protected"));

        // A null password stands for a request without the key at all; see the isNull() check in
        // the loop.
        struct Attempt {
            QJsonValue password;
            bool granted;
            QString message;
        };
        // The right password must come last. Access is kept once granted, so the rows after it
        // would no longer test a refusal. A missing and an empty password give the same answer,
        // distinct from a wrong one.
        const QList<Attempt> attempts{{QJsonValue(), false, "Password required."},
                                      {"", false, "Password required."},
                                      {"wrong-password", false, "Incorrect channel password."},
                                      {clubPassword, true, "Access granted."}};
        for (const auto &attempt : attempts) {
            QJsonObject authorize{{"type", "authorize_channel"}, {"channel_id", club}};
            // Inserting the null would send the key with a JSON null, which is a different request
            // from one without it.
            if (!attempt.password.isNull())
                authorize.insert("password", attempt.password);
            const QJsonObject access = guest->request(authorize, "channel_access");
            QCOMPARE(access.value("channel_id").toString(), club);
            QCOMPARE(access.value("granted").toBool(), attempt.granted);
            QCOMPARE(access.value("message").toString(), attempt.message);
        }
        // The same request that was refused at the start now succeeds, on the strength of the
        // access alone; join() sends no password.
        QVERIFY(join(*guest, club));

        // The account keeps its access for later connections; the owner never needs the password.
        auto link = station("K2TALK-L");
        QVERIFY(link);
        // No password is sent, so the grant can come only from what K2TALK proved on its other
        // connection.
        QCOMPARE(link->request({{"type", "authorize_channel"}, {"channel_id", club}}, "channel_access")
                     .value("granted"),
                 QJsonValue(true));
        auto owner = station("VE3OBS");
        QVERIFY(owner);
        QCOMPARE(owner->request({{"type", "authorize_channel"}, {"channel_id", club}}, "channel_access")
                     .value("granted"),
                 QJsonValue(true));
        auto other = station("W1OST");
        QVERIFY(other);
        // The counterpart to the two grants above: the same request from an account that has
        // neither ownership nor proof is refused.
        QCOMPARE(other->request({{"type", "authorize_channel"}, {"channel_id", club}}, "channel_access")
                     .value("granted"),
                 QJsonValue(false));

        // A new password shuts out everyone who proved the old one.
        owner->send({{"type", "update_channel"}, {"channel_id", club}, {"channel_password", "fresh-secret"}});
        // Serves as a barrier. The edit came from another connection, and without waiting for its
        // broadcast the next request could reach the gateway before the password had changed.
        QVERIFY(!guest->waitFor("channel_list").isEmpty());
        QCOMPARE(link->request({{"type", "authorize_channel"}, {"channel_id", club}}, "channel_access")
                     .value("granted"),
                 QJsonValue(false));
        // cleanup() looks for the seed passwords only, so the one made up here needs its own
        // check.
        QVERIFY(!_gateway->log().contains("fresh-secret"));
    }

    // One edit touches several fields at once, and the result is read back through another station
    // and then through the management requests open to the owner.
    void ownerEditsChannel() {
        auto owner = station("VE3OBS");
        auto watcher = station("W1OST");
        QVERIFY(owner && watcher);
        owner->send({{"type", "update_channel"},
                     {"channel_id", club},
                     {"name", "  Ottawa Evening Net "},
                     {"location_scope", "worldwide"},
                     {"city", ""},
                     {"country_code", ""},
                     {"channel_password", ""},
                     {"ptt_override_users", true}});
        // The watcher has no part in the channel, yet it gets the new list, so edits reach
        // connected stations beyond the owner.
        const QJsonObject list = watcher->waitFor("channel_list");
        const QJsonObject channel = channelNamed(list, club);
        // The spaces around the name in the request are gone.
        QCOMPARE(channel.value("name").toString(), QStringLiteral("Ottawa Evening Net"));
        // An empty channel_password in an update removes the protection; leaving the key out is
        // how other edits avoid touching it.
        QCOMPARE(channel.value("password_protected"), QJsonValue(false));
        // The request never sends this text: it follows from location_scope, with city and country
        // code emptied.
        QCOMPARE(channel.value("display_location").toString(), QStringLiteral("Worldwide"));
        QCOMPARE(channel.value("ptt_override_users"), QJsonValue(true));

        const QJsonObject password = owner->request(
            {{"type", "get_channel_password"}, {"channel_id", club}, {"request_id", "1700000000000000-42"}},
            "channel_password");
        // The id comes back unchanged as text, so a client can match the answer to its question.
        QCOMPARE(password.value("request_id").toString(), QStringLiteral("1700000000000000-42"));
        // The owner too is told that the password cannot be read back, which is a separate
        // statement from whether one is set.
        QCOMPARE(password.value("recoverable"), QJsonValue(false));
        QCOMPARE(password.value("password_protected"), QJsonValue(false));

        const QJsonObject state = owner->request({{"type", "get_channel_management"}, {"channel_id", club}},
                                                 "channel_management_state");
        QCOMPARE(state.value("channel_id").toString(), club);
        // VE3OBS is the sole member of staff, so the owner is listed among the staff and not apart
        // from it.
        QCOMPARE(state.value("staff").toArray().size(), 1);
        QCOMPARE(state.value("staff").toArray()[0].toObject().value("role").toString(),
                 QStringLiteral("owner"));
        // Nothing has been linked or invited, and the lists must still be there as arrays; a
        // client can loop over them without asking first.
        for (const char *key : {"scheduled_links", "active_manual_links", "pending_admin_invitations"})
            QVERIFY2(state.value(QLatin1String(key)).isArray(), key);
    }

    // Well-formed requests from stations that lack the right to make them. Each must be refused
    // with channel_action_error and have no effect, which is why the rows can share one gateway.
    void othersCannotManageAChannel_data() {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QJsonObject>("request");
        QTest::newRow("edit") << "K2TALK"
                              << QJsonObject{
                                     {"type", "update_channel"}, {"channel_id", club}, {"name", "Mine"}};
        // K2TALK is administrator of ragchew, so this row and the transfer below separate an
        // administrator's rights from the owner's.
        QTest::newRow("edit as admin")
            << "K2TALK" << QJsonObject{{"type", "update_channel"}, {"channel_id", ragchew}, {"name", "X"}};
        QTest::newRow("password") << "W1OST"
                                  << QJsonObject{{"type", "get_channel_password"},
                                                 {"channel_id", club},
                                                 {"request_id", "7"}};
        QTest::newRow("management") << "W1OST"
                                    << QJsonObject{{"type", "get_channel_management"}, {"channel_id", club}};
        // An outsider trying to appoint itself.
        QTest::newRow("add admin") << "K2TALK"
                                   << QJsonObject{{"type", "add_channel_admin"},
                                                  {"channel_id", club},
                                                  {"callsign", "K2TALK"}};
        // VE3OBS owns club but has no role in ragchew: ownership counts for the channel named in
        // the request, not in general.
        QTest::newRow("remove admin") << "VE3OBS"
                                      << QJsonObject{{"type", "remove_channel_admin"},
                                                     {"channel_id", ragchew},
                                                     {"account_id", "acct_k2talk_demo"}};
        // An administrator cannot take the channel over by naming its own account as the new
        // owner.
        QTest::newRow("transfer") << "K2TALK"
                                  << QJsonObject{{"type", "transfer_channel_ownership"},
                                                 {"channel_id", ragchew},
                                                 {"account_id", "acct_k2talk_demo"}};
        QTest::newRow("built-in channel")
            << "W1OST" << QJsonObject{{"type", "update_channel"}, {"channel_id", worldwide}, {"name", "X"}};
        // W1OST owns the target but not the source, and owning one end is not enough to ask for
        // the link.
        QTest::newRow("link") << "W1OST"
                              << QJsonObject{{"type", "request_manual_channel_link"},
                                             {"source_channel_id", club},
                                             {"target_channel_id", ragchew}};
        // None of the stations has joined ragchew here, and the request is still refused through
        // channel_action_error like the rest.
        QTest::newRow("moderate") << "VE3OBS"
                                  << QJsonObject{{"type", "channel_moderate_station"},
                                                 {"channel_id", ragchew},
                                                 {"callsign", "K2TALK"},
                                                 {"action", "mute"}};
    }
    void othersCannotManageAChannel() {
        QFETCH(QString, callsign);
        QFETCH(QJsonObject, request);
        auto client = station(callsign);
        QVERIFY(client);
        // The error names the type of the refused request as its action, so a client can tell
        // which of its requests failed.
        const QJsonObject answer = client->request(request, "channel_action_error");
        QCOMPARE(answer.value("action").toString(), request.value("type").toString());
        QVERIFY(!answer.value("message").toString().isEmpty());
        // Nothing changed for anyone.
        QVERIFY(client->sync());
        // hasType() can speak only of messages that have already arrived, so the sync() before it
        // is needed: without it a late broadcast would go unseen. station() has already waited for
        // the list of the sign-in, which must not be mistaken for one here.
        QVERIFY(!client->hasType("channel_list"));
        QVERIFY(!client->hasType("channel_password"));
        QVERIFY(!client->hasType("channel_management_state"));
    }

    // Puts owner, administrator and plain user into one channel and tries moderation upwards and
    // downwards. The mute comes before the bump, because the bump takes VE3OBS out of the channel.
    void moderationByRole() {
        auto owner = station("W1OST");
        auto admin = station("K2TALK");
        auto user = station("VE3OBS");
        QVERIFY(owner && admin && user);
        // The order of this loop is the order of the station lists expected below.
        for (auto *client : {owner.get(), admin.get(), user.get()})
            QVERIFY(join(*client, ragchew));
        // Read by the plain user, so roles are visible to everyone in the channel and not just to
        // its staff. Waiting for three stations also makes sure that all are in before moderation
        // starts.
        const QJsonObject roles = user->waitFor("station_list", listsExactly({"W1OST", "K2TALK", "VE3OBS"}));
        QCOMPARE(
            roles.value("profiles").toObject().value("W1OST").toObject().value("channel_role").toString(),
            QStringLiteral("owner"));
        QCOMPARE(
            roles.value("profiles").toObject().value("K2TALK").toObject().value("channel_role").toString(),
            QStringLiteral("admin"));

        // An administrator may not moderate the owner.
        const QJsonObject refused = admin->request({{"type", "channel_moderate_station"},
                                                    {"channel_id", ragchew},
                                                    {"callsign", "W1OST"},
                                                    {"action", "mute"}},
                                                   "channel_action_error");
        // The message names the station that could not be moderated.
        QVERIFY(refused.value("message").toString().contains("W1OST"));

        admin->send({{"type", "channel_moderate_station"},
                     {"channel_id", ragchew},
                     {"callsign", "VE3OBS"},
                     {"action", "mute"}});
        // The mute is read from the owner's copy of the list: it shows in the profile of the muted
        // station for the others as well. Lists without the mute are passed over.
        QVERIFY(!owner
                     ->waitFor("station_list",
                               [](const QJsonObject &m) {
                                   return m.value("profiles")
                                              .toObject()
                                              .value("VE3OBS")
                                              .toObject()
                                              .value("transmit_muted") == QJsonValue(true);
                               })
                     .isEmpty());

        // The callsign is in lower case and still finds VE3OBS.
        owner->send({{"type", "channel_moderate_station"},
                     {"channel_id", ragchew},
                     {"callsign", "ve3obs"},
                     {"action", "bump"}});
        // The removed station gets the same channel_left as one that leaves by itself, and the
        // error with the reason tells the two apart. The waits go by message type.
        QCOMPARE(user->waitFor("channel_left").value("channel_id").toString(), ragchew);
        QVERIFY(user->waitFor("error").value("message").toString().contains("removed from Boston Ragchew"));
        // The channel goes on for the other two, who keep their places in the list.
        QVERIFY(!owner->waitFor("station_list", listsExactly({"W1OST", "K2TALK"})).isEmpty());
    }

    // Each row breaks one rule of a request and names the message type and a piece of the text
    // that must answer it. W1OST sends them all; it owns ragchew, so rows about that channel are
    // not refused for lack of rights. No row may succeed, because the rows share a client and the
    // gateway.
    void malformedRequestsGetErrors_data() {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("answerType");
        QTest::addColumn<QString>("message");
        // One character over the limit of 500.
        const QString longText(501, QLatin1Char('x'));
        QTest::newRow("join without id") << QJsonObject{{"type", "join_channel"}} << "error"
                                         << "\"channel_id\" is missing.";
        // A wrong type is told apart from a missing key, which the row above covers.
        QTest::newRow("join with a list")
            << QJsonObject{{"type", "join_channel"}, {"channel_id", QJsonArray{1}}} << "error"
            << "\"channel_id\" must be an identifier.";
        QTest::newRow("join unknown")
            << QJsonObject{{"type", "join_channel"}, {"channel_id", "nope"}} << "error"
            << "Channel not found.";
        // W1OST has not joined this channel, yet the answer is about the length: the fields are
        // checked before the membership.
        QTest::newRow("chat too long") << QJsonObject{{"type", "chat"},
                                                      {"channel_id", worldwide},
                                                      {"text", longText},
                                                      {"message_id", "1700000000000000_1"}}
                                       << "error"
                                       << "\"text\" is longer than 500 characters.";
        QTest::newRow("chat bad id") << QJsonObject{{"type", "chat"},
                                                    {"channel_id", worldwide},
                                                    {"text", "hi"},
                                                    {"message_id", "../x"}}
                                     << "error"
                                     << "\"message_id\" must be 8 to 64";
        // Here the fields are in order, so the answer comes from the missing membership. The text
        // and the form of the id are what the two rows above get wrong.
        QTest::newRow("chat not joined") << QJsonObject{{"type", "chat"},
                                                        {"channel_id", worldwide},
                                                        {"text", "hi"},
                                                        {"message_id", "1700000000000000_2"}}
                                         << "error"
                                         << "Join this channel before sending a message.";
        QTest::newRow("presence") << QJsonObject{{"type", "presence_update"}, {"status", "asleep"}} << "error"
                                  << "\"status\" must be available, away or busy.";
        QTest::newRow("friend callsign")
            << QJsonObject{{"type", "friend_request"}, {"callsign", 42}} << "error"
            << "\"callsign\" must be text.";
        // The string yes is not taken for true; switches must be JSON booleans.
        QTest::newRow("friend answer")
            << QJsonObject{{"type", "friend_response"}, {"request_id", 1}, {"accepted", "yes"}} << "error"
            << "\"accepted\" must be true or false.";
        QTest::newRow("search query") << QJsonObject{{"type", "user_search"}, {"query", 5}} << "error"
                                      << "\"query\" must be text.";
        // Faults in profiles and avatars answer with profile_error, which carries its text under
        // error and not under message.
        QTest::newRow("profile field")
            << QJsonObject{{"type", "profile_update"},   {"station_callsign", "W1OST"},
                           {"display_name", ""},         {"city_state", "Boston"},
                           {"country", "United States"}, {"account_email", "w1ost@example.org"},
                           {"public_email", ""}}
            << "profile_error"
            << "\"display_name\" is empty.";
        QTest::newRow("avatar not an image") << QJsonObject{{"type", "avatar_upload"},
                                                            {"callsign", "W1OST"},
                                                            {"image_base64", "aGVsbG8gd29ybGQ="}}
                                             << "profile_error"
                                             << "The avatar must be a PNG or JPEG image.";
        // The callsign is judged before the image: the data is no picture either, but the answer
        // is about whose station it is.
        QTest::newRow("avatar of another")
            << QJsonObject{{"type", "avatar_upload"}, {"callsign", "K2TALK"}, {"image_base64", "aGVsbG8="}}
            << "profile_error"
            << "your own station identities";
        QTest::newRow("preferences") << QJsonObject{{"type", "update_client_preferences"},
                                                    {"favorite_channel_ids", "chn_worldwide"}}
                                     << "error"
                                     << "\"favorite_channel_ids\" must be a list of channel ids.";
        // The gateway fills last_channel_ids itself when stations join and leave. A client may
        // read it after signing in but not set it.
        QTest::newRow("unknown preference")
            << QJsonObject{{"type", "update_client_preferences"}, {"last_channel_ids", QJsonObject()}}
            << "error"
            << "Unknown preference \"last_channel_ids\".";
        // The fault lies one level down, and the message names the inner key. The number 1 does
        // not pass for true.
        QTest::newRow("alert switch") << QJsonObject{{"type", "update_client_preferences"},
                                                     {"notification_settings", QJsonObject{{"chat", 1}}}}
                                      << "error"
                                      << "Alert switch \"chat\" must be true or false.";
        // 9 lies outside 0 to 6. The request carries an id, so the test body also checks that the
        // error returns it.
        QTest::newRow("link weekday") << QJsonObject{{"type", "create_channel_link"},
                                                     {"source_channel_id", ragchew},
                                                     {"target_channel_id", club},
                                                     {"link_name", "Net"},
                                                     {"schedule_type", "weekly"},
                                                     {"weekday", 9},
                                                     {"start_time", "19:55"},
                                                     {"end_time", "22:00"},
                                                     {"timezone_name", "UTC"},
                                                     {"link_mode", "two_way"},
                                                     {"request_id", "99"}}
                                      << "channel_action_error"
                                      << "\"weekday\" must be a whole number from 0 to 6.";
        // schedule_type and link_mode are left out here and draw no complaint; the answer is about
        // the time zone.
        QTest::newRow("link time zone") << QJsonObject{{"type", "create_channel_link"},
                                                       {"source_channel_id", ragchew},
                                                       {"target_channel_id", club},
                                                       {"link_name", "Net"},
                                                       {"weekday", 1},
                                                       {"start_time", "19:55"},
                                                       {"end_time", "22:00"},
                                                       {"timezone_name", "Mars/Olympus"},
                                                       {"request_id", "100"}}
                                        << "channel_action_error"
                                        << "Unknown time zone";
        // VE3OBS is not in the channel at this point, and the unknown action is still what gets
        // reported.
        QTest::newRow("moderation action") << QJsonObject{{"type", "channel_moderate_station"},
                                                          {"channel_id", ragchew},
                                                          {"callsign", "VE3OBS"},
                                                          {"action", "ban"}}
                                           << "channel_action_error"
                                           << "\"action\" must be bump, mute or unmute.";
        // A known name from the channel list is no editable field: the owner changes through
        // transfer_channel_ownership, not through an update.
        QTest::newRow("update unknown field")
            << QJsonObject{{"type", "update_channel"}, {"channel_id", ragchew}, {"owner_callsign", "W1OST"}}
            << "channel_action_error"
            << "Unknown channel field \"owner_callsign\".";
        // Three characters, one below the minimum of four.
        QTest::newRow("short channel password")
            << QJsonObject{{"type", "update_channel"}, {"channel_id", ragchew}, {"channel_password", "abc"}}
            << "channel_action_error"
            << "4 to 128 characters";
        // Four base64 characters carry three bytes, so 409608 of them decode to 307206 bytes, just
        // over 300 * 1024 = 307200.
        QTest::newRow("photo too large") << QJsonObject{{"type", "chat_photo"},
                                                        {"message_id", "1700000000000000_3"},
                                                        {"image_base64", QString(409608, QLatin1Char('A'))},
                                                        {"target", "K2TALK"}}
                                         << "error"
                                         << "Photo must be under 300 KB";
        QTest::newRow("reaction unknown") << QJsonObject{{"type", "chat_reaction"},
                                                         {"message_id", "1700000000000000_4"},
                                                         {"reaction", "🐸"},
                                                         {"active", true}}
                                          << "error"
                                          << "Unknown reaction.";
    }
    void malformedRequestsGetErrors() {
        QFETCH(QJsonObject, request);
        QFETCH(QString, answerType);
        QFETCH(QString, message);
        // Created by the first row and kept by cleanup() for the rows after it, which spares a
        // sign-in per row. If it could not be created, the pointer stays null, the row fails, and
        // the next row tries again.
        if (!_sharedClient)
            _sharedClient = station("W1OST");
        LiveTestClient *client = _sharedClient.get();
        QVERIFY(client);
        // Drops what earlier rows left behind, so that an older error of the same type cannot be
        // taken for the answer to this request.
        client->clear();
        const QJsonObject answer = client->request(request, answerType);
        const QString text = answer.value(answerType == "profile_error" ? "error" : "message").toString();
        // The rows hold either the full text or a telling part of it, hence contains() and not
        // equality. On failure the text that came instead is printed.
        QVERIFY2(text.contains(message), qPrintable(text));
        if (answerType == "channel_action_error") {
            QCOMPARE(answer.value("action").toString(), request.value("type").toString());
            // Only some management requests carry an id. Where the row has one, the error must
            // return it unchanged; comparing without this test would demand an id nobody sent.
            if (request.contains("request_id"))
                QCOMPARE(answer.value("request_id").toString(), request.value("request_id").toString());
        }
        // The session goes on.
        QCOMPARE(client->request({{"type", "ping"}, {"id", 5}}, "pong").value("id"), QJsonValue(5));
    }
};

QTEST_GUILESS_MAIN(TestLiveChannels)
#include "tst_live_channels.moc"
