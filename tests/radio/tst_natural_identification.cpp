/*
 * Tests how a client of the voice service turns a callsign or a channel event into audio, and how
 * it copes with refusals, busy answers and malformed data. The scripted tests queue answers on a
 * small HTTP server and use a fake clock, so back-off takes no real time; the last test runs
 * against a gateway process over TLS. A preparation is either awaited with waitTask, which passes
 * on its IdentificationError, or run detached into an Outcome that the test polls. Clock and
 * settings are lent to the clients, so each test declares them first.
 */
#include "app/core/unhandled_error.h"
#include "app/radio/identification_audio.h"
#include "app/radio/natural_identification.h"
#include "app/voice/wav_header.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/pulse_test_devices.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/task_wait.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <optional>

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kStation = QStringLiteral("W1OST-L");

// Fills the PCM with samples that alternate between -value and +value, so it is not silent. The
// length serves as a label: 1600 samples give 3200 bytes, and cacheLimits tells answers apart by
// that size.
QByteArray wavOf(int samples, qint16 value = 1000) {
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(i % 2 ? value : qint16(-value), pcm.data() + 2 * i);
    return pcm16WavHeader(pcm.size(), 16000) + pcm;
}

// An empty phrase is left out altogether, which makes the row for an announcement without one. The
// bytes are encoded as given, so a non-WAV argument yields valid base64 around bad audio.
QJsonObject okAnswer(const QByteArray &wav, const QString &phrase = {}) {
    QJsonObject answer{{"ok", true}, {"audio", QString::fromLatin1(wav.toBase64())}};
    if (!phrase.isEmpty())
        answer.insert("phrase", phrase);
    return answer;
}

// The retryable flag is what earns a 503 another attempt: the row "503 not retryable" sends the
// same status without it and fails at once.
QJsonObject busyAnswer() {
    return {{"ok", false}, {"error", "Busy."}, {"retryable", true}};
}

// A preparation running on its own, settled into `result` or `error`.
struct Outcome {
    std::optional<QByteArray> result;
    QString error;
    // An error counts by its text alone, so an IdentificationError with an empty message would
    // leave this false and the waiting test would time out.
    bool done() const { return result || !error.isEmpty(); }
};

// Takes the task by value so that the coroutine frame keeps it alive after the caller moves on.
// The outcome is a bare pointer and must stay at its address until the preparation settles.
// Exceptions other than IdentificationError pass through to whoever runs this task.
QCoro::Task<> settleInto(QCoro::Task<QByteArray> task, Outcome *outcome) {
    try {
        outcome->result = co_await task;
    } catch (const IdentificationError &error) {
        outcome->error = error.message();
    }
}

// Status 0 means that no HTTP answer came, because the wait timed out or the connection failed.
struct HttpAnswer {
    int status = 0;
    QJsonObject json;
};

// A raw POST to the reference gateway, for what the client never sends.
HttpAnswer postJson(const GatewayProcess &server, const QString &path, const QJsonObject &body) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.apiUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(server.sslConfiguration());
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000))
        return {};
    reply->deleteLater();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

} // namespace

