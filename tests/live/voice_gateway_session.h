#pragma once

#include "app/live/live_gateway.h"
#include "tests/live/live_gateway_fakes.h"
#include "tests/live/live_gateway_session.h"
#include "tests/live/scripted_gateway.h"
#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <optional>

namespace ostrel::test {

// The audio side of the platform: permission, capture and playback, all scripted.
class VoicePlatform : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    bool permission = true;
    bool captureStarts = true;
    double speakerLevel = 1.0;
    int permissionRequests = 0;
    int captureStartsRequested = 0;
    // Played frames; the silent stand-ins the playout buffer sends for late
    // frames (this codec conceals with silence) are only counted.
    QList<std::pair<int, QByteArray>> queued;
    int silentStandIns = 0;
    QStringList overlayBehaviors;

    QCoro::Task<bool> requestPermission() override {
        ++permissionRequests;
        co_return permission;
    }
    QCoro::Task<bool> startCapture() override {
        ++captureStartsRequested;
        co_return captureStarts;
    }
    QCoro::Task<> queuePcm(int sequence, QByteArray pcm) override {
        if (pcm == QByteArray(pcm.size(), '\0'))
            ++silentStandIns;
        else
            queued.append({sequence, pcm});
        co_return;
    }
    QCoro::Task<QVariantMap> getAudioLevels() override {
        co_return QVariantMap{{QStringLiteral("speaker"), speakerLevel}, {QStringLiteral("microphone"), 1.0}};
    }
    void setOverlayPttBehavior(const QString &behavior) override { overlayBehaviors.append(behavior); }
};

// A codec whose answers come back through the event loop like the worker's:
// a packet is "op" + the frame's first two samples; a decoded frame repeats the
// packet's bytes. `capacity` bounds the requests in flight.
class ScriptedOpus : public LiveOpusCodec {
public:
    struct Request {
        bool encode = false;
        bool reset = false;
        int bitrate = 0;
        QByteArray data;
    };
    QList<Request> requests;
    int capacity = 64;
    int inFlight = 0;
    bool failNext = false;
    bool running = true;
    // While set, answers wait for release().
    bool holding = false;

    void release() {
        holding = false;
        for (auto &answer : std::exchange(_held, {}))
            QTimer::singleShot(0, &_context, std::move(answer));
    }

    bool isRunning() const override { return running; }
    bool encode(const QByteArray &pcm, bool reset, int bitrate, Completion done) override {
        return post({true, reset, bitrate, pcm}, std::move(done));
    }
    bool decode(const QByteArray &packet, bool reset, Completion done) override {
        return post({false, reset, 0, packet}, std::move(done));
    }
    QCoro::Task<> close() override {
        running = false;
        co_return;
    }

    static QByteArray packetFor(const QByteArray &pcm) { return QByteArray("op") + pcm.left(4); }
    static QByteArray frameFor(const QByteArray &packet) {
        QByteArray frame(1920, '\0');
        for (int i = 0; i < frame.size(); ++i)
            frame[i] = packet.at(i % packet.size());
        return frame;
    }

private:
    // Answers die with the codec, as a closed worker's would.
    QObject _context;
    QList<std::function<void()>> _held;

    bool post(Request request, Completion done) {
        if (!running)
            throw std::runtime_error("Opus worker closed");
        if (inFlight >= capacity)
            return false;
        ++inFlight;
        requests.append(request);
        const bool fail = std::exchange(failNext, false);
        std::function<void()> answer = [this, request, fail, done = std::move(done)] {
            --inFlight;
            if (fail)
                done({}, std::make_exception_ptr(std::runtime_error("Opus encode failed: -3")));
            else
                done(request.encode ? packetFor(request.data) : frameFor(request.data), nullptr);
        };
        if (holding)
            _held.append(std::move(answer));
        else
            QTimer::singleShot(0, &_context, std::move(answer));
        return true;
    }
};

