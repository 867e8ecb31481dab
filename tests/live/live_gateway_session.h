/*
 * Builds a LiveGateway whose platform, voice, identification and storage parts are fakes, so tests
 * can drive it without a device. The canned account and "authenticated" reply carry the same
 * account id and, by default, the same token. GatewaySession hands one shared journal to its fakes
 * and a fake clock to the gateway, then collects snapshots and failure messages through callbacks.
 * A test connects first and then reads either the current snapshot or the recorded lists.
 */
#pragma once

#include "app/live/live_gateway.h"
#include "tests/live/live_gateway_fakes.h"
#include "tests/support/fake_clock.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace ostrel::test {

inline AuthenticatedAccount testAccount(const QString &token = QStringLiteral("tok_abc")) {
    return AuthenticatedAccount::fromResponse(QJsonObject{
        {"ok", true}, {"account", QJsonObject{{"account_id", "acct_12345678"}}}, {"session_token", token}});
}

// The "authenticated" reply for the test account.
inline QJsonObject authenticatedReply(const QString &token = QStringLiteral("tok_abc")) {
    // The last element is a plain string, so whatever parses this reply has to cope with an
    // identity that is not an object.
    const QJsonArray identities{QJsonObject{{"callsign", "N0CALL"}, {"country", "US"}},
                                QJsonObject{{"callsign", "N0CALL-L"}, {"country", "CA"}}, "not a map"};
    // Some values have the wrong type: the number 5 among the favorite ids and the text "yes"
    // where the other switches hold booleans.
    const QJsonObject preferences{
        {"dashboard_channel_ids", QJsonArray{"chn_1"}},
        {"favorite_channel_ids", QJsonArray{"chn_2", 5}},
        {"last_channel_ids", QJsonObject{{"n0call-l", "chn_42"}}},
        {"notification_settings", QJsonObject{{"chat", true}, {"ptt_start", "yes"}, {"end_received", true}}},
    };
    return {
        {"type", "authenticated"},
        {"account", QJsonObject{{"account_id", "acct_12345678"},
                                {"callsign", "N0CALL"},
                                {"email", "n0call@example.org"},
                                {"station_identities", identities}}},
        {"session_token", token},
        {"network", QJsonObject{{"station", "n0call-l"}, {"client_preferences", preferences}}},
        {"audio_quality", QJsonObject{{"available", true}}},
    };
}

inline QCoro::Task<std::unique_ptr<LiveOpusCodec>> startFakeOpus(Journal journal) {
    co_return std::make_unique<FakeOpus>(journal);
}

// One gateway with fake collaborators on a fake clock, recording what it publishes.
struct GatewaySession {
    explicit GatewaySession(const QString &url, std::optional<AuthenticatedAccount> account = testAccount(),
                            bool opus = false)
        : GatewaySession(ServiceHost::parse(url), std::move(account), opus) {}

    GatewaySession(const ServiceHost &host, std::optional<AuthenticatedAccount> account, bool opus = false,
                   const QString &deviceId = QStringLiteral("device-7")) {
        LiveGatewayServices services;
        auto platform = std::make_unique<FakePlatform>(journal);
        this->platform = platform.get();
        services.platform = std::move(platform);
        services.vox = std::make_unique<FakeVox>(journal);
        services.identification = std::make_unique<FakeIdentification>(journal);
        // Both values are captured by copy, because the factory is kept in the services and can
        // run after the constructor's `deviceId` reference has ended.
        services.accountStorage = [j = journal, deviceId](const AuthenticatedAccount &) {
            return std::make_unique<FakeStorage>(j, deviceId);
        };
        // Without the flag the services keep their own default worker, and no FakeOpus is made
        // from here.
        if (opus)
            services.opusWorker = [j = journal] { return startFakeOpus(j); };

        LiveGatewayCallbacks callbacks;
        // The callbacks hold `this`, so a session must stay at one address for as long as its
        // gateway lives.
        callbacks.onSnapshot = [this](const LiveSnapshot &snapshot) { published.append(snapshot); };
        callbacks.onAuthenticationFailure = [this](const QString &message) {
            authenticationFailures.append(message);
        };
        callbacks.onSessionReplaced = [this](const QString &message) { sessionsReplaced.append(message); };
        gateway = std::make_unique<LiveGateway>(std::move(account), std::move(callbacks), host,
                                                std::move(services), clock);
    }

    void connect(const QString &password = QString(), const QString &token = QStringLiteral("tok_abc"),
                 bool takeover = false) {
        connectAs(QStringLiteral("N0CALL"), password, token, QStringLiteral("N0CALL-L"), takeover);
    }
    void connectAs(const QString &identifier, const QString &password, const QString &token,
                   const QString &station, bool takeover) {
        gateway->connect(identifier, password, token, station, {.takeoverExistingSession = takeover});
    }

    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    // The error texts published, without immediate repeats.
    QStringList errors() const {
        // Only neighbours are merged: the errors "", "", "busy", "" come out as "", "busy", "", so
        // an error that clears and returns is still visible.
        QStringList out;
        for (const auto &snapshot : published)
            if (out.isEmpty() || out.last() != snapshot.error())
                out.append(snapshot.error());
        return out;
    }
    int journalCount(const QString &entry) const { return int(journal->count(entry)); }

    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    // Not owned: the object belongs to the services moved into the gateway.
    FakePlatform *platform = nullptr;
    QList<LiveSnapshot> published;
    QStringList authenticationFailures;
    QStringList sessionsReplaced;
    // Declared last so that it is destroyed first, while the clock and the lists its callbacks
    // write to still exist.
    std::unique_ptr<LiveGateway> gateway;
};

} // namespace ostrel::test