class TestNaturalIdentification : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Counts up so that each store() call opens a new file and no test sees voices cached by
    // another. To share a store, a test gives several clients the same QSettings.
    int _stores = 0;

    std::unique_ptr<QSettings> store() {
        return std::make_unique<QSettings>(_dir.filePath(QStringLiteral("store-%1.ini").arg(++_stores)),
                                           QSettings::IniFormat);
    }

    // Clock and settings go in as plain pointers and must outlive the client. With null settings
    // there is no device store, just the client's own memory. The token is captured by value, so
    // the callback stays valid after this returns.
    static std::unique_ptr<NaturalIdentificationAudio> client(const QUrl &apiRoot, Clock &clock,
                                                              QSettings *settings, QString token = "tok",
                                                              const QSslConfiguration &ssl = {}) {
        NaturalIdentificationAudio::Environment environment;
        environment.apiRoot = apiRoot;
        if (!ssl.isNull())
            environment.sslConfiguration = ssl;
        environment.store = settings;
        environment.clock = &clock;
        environment.sessionToken = [token] { return token; };
        return std::make_unique<NaturalIdentificationAudio>(std::move(environment));
    }

    // Lets the network and the fake clock run until the outcome is in.
    static bool settle(const Outcome &outcome, FakeClock &clock, int stepMs = 0, int timeoutMs = 20000) {
        // Each poll moves the fake clock by stepMs. At the default of 0 the clock stands still, so
        // a preparation waiting out a back-off would not finish and this returns false after
        // timeoutMs of real time.
        return QTest::qWaitFor(
            [&] {
                if (stepMs)
                    clock.advance(stepMs);
                return outcome.done();
            },
            timeoutMs);
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // How each answer of the voice service ends a preparation.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // True picks prepareChannel for the channel Lobby, false picks prepare. In the error
        // column below, an empty text means that the preparation must succeed.
        QTest::addColumn<bool>("announcement");
        QTest::addColumn<QString>("error");
        const auto json = [](const QJsonObject &o) {
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        const QByteArray wav = wavOf(16000);
        QTest::newRow("no endpoint") << 404 << json({{"ok", false}}) << false
                                     << NaturalIdentificationAudio::notDeployedText();
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false
                                  << NaturalIdentificationAudio::invalidResponseText();
        QTest::newRow("JSON array") << 200 << QByteArray("[1]") << false
                                    << NaturalIdentificationAudio::invalidResponseText();
        QTest::newRow("broken base64") << 200 << json({{"ok", true}, {"audio", "@@@"}}) << false
                                       << NaturalIdentificationAudio::invalidAudioText();
        QTest::newRow("not a WAV") << 200 << json(okAnswer("junk")) << false
                                   << QStringLiteral("Choose a 16-bit PCM WAV recording.");
        QTest::newRow("refused with a reason")
            << 403 << json({{"ok", false}, {"error", "Not yours."}}) << false << QStringLiteral("Not yours.");
        QTest::newRow("refused without one")
            << 500 << json({}) << false << NaturalIdentificationAudio::failedText();
        QTest::newRow("503 not retryable")
            << 503 << json({{"ok", false}}) << false << NaturalIdentificationAudio::failedText();
        QTest::newRow("ok false") << 200 << json({{"ok", false}, {"audio", "AAAA"}}) << false
                                  << NaturalIdentificationAudio::failedText();
        QTest::newRow("announcement without phrase")
            << 200 << json(okAnswer(wav)) << true << NaturalIdentificationAudio::outdatedServiceText();
        // The phrase has to match in full. For the channel Lobby that is "Connected to Lobby
        // Channel.", so this shorter wording is refused although the audio itself is good.
        QTest::newRow("announcement, other phrase")
            << 200 << json(okAnswer(wav, "Connected to Lobby.")) << true
            << NaturalIdentificationAudio::outdatedServiceText();
        QTest::newRow("announcement")
            << 200 << json(okAnswer(wav, "Connected to Lobby Channel.")) << true << "";
        // The body is 2,700,001 blanks, which is no JSON either; expecting the size text pins down
        // that size is judged before content.
        QTest::newRow("too large") << 200 << QByteArray(2'700'001, ' ') << false
                                   << NaturalIdentificationAudio::tooLargeText();
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, announcement);
        QFETCH(QString, error);
        ScriptedHttpServer server;
        server.enqueue({status, body});
        FakeClock clock;
        auto natural = client(server.apiRoot(), clock, nullptr);
        Outcome outcome;
        runDetached(settleInto(announcement ? natural->prepareChannel(kStation, "jane", "Lobby", true)
                                            : natural->prepare("W1OST", kStation, "jane"),
                               &outcome),
                    "test");
        QVERIFY(settle(outcome, clock));
        QCOMPARE(outcome.error, error);
        QCOMPARE(server.requestCount(), 1);
        // Without an error the memory must hold a key; with one it must be empty.
        QVERIFY2(natural->memoryKeys().isEmpty() == !error.isEmpty(), "a failed preparation is forgotten");
    }

    // Pins down what is sent and how the same input is normalised for the cache. prepare sends the
    // callsign as typed, blanks and lower case included, while the cache key holds W1OST; the R in
    // that key comes from the station, since the callsign ended in l. prepareChannel gets no
    // callsign and derives W1OST from the station W1OST-L.
    void requestFields() {
        ScriptedHttpServer server;
        server.enqueueJson(200, okAnswer(wavOf(1600)));
        server.enqueueJson(200, okAnswer(wavOf(1600), "Disconnected from Net Control Channel."));
        FakeClock clock;
        auto natural = client(server.apiRoot(), clock, nullptr, "secret-token");
        waitTask(natural->prepare(" w1ost-l ", "W1OST-R", "john"));
        // The run of blank, tab and blank collapses to one blank and the ends are trimmed, so the
        // request, the expected phrase and the key agree on Net Control.
        waitTask(natural->prepareChannel(kStation, "jane", "  Net \t Control ", false));
        QCOMPARE(server.requests().size(), 2);
        const auto &id = server.requests().at(0);
        QCOMPARE(id.path, QByteArray("/api/v1/identification/voice"));
        QVERIFY(id.headers.value("content-type").startsWith("application/json"));
        QCOMPARE(id.json(), QJsonObject({{"session_token", "secret-token"},
                                         {"callsign", " w1ost-l "},
                                         {"station", "W1OST-R"},
                                         {"voice", "john"}}));
        QCOMPARE(server.requests().at(1).json(), QJsonObject({{"session_token", "secret-token"},
                                                              {"callsign", "W1OST"},
                                                              {"station", "W1OST-L"},
                                                              {"voice", "jane"},
                                                              {"channel_name", "Net Control"},
                                                              {"channel_event", "disconnected"}}));
        QCOMPARE(natural->memoryKeys(),
                 QStringList({"ostrel.identification.audio.v3.john.W1OST.R",
                              "ostrel.channel.audio.v1.jane.disconnected.Net Control"}));
    }

    void refusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("voice");
        // Empty selects prepare, anything else prepareChannel. The blank channel is therefore made
        // of blanks and a tab, as an empty string would test the wrong method.
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("error");
        QTest::newRow("signed out") << ""
                                    << "jane"
                                    << "" << NaturalIdentificationAudio::signInText();
        QTest::newRow("unknown voice") << "tok"
                                       << "bob"
                                       << "" << NaturalIdentificationAudio::selectVoiceText();
        QTest::newRow("blank channel") << "tok"
                                       << "jane"
                                       << " \t " << NaturalIdentificationAudio::invalidChannelText();
        QTest::newRow("long channel")
            << "tok"
            << "jane" << QString(121, u'x') << NaturalIdentificationAudio::invalidChannelText();
    }
    void refusedBeforeAnyRequest() {
        QFETCH(QString, token);
        QFETCH(QString, voice);
        QFETCH(QString, channel);
        QFETCH(QString, error);
        ScriptedHttpServer server;
        FakeClock clock;
        auto natural = client(server.apiRoot(), clock, nullptr, token);
        try {
            if (channel.isEmpty())
                waitTask(natural->prepare("W1OST", kStation, voice));
            else
                waitTask(natural->prepareChannel(kStation, voice, channel, true));
            QFAIL("prepared");
        } catch (const IdentificationError &e) {
            QCOMPARE(e.message(), error);
        }
        QCOMPARE(server.requestCount(), 0);
    }

    // Busy answers are retried after 2, 4, 8 and 16 s on the clock; a fifth gives up.
    void busyRetries_data() {
        QTest::addColumn<int>("busyAnswers");
        QTest::newRow("ready on the fifth attempt") << 4;
        QTest::newRow("busy five times") << 5;
    }
    void busyRetries() {
        QFETCH(int, busyAnswers);
        ScriptedHttpServer server;
        for (int i = 0; i < busyAnswers; ++i)
            server.enqueueJson(503, busyAnswer());
        // After five busy answers this good one stays in the queue: the client gives up with its
        // fifth request, as the final count of 5 shows.
        server.enqueueJson(200, okAnswer(wavOf(1600)));
        FakeClock clock;
        auto natural = client(server.apiRoot(), clock, nullptr);
        Outcome outcome;
        runDetached(settleInto(natural->prepare("W1OST", kStation, "jane"), &outcome), "test");
        const int delays[] = {2000, 4000, 8000, 16000};
        // Both rows pass through the four back-offs: min(4 + 1, 5) and min(5 + 1, 5) are both 5,
        // so attempt runs from 1 to 4. The fifth request then gets either the voice or the last
        // busy answer.
        for (int attempt = 1; attempt < qMin(busyAnswers + 1, 5); ++attempt) {
            QTRY_COMPARE(server.requestCount(), attempt);
            // The busy answer is in once the back-off is the only timer left.
            QTRY_COMPARE(clock.nextDeadlineIn(), qint64(delays[attempt - 1]));
            // Stopping 1 ms short, at 1999 ms for the first retry, and giving the network 50 ms of
            // real time shows that no request leaves early. The last millisecond then fires the
            // timer.
            clock.advance(delays[attempt - 1] - 1);
            QTest::qWait(50);
            QCOMPARE(server.requestCount(), attempt);
            clock.advance(1);
        }
        QVERIFY(settle(outcome, clock));
        QCOMPARE(server.requestCount(), 5);
        QCOMPARE(outcome.error, busyAnswers == 5 ? NaturalIdentificationAudio::busyText() : QString());
    }

    // Memory keeps 16 ID voices (oldest dropped first); the device store never
    // holds more than 16; an entry there that no longer decodes is fetched again.
    void cacheLimits() {
        ScriptedHttpServer server;
        // Each answer has its own length, 1600 + i samples, so the size of a returned voice tells
        // which request produced it.
        for (int i = 0; i < 18; ++i)
            server.enqueueJson(200, okAnswer(wavOf(1600 + i)));
        FakeClock clock;
        auto settings = store();
        auto natural = client(server.apiRoot(), clock, settings.get());
        // The callsigns run from W10OST to W26OST, one more than memory holds. W10OST is dropped,
        // which leaves W11OST as the oldest key.
        for (int i = 0; i < 17; ++i)
            waitTask(natural->prepare(QStringLiteral("W%1OST").arg(i + 10), kStation, "jane"));
        QCOMPARE(natural->memoryKeys().size(), 16);
        QCOMPARE(natural->memoryKeys().first(),
                 QStringLiteral("ostrel.identification.audio.v3.jane.W11OST.L"));
        QStringList stored;
        for (const QString &key : settings->allKeys())
            if (key.startsWith("ostrel.identification.audio.v3."))
                stored << key;
        QCOMPARE(stored.size(), 16);

        // Served from memory and from the store without asking again.
        QCOMPARE(waitTask(natural->prepare("W26OST", kStation, "jane")).size(), (1600 + 16) * 2);
        auto second = client(server.apiRoot(), clock, settings.get());
        QCOMPARE(waitTask(second->prepare("W26OST", kStation, "jane")).size(), (1600 + 16) * 2);
        QCOMPARE(server.requestCount(), 17);

        // A third client is needed to notice this change, because the first two would still answer
        // from memory. The eighteenth answer has 1617 samples, so 3234 bytes prove a new fetch.
        settings->setValue("ostrel.identification.audio.v3.jane.W26OST.L", "bm90IGEgV0FW");
        auto third = client(server.apiRoot(), clock, settings.get());
        QCOMPARE(waitTask(third->prepare("W26OST", kStation, "jane")).size(), (1600 + 17) * 2);
        QCOMPARE(server.requestCount(), 18);
    }

    // Against the reference gateway over TLS, with espeak-ng behind it.
    void referenceGateway() {
        // One synthesis at a time, so that the six parallel clients further down run into busy
        // answers.
        GatewayProcess server({.extraArguments = {"--voice-synthesis-limit", "1"}});
        QVERIFY2(server.isReady(), qPrintable(server.errorString()));
        const HttpAnswer login =
            postJson(server, "/auth/login",
                     {{"identifier", "W1OST"}, {"password", "ostrel-w1ost"}, {"client_name", "android"}});
        QCOMPARE(login.status, 200);
        const QString token = login.json.value("session_token").toString();
        QVERIFY(!token.isEmpty());

        // A spoken ID: a WAV the client accepts, 1 to 10 s long and not silent.
        const HttpAnswer spoken = postJson(
            server, "/identification/voice",
            {{"session_token", token}, {"callsign", "W1OST"}, {"station", kStation}, {"voice", "jane"}});
        QCOMPARE(spoken.status, 200);
        const QByteArray wav = QByteArray::fromBase64(spoken.json.value("audio").toString().toLatin1());
        const QByteArray pcm = decodeIdWav(wav);
        const double seconds = pcm.size() / 2 / double(kIdSampleRate);
        QVERIFY2(seconds >= 1 && seconds <= 10, qPrintable(QString::number(seconds)));
        QVERIFY(rmsLevel(pcm) > 300);

        // The client prepares it, keeps it, and serves it later without the network.
        FakeClock clock;
        auto settings = store();
        auto natural = client(QUrl(server.apiUrl()), clock, settings.get(), token, server.sslConfiguration());
        const QByteArray john = waitTask(natural->prepare("w1ost", kStation, "john"), 30000);
        QVERIFY(rmsLevel(john) > 300);
        QVERIFY2(john != pcm, "two different voices");
        const QByteArray announcement =
            waitTask(natural->prepareChannel(kStation, "jane", "Lobby Channel", true), 30000);
        QVERIFY(announcement.size() > kIdSampleRate * 2);

        // Refusals, none of which reaches espeak-ng.
        const int started = server.log().count("Voice synthesis started");
        // Three so far: the raw request, john's ID and the channel announcement. The count is
        // compared again after the refusals to show that none of them started another.
        QCOMPARE(started, 3);
        QCOMPARE(postJson(server, "/identification/voice",
                          {{"session_token", "forged"},
                           {"callsign", "W1OST"},
                           {"station", kStation},
                           {"voice", "jane"}})
                     .status,
                 401);
        // Shell syntax, the shape of a command-line option, a line break and an empty callsign:
        // each must be answered 400 before synthesis.
        for (const QString &callsign : {QStringLiteral("W1OST; rm -rf ~"), QStringLiteral("--help"),
                                        QStringLiteral("W1OST\nlink"), QStringLiteral("")}) {
            const HttpAnswer refused = postJson(
                server, "/identification/voice",
                {{"session_token", token}, {"callsign", callsign}, {"station", kStation}, {"voice", "jane"}});
            QCOMPARE(refused.status, 400);
        }
        QCOMPARE(postJson(server, "/identification/voice",
                          {{"session_token", token},
                           {"callsign", "W1OST"},
                           {"station", kStation},
                           {"voice", "jane"},
                           {"channel_name", "Lobby\" -w /tmp/x"},
                           {"channel_event", "connected"}})
                     .status,
                 400);
        // The station is well formed but belongs to another callsign than the session's W1OST,
        // hence 403 and not 400.
        QCOMPARE(
            postJson(
                server, "/identification/voice",
                {{"session_token", token}, {"callsign", "W1OST"}, {"station", "K2TALK-L"}, {"voice", "jane"}})
                .status,
            403);
        QCOMPARE(server.log().count("Voice synthesis started"), started);

        // Six at once against one synthesis at a time: some are told to come
        // back, and every client either gets its voice or the busy sentence.
        const int busyBefore = server.log().count("Voice synthesis busy");
        std::vector<std::unique_ptr<NaturalIdentificationAudio>> clients;
        // An array keeps the addresses given to settleInto fixed; a growing vector could move the
        // outcomes while preparations still have to write to them.
        std::array<Outcome, 6> outcomes;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(
                client(QUrl(server.apiUrl()), clock, nullptr, token, server.sslConfiguration()));
            // The callsigns differ, K0ABC to K5ABC, and the clients have no store, so each one
            // asks for a voice of its own.
            runDetached(settleInto(clients.back()->prepare(QStringLiteral("K%1ABC").arg(i), kStation, "jane"),
                                   &outcomes[size_t(i)]),
                        "test");
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Without this the clients told to come back would stay in their back-off. At 50
                // ms a poll, 40 polls cover the first delay of 2 s.
                clock.advance(50);
                return std::all_of(outcomes.begin(), outcomes.end(),
                                   [](const Outcome &o) { return o.done(); });
            },
            60000));
        QVERIFY(server.log().count("Voice synthesis busy") > busyBefore);
        int ready = 0;
        for (const Outcome &outcome : outcomes) {
            if (outcome.result)
                ++ready;
            else
                QCOMPARE(outcome.error, NaturalIdentificationAudio::busyText());
        }
        QVERIFY(ready >= 1);

        // Prepared voices play without the service.
        server.stop();
        // A new client has empty memory, so matching bytes must come from the settings that the
        // first client filled.
        auto offline = client(QUrl(server.apiUrl()), clock, settings.get(), token, server.sslConfiguration());
        QCOMPARE(waitTask(offline->prepare("W1OST", kStation, "john")), john);
        QCOMPARE(waitTask(offline->prepareChannel(kStation, "jane", "Lobby Channel", true)), announcement);
    }
};

QTEST_MAIN(TestNaturalIdentification)
#include "tst_natural_identification.moc"