class RecordingVoiceHistory : public NullVoiceHistory {
public:
    QList<std::pair<QByteArray, int>> appended;
    bool reviewing = false;
    bool inhibiting = false;
    void append(const QByteArray &pcm, int bitrate) override { appended.append({pcm, bitrate}); }
    bool isReviewing() const override { return reviewing; }
    bool inhibitsAutomaticPtt() const override { return inhibiting; }
};

// Identification that can block transmitting.
class BlockingIdentification : public FakeIdentification {
public:
    using FakeIdentification::FakeIdentification;
    bool blocking = false;
    bool blocked() const override { return blocking; }
};

inline QCoro::Task<std::unique_ptr<LiveOpusCodec>> handOver(std::unique_ptr<ScriptedOpus> codec) {
    co_return std::move(codec);
}

// A 20 ms frame whose every sample is `value`.
inline QByteArray constantFrame(qint16 value) {
    QByteArray frame(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i)
        qToLittleEndian<qint16>(value, frame.data() + 2 * i);
    return frame;
}

// A gateway against a scripted loopback server, on a fake clock, with a
// scripted audio platform; optionally an Opus codec and a voice history.
struct VoiceSession {
    using PlatformFactory = std::function<std::unique_ptr<VoicePlatform>(Journal journal)>;

    explicit VoiceSession(bool opus = false, PlatformFactory makePlatform = {}) {
        settings = std::make_unique<QSettings>(preferencesDir.filePath(QStringLiteral("ostrel.ini")),
                                               QSettings::IniFormat);
        LiveGatewayServices services;
        auto voicePlatform = makePlatform ? makePlatform(journal) : std::make_unique<VoicePlatform>(journal);
        platform = voicePlatform.get();
        services.platform = std::move(voicePlatform);
        auto madeVox = std::make_unique<FakeVox>(journal);
        vox = madeVox.get();
        services.vox = std::move(madeVox);
        auto madeIdentification = std::make_unique<BlockingIdentification>(journal);
        identification = madeIdentification.get();
        services.identification = std::move(madeIdentification);
        services.accountStorage = [j = journal](const AuthenticatedAccount &) {
            return std::make_unique<FakeStorage>(j, QStringLiteral("device-7"));
        };
        services.voiceHistory = [this](const QString &, std::function<void(bool)>) {
            auto made = std::make_unique<RecordingVoiceHistory>();
            history = made.get();
            return made;
        };
        services.preferences = [this] { return settings.get(); };
        if (opus) {
            services.opusWorker = [this] {
                auto made = std::make_unique<ScriptedOpus>();
                codec = made.get();
                return handOver(std::move(made));
            };
        }
        LiveGatewayCallbacks callbacks;
        callbacks.onSnapshot = [this](const LiveSnapshot &snapshot) { published.append(snapshot); };
        gateway = std::make_unique<LiveGateway>(testAccount(), std::move(callbacks),
                                                ServiceHost::parse(server.url()), std::move(services), clock);
        server.onMessage = [this](int index, const QJsonObject &message) {
            if (message.value(QLatin1String("type")).toString() == QLatin1String("authenticate")) {
                QJsonObject reply = authenticatedReply();
                if (offerOpusTransport)
                    reply.insert(QStringLiteral("audio_transport"),
                                 QJsonObject{{"version", 1}, {"codec", "opus"}});
                server.send(index, reply);
            }
            if (onMessage)
                onMessage(index, message);
        };
    }

    ~VoiceSession() {
        // Late codec answers must not reach a gateway that is gone.
        gateway.reset();
        QCoreApplication::processEvents();
    }

    // Connected and in channel "chn_1"; the server then records binary frames too.
    bool join(const QString &channelId = QStringLiteral("chn_1")) {
        gateway->connect(QString(), QStringLiteral("tok_abc"), QStringLiteral("tok_abc"),
                         QStringLiteral("N0CALL-L"));
        if (!QTest::qWaitFor([this] { return snapshot().status() == LiveStatus::connected; }, 5000))
            return false;
        QObject::connect(server.socket(0), &QWebSocket::binaryMessageReceived, server.socket(0),
                         [this](const QByteArray &frame) {
                             binary.append(frame);
                             textsBeforeBinary.append(server.messages(0).size());
                         });
        return serverJoins(channelId);
    }

