/*
 * Runs a real LiveGateway against a scripted WebSocket server on loopback and turns both
 * directions of the protocol into data a test can compare. ProtocolSession owns the server, the
 * gateway and the recording collaborators; connect() must succeed before receive() or drain() is
 * useful. Inbound messages are emitted on the client's own socket, while outbound ones are read
 * back from the server's raw log. The free functions at the end turn snapshot fields and literal
 * JSON text into QJsonValue, so expectations can be written as JSON.
 */
#pragma once

#include "app/live/live_gateway.h"
#include "tests/live/live_gateway_fakes.h"
#include "tests/live/live_gateway_session.h"
#include "tests/live/scripted_gateway.h"
#include "tests/support/fake_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <memory>

namespace ostrel::test {

// Chat history that keeps what it was given and answers from `stored`.
class RecordingChatHistory : public LiveChatHistory {
public:
    // Kept apart from `stored`: an upserted message is not found by messagesWithId() unless the
    // test also puts it in `stored`.
    QList<QJsonObject> upserts;
    QJsonArray stored;

    QCoro::Task<> upsert(QJsonObject message) override {
        upserts.append(message);
        co_return;
    }
    QJsonArray messagesWithId(const QString &messageId) const override {
        QJsonArray out;
        for (const auto &entry : stored)
            if (entry.toObject().value(QLatin1String("message_id")).toString() == messageId)
                out.append(entry);
        return out;
    }
    QCoro::Task<> close() override { co_return; }
};

// Identification that records channel announcements; a leaving announcement
// can be held until the test releases it.
class RecordingIdentification : public NullIdentification {
public:
    struct Announcement {
        QString channelName;
        bool connected = false;
        // Kept so that a test can call it later and see whether the gateway still regards that
        // announcement as current.
        std::function<bool()> stillCurrent;
    };
    QList<Announcement> announcements;
    bool holdLeaving = false;
    bool failLeaving = false;
    Latch release;

    QCoro::Task<> announceChannel(QString channelName, bool connected,
                                  std::function<bool()> stillCurrent) override {
        // The announcement is recorded before any wait, so a test can see a held one while it is
        // still pending. The failure flag is read after the wait, which means a held leaving
        // announcement can be released into an error. Joining announcements are neither held nor
        // failed.
        announcements.append({channelName, connected, stillCurrent});
        if (!connected && holdLeaving)
            co_await release.wait();
        if (!connected && failLeaving)
            throw std::runtime_error("Channel announcement could not play while the radio was busy.");
    }
};

class RecordingStorage : public NullAccountStorage {
public:
    // Saving does not change this value; a later load still returns what the test set, and saved
    // ids have to be read from the list.
    QString lastChannel;
    QStringList savedLastChannels;
    QList<LiveImageCacheEntries> savedImageCaches;

    QCoro::Task<QString> loadLastChannel() override { co_return lastChannel; }
    QCoro::Task<bool> saveLastChannel(QString channelId) override {
        savedLastChannels.append(channelId);
        co_return true;
    }
    QCoro::Task<bool> saveImageCache(LiveImageCacheEntries entries) override {
        savedImageCaches.append(entries);
        co_return true;
    }
};

// One gateway connected to a scripted server, with recording collaborators, on a
// fake clock. Inbound messages go straight into the gateway's handler; outbound
// ones are read as the raw text frames the server received.
struct ProtocolSession {
    explicit ProtocolSession(const QString &lastChannel = QString()) : initialLastChannel(lastChannel) {
        LiveGatewayServices services;
        auto platform = std::make_unique<FakePlatform>(journal);
        this->platform = platform.get();
        services.platform = std::move(platform);
        auto identification = std::make_unique<RecordingIdentification>();
        this->identification = identification.get();
        services.identification = std::move(identification);
        // Runs whenever the gateway asks for an account's storage, so `storage` points to the
        // newest one and is null until the first is made. The gateway side owns the object.
        // `initialLastChannel` is read at that moment, not when the session is built.
        services.accountStorage = [this](const AuthenticatedAccount &) {
            auto made = std::make_unique<RecordingStorage>();
            made->lastChannel = initialLastChannel;
            storage = made.get();
            return made;
        };
        services.chatHistory = [this](const QString &) {
            auto made = std::make_unique<RecordingChatHistory>();
            chatHistory = made.get();
            return made;
        };
        LiveGatewayCallbacks callbacks;
        callbacks.onSnapshot = [this](const LiveSnapshot &snapshot) { published.append(snapshot); };
        callbacks.onChannelPasswordRequired =
            [this](const QString &message) -> QCoro::Task<std::optional<QString>> {
            // The prompt is recorded before the possible wait, so a test can see it while the
            // answer is held back, and `message` is not touched after the coroutine resumes.
            passwordPrompts.append(message);
            if (holdPasswordPrompt)
                co_await passwordGiven.wait();
            // Answers are used in order, one for each prompt. With none left the prompt yields
            // nullopt, and a test can also queue a nullopt explicitly.
            co_return passwordAnswers.isEmpty() ? std::nullopt : passwordAnswers.takeFirst();
        };
        gateway = std::make_unique<LiveGateway>(testAccount(), std::move(callbacks),
                                                ServiceHost::parse(server.url()), std::move(services), clock);
    }