    // The server confirms a join of `channelId` on connection `index`, as it does after "join_channel".
    bool serverJoins(const QString &channelId, int index = 0) {
        server.send(index, {{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", channelId}}}});
        return QTest::qWaitFor([&] { return snapshot().channelId() == channelId; }, 5000);
    }
    // The server reports that the station left its channel.
    bool serverLeaves(int index = 0) {
        server.send(index, {{"type", "channel_left"}, {"channel_id", snapshot().channelId()}});
        return QTest::qWaitFor([&] { return snapshot().channelId().isEmpty(); }, 5000);
    }

    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    QList<QJsonObject> sent(const QString &type) const { return server.ofType(0, type); }
    // Message types the gateway sent on its first connection, in order.
    QStringList sentTypes() const {
        QStringList out;
        for (const auto &message : server.messages(0))
            out.append(message.value(QLatin1String("type")).toString());
        return out;
    }
    void reply(const QJsonObject &message) { server.send(0, message); }
    int journalCount(const QString &entry) const { return int(journal->count(entry)); }
    int alerts(const QString &kind) const {
        return int(journal->count(QStringLiteral("alert:%1:sound").arg(kind)) +
                   journal->count(QStringLiteral("alert:%1:quiet").arg(kind)));
    }

    // Presses PTT and waits until "ptt_start" reached the server; its request id.
    QString press() {
        const qsizetype before = sent(QStringLiteral("ptt_start")).size();
        gateway->startPtt();
        if (!QTest::qWaitFor([&] { return sent(QStringLiteral("ptt_start")).size() > before; }, 5000))
            return QString();
        return sent(QStringLiteral("ptt_start")).last().value(QLatin1String("ptt_request_id")).toString();
    }
    // Presses and has the server grant the floor.
    bool talk(bool leaseConfirmation = false) {
        const QString requestId = press();
        if (requestId.isEmpty())
            return false;
        reply({{"type", "ptt_ack"},
               {"state", "transmitting"},
               {"lease_confirmation", leaseConfirmation},
               {"ptt_request_id", requestId}});
        return QTest::qWaitFor([this] { return snapshot().transmitting(); }, 5000);
    }
    // Waits for received frames to reach the playout buffer and moves the fake
    // clock on, a millisecond at a time, until `count` frames have been played.
    // How far it moved is kept in playoutMs.
    bool playedOut(qsizetype count) {
        playoutMs = 0;
        QElapsedTimer real;
        real.start();
        while (platform->queued.size() < count && real.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (gateway->receivePath().playout().depth() > 0) {
                clock.advance(1);
                ++playoutMs;
            }
        }
        return platform->queued.size() == count;
    }
    qint64 playoutMs = 0;

    // Waits until the server has received `count` text messages of this type.
    bool waitSent(const QString &type, qsizetype count) {
        return QTest::qWaitFor([&] { return sent(type).size() >= count; }, 5000);
    }

    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    QTemporaryDir preferencesDir;
    std::unique_ptr<QSettings> settings;
    ScriptedGateway server;
    bool offerOpusTransport = false;
    std::function<void(int, const QJsonObject &)> onMessage;
    QList<QByteArray> binary;
    // For each binary message, how many text messages had arrived before it.
    QList<qsizetype> textsBeforeBinary;
    VoicePlatform *platform = nullptr;
    FakeVox *vox = nullptr;
    ScriptedOpus *codec = nullptr;
    RecordingVoiceHistory *history = nullptr;
    BlockingIdentification *identification = nullptr;
    QList<LiveSnapshot> published;
    std::unique_ptr<LiveGateway> gateway;
};

} // namespace ostrel::test