    // Connects, authenticates with `reply` and forgets what the gateway sent on the way.
    bool connect(const QJsonObject &reply = authenticatedReply()) {
        // The reply is captured by value because the authenticate message arrives later, from the
        // event loop. The handler stays installed afterwards, so a repeated authenticate gets the
        // same reply until a test replaces it.
        server.onMessage = [this, reply](int index, const QJsonObject &message) {
            if (message.value(QLatin1String("type")).toString() == QLatin1String("authenticate"))
                server.send(index, reply);
        };
        gateway->connect(QStringLiteral("N0CALL"), QString(), QStringLiteral("tok_abc"),
                         QStringLiteral("N0CALL-L"));
        // A connection that isn't up within five seconds gives false rather than a test failure,
        // so the caller has to check the result.
        if (!QTest::qWaitFor([this] { return snapshot().status() == LiveStatus::connected; }, 5000))
            return false;
        drain();
        return true;
    }

    // Hands one message to the gateway at once, as its socket reports one.
    void receive(const QJsonObject &message) {
        receiveText(QString::fromUtf8(QJsonDocument(message).toJson()));
    }
    void receiveText(const QString &text) {
        // Emitting the signal on the client's socket skips the network. The check returns from
        // this helper only; the calling test carries on after a failure.
        QWebSocket *socket = gateway->connection().channel();
        QVERIFY2(socket, "no connection to receive on");
        Q_EMIT socket->textMessageReceived(text);
    }

    // Every frame the gateway wrote since the last drain, in order. A marker the
    // test writes last tells when everything before it has arrived.
    QStringList drain() {
        // The text must equal the frame the gateway writes, character for character, for example
        // {"type":"test_marker","n":1}. This relies on compact output with the keys in the order
        // given. The rising number keeps an earlier marker from ending a later wait.
        const QString marker = QStringLiteral("{\"type\":\"test_marker\",\"n\":%1}").arg(++_markers);
        gateway->send(LiveMessage{{QStringLiteral("type"), QStringLiteral("test_marker")},
                                  {QStringLiteral("n"), _markers}});
        // A timeout is not reported; the frames that have arrived by then are returned.
        static_cast<void>(QTest::qWaitFor([&] { return server.raw().contains(marker); }, 5000));
        QStringList out = server.raw().mid(_consumed);
        // The position counts the marker too. With 3 frames already consumed, two new ones and a
        // marker make 6: mid(3) gives three, the marker is removed, two are returned and the next
        // drain starts at 6.
        _consumed = int(server.raw().size());
        out.removeAll(marker);
        return out;
    }
    QList<QJsonObject> drainObjects() {
        QList<QJsonObject> out;
        for (const QString &text : drain())
            out.append(QJsonDocument::fromJson(text.toUtf8()).object());
        return out;
    }

    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }

    QString initialLastChannel;
    FakeClock clock;
    ScriptedGateway server;
    Journal journal = std::make_shared<QStringList>();
    FakePlatform *platform = nullptr;
    RecordingIdentification *identification = nullptr;
    RecordingStorage *storage = nullptr;
    RecordingChatHistory *chatHistory = nullptr;
    QList<LiveSnapshot> published;
    QStringList passwordPrompts;
    QList<std::optional<QString>> passwordAnswers;
    bool holdPasswordPrompt = false;
    Latch passwordGiven;
    std::unique_ptr<LiveGateway> gateway;

private:
    int _markers = 0;
    int _consumed = 0;
};

// These overloads are picked by the return type of each snapshot getter in snapshotField(), so a
// field of a new type needs one that accepts it.
inline QJsonValue snapshotValue(bool value) {
    return value;
}
inline QJsonValue snapshotValue(int value) {
    return value;
}
inline QJsonValue snapshotValue(double value) {
    return value;
}
inline QJsonValue snapshotValue(const QString &value) {
    return value;
}
inline QJsonValue snapshotValue(LiveStatus value) {
    return liveStatusText(value);
}
inline QJsonValue snapshotValue(const QJsonArray &value) {
    return value;
}
inline QJsonValue snapshotValue(const QJsonObject &value) {
    return value;
}
inline QJsonValue snapshotValue(const QStringList &value) {
    return QJsonArray::fromStringList(value);
}
inline QJsonValue snapshotValue(const LiveStringMap &value) {
    QJsonObject out;
    for (auto it = value.constBegin(); it != value.constEnd(); ++it)
        out.insert(it.key(), it.value());
    return out;
}
// An absent map becomes null and an empty one becomes {}, so a test can tell the two apart.
inline QJsonValue snapshotValue(const std::optional<LiveSwitchMap> &value) {
    if (!value)
        return QJsonValue(QJsonValue::Null);
    QJsonObject out;
    for (auto it = value->constBegin(); it != value->constEnd(); ++it)
        out.insert(it.key(), it.value());
    return out;
}
inline QJsonValue snapshotValue(const std::optional<int> &value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// A snapshot field by name, as JSON (absent optionals read as null).
inline QJsonValue snapshotField(const LiveSnapshot &snapshot, const QString &name) {
// Expands to one name comparison for each field in the list; the type and initial value are
// ignored. A name that matches no field falls through to Undefined, which differs from the null of
// an absent optional, so a misspelt name does not pass for an empty field.
#define OSTREL_FIELD_VALUE(T, field, initial)                                                                \
    if (name == QLatin1String(#field))                                                                       \
        return snapshotValue(snapshot.field());
    OSTREL_LIVE_SNAPSHOT_FIELDS(OSTREL_FIELD_VALUE)
#undef OSTREL_FIELD_VALUE
    return QJsonValue(QJsonValue::Undefined);
}

inline QJsonObject parseObject(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
// The brackets let a bare value such as 5 be parsed as the array [5] and taken out again. Text
// that does not parse gives an empty array, and so Undefined.
inline QJsonValue parseValue(const char *json) {
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

} // namespace ostrel::test
