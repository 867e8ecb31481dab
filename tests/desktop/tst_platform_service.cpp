/*
 * Drives DesktopPlatformService through its real audio and notification clients, with recorders at
 * the far ends: a host on the audio channel, a radio client, a sound player and a URL launcher.
 * init() builds a fresh chain for each test and makeService() ties a facade to it. A test then
 * awaits facade calls with waitTask and compares what the recorders hold. Where an exact list of
 * host calls matters, settle() must run before the record is cleared, so that the audio client's
 * own start-up work does not mix in. One test reaches the facade through LiveGateway, and the last
 * one builds it with the factory.
 */
#include "app/desktop/desktop_platform_service.h"
#include "app/desktop/platform_service_factory.h"
#include "app/live/live_gateway.h"
#include "app/voice/alert_wav.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_notification_audio.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_wait.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::bridge;

namespace {

// The host side of "ostrel/audio": records each call and answers like a working engine.
struct AudioHost {
    // The handler captures this, so the host must not move after construction; the fixture keeps
    // it behind a unique_ptr. The reply is given inside the handler, before it returns.
    explicit AudioHost(ChannelRegistry *registry)
        : channel(AudioChannel::name(), ChannelSide::Host, registry) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            // Arguments are kept as a map. A call whose arguments are not a map is recorded with
            // an empty one.
            calls << std::make_pair(method, args.toMap());
            // The counter goes up before it is sent, so the first capture gets generation 1, the
            // second 2, and so on.
            if (method == AudioMethod::startCapture())
                reply(MethodResult::success(
                    QVariantMap{{AudioKey::started(), true}, {AudioKey::generation(), ++generation}}));
            else if (method == AudioMethod::hasInputDevice())
                reply(MethodResult::success(true));
            else if (method == AudioMethod::devices())
                reply(MethodResult::success(QVariantMap{}));
            else if (method == AudioMethod::diagnostics())
                reply(MethodResult::success(
                    QVariantMap{{AudioDiagnosticsKey::frameBytes(), AudioChannel::kFrameBytes}}));
            else
                reply(MethodResult::success());
        });
    }
    // Drops the arguments and keeps the order, so a test can compare the whole sequence with a
    // list of names.
    QStringList methods() const {
        QStringList out;
        for (const auto &call : calls)
            out << call.first;
        return out;
    }
    int count(const QString &method) const { return int(methods().count(method)); }

    MethodChannel channel;
    QList<std::pair<QString, QVariantMap>> calls;
    int generation = 0;
};

// A serial radio client that records what it was asked and answers scripted state maps.
struct RecordingRadio : PlatformRadioClient {
    // One line for each call in the order of arrival, with the argument written into the text. A
    // bool shows as 1 or 0, so setPtt(true) becomes "setPtt 1".
    QStringList calls;
    void initialize(const LivePlatformCallbacks &) override { calls << QStringLiteral("initialize"); }
    QCoro::Task<QVariantMap> setPtt(bool active) override {
        calls << QStringLiteral("setPtt %1").arg(active);
        co_return QVariantMap{{QStringLiteral("pttActive"), active}};
    }
    QCoro::Task<> setCosMonitoring(bool enabled) override {
        calls << QStringLiteral("setCosMonitoring %1").arg(enabled);
        co_return;
    }
    // A missing device id is recorded as "connect saved" and a given one by its number, as in
    // "connect 2", so the two cases stay apart in the record.
    QCoro::Task<QVariantMap> connect(std::optional<int> deviceId) override {
        calls << QStringLiteral("connect %1")
                     .arg(deviceId ? QString::number(*deviceId) : QStringLiteral("saved"));
        co_return QVariantMap{{QStringLiteral("connected"), true},
                              {QStringLiteral("name"), QStringLiteral("COM3")}};
    }
    QCoro::Task<QVariantList> refresh() override {
        calls << QStringLiteral("refresh");
        co_return QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("COM3")}}};
    }
    // The answer is fixed and does not follow connect(): it says not connected even after a
    // connect that answered true.
    QCoro::Task<QVariantMap> getState() override {
        calls << QStringLiteral("getState");
        co_return QVariantMap{{QStringLiteral("connected"), false}};
    }
    void shutdown() override { calls << QStringLiteral("shutdown"); }
};

// Filled by the player that init() installs. While refuse is set, that player throws before it
// records, so a refused sound is not counted in played.
struct Alerts {
    QList<QByteArray> played;
    bool refuse = false;
};

// The co_return makes this a coroutine, so the caller gets a task to await that yields an empty
// array.
QCoro::Task<QByteArray> noChime() {
    co_return QByteArray();
}

// Loudest sample of a 16-bit little-endian WAV, read from behind the usual 44-byte header. The
// bound at + 1 keeps an odd last byte from being read as half a sample. Samples are widened to int
// before abs, so -32768 gives 32768 and does not overflow. Data without a sample gives 0.
int peakOf(const QByteArray &wav) {
    int peak = 0;
    for (qsizetype at = 44; at + 1 < wav.size(); at += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
    return peak;
}

// Joins code and message with a space so that one comparison covers both. A task that finishes
// without an error gives an empty string, and an exception of another type passes through.
QString radioFailure(QCoro::Task<> task) {
    try {
        test::waitTask(std::move(task));
    } catch (const PlatformServiceError &e) {
        return e.code() + QLatin1Char(' ') + e.message();
    }
    return QString();
}

// Turns a task with a result into one without, so that radioFailure() can take either kind.
// Awaiting the inner task rethrows its exception here. The task is taken by value, so it lives in
// this coroutine's own frame for as long as it is awaited.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

} // namespace

class TestPlatformService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Backed by a file in a new temporary directory for each test, so a level stored by one test
    // is not found by the next.
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<ChannelRegistry> _registry;
    std::unique_ptr<AudioHost> _host;
    std::unique_ptr<MethodChannel> _appChannel;
    std::unique_ptr<DesktopAudio> _audio;
    std::unique_ptr<DesktopNotificationAudio> _notifications;
    Alerts _alerts;
    QStringList _opened;
    // What the launcher function reports back. It is read at the time of the call, so a test may
    // change it before or after building the facade.
    bool _launcherResult = true;

    // The facade gets plain pointers and owns none of these clients, so the fixture and the test's
    // radio must outlive it; tests declare the radio before the service for that reason. The radio
    // may be null, in which case radio calls fail with radio_unavailable.
    std::unique_ptr<DesktopPlatformService> makeService(PlatformRadioClient *radio) {
        DesktopPlatformService::Dependencies deps;
        deps.audio = _audio.get();
        deps.radio = radio;
        deps.notifications = _notifications.get();
        deps.settings = _settings.get();
        deps.openUrl = [this](const QUrl &url) {
            _opened << url.toString();
            return _launcherResult;
        };
        return std::make_unique<DesktopPlatformService>(std::move(deps));
    }

    // Lets the audio client's restore (and any other queued replies) run.
    void settle() {
        // Awaiting the levels first gives the restore time to finish; the rounds after it are
        // several because a handled event can queue another. This call must not add host calls of
        // its own, since tests compare the exact record after a settle().
        test::waitTask(_audio->getLevels());
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

private Q_SLOTS:
    // Builds from the bottom up, because each object takes a pointer to earlier ones. The host
    // stands before the audio client is made, so a call the client sends at start finds a handler.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _settings =
            std::make_unique<QSettings>(_dir->filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        _registry = std::make_unique<ChannelRegistry>();
        _host = std::make_unique<AudioHost>(_registry.get());
        _appChannel =
            std::make_unique<MethodChannel>(AudioChannel::name(), ChannelSide::Application, _registry.get());
        _audio = std::make_unique<DesktopAudio>(_appChannel.get(), _settings.get());
        _alerts = Alerts();
        // Points at the member, which keeps its address when its contents are replaced, so the
        // player writes to the record that the tests read.
        Alerts *alerts = &_alerts;
        _notifications =
            std::make_unique<DesktopNotificationAudio>(&noChime, [alerts](const QByteArray &wav) {
                // Checked on each play, so a test can switch refusal on and off while the same
                // facade is in use.
                if (alerts->refuse)
                    throw NotificationAudioError(
                        QStringLiteral("The sound system could not play the notification sound."));
                alerts->played << wav;
            });
        _opened.clear();
        _launcherResult = true;
    }
    // Takes the chain down in the reverse order of init(): the audio client goes before its
    // channel, and both channel ends go before the registry whose address they were given.
    void cleanup() {
        _notifications.reset();
        _audio.reset();
        _appChannel.reset();
        _host.reset();
        _registry.reset();
    }

    void initializeBindsRadioThenAudio() {
        RecordingRadio radio;
        auto service = makeService(&radio);
        // There is no binding before initialize(). Afterwards the facade holds the audio client's
        // current number, and initialising another facade is what makes it stale, as
        // staleFacadeLeavesAudioAndRadioAlone shows.
        QVERIFY(!service->audioBinding());
        service->initialize({});
        QCOMPARE(radio.calls, QStringList{QStringLiteral("initialize")});
        QCOMPARE(service->audioBinding(), std::optional<int>(_audio->binding()));
        QVERIFY(!service->isStale());
    }

    void audioCallsReachTheHost() {
        auto service = makeService(nullptr);
        service->initialize({});
        settle();
        // The host call list is compared exactly below, so whatever the client sent at start must
        // be gone first.
        _host->calls.clear();
        QVERIFY(test::waitTask(service->startCapture()));
        QVERIFY(_audio->isCapturing());
        // 1920 bytes is one frame, the same size the host reports as frameBytes further down.
        test::waitTask(service->queuePcm(7, QByteArray(1920, '\1')));
        test::waitTask(service->resetPlaybackBuffer());
        test::waitTask(service->stopPlayback());
        test::waitTask(service->stopCapture());
        // On the desktop this asks the host whether there is an input device and returns the
        // answer; the call shows up as hasInputDevice in the list.
        QVERIFY(test::waitTask(service->requestPermission()));
        // The microphone comes first and the speaker second. The speaker's 1.5 is cut to 1.0 on
        // its way to the host, while 0.25 passes unchanged.
        test::waitTask(service->setAudioLevels(0.25, 1.5));
        const QVariantMap diagnostics = test::waitTask(service->audioDiagnostics());
        QCOMPARE(diagnostics.value(QStringLiteral("frameBytes")).toInt(), 1920);
        QCOMPARE(_host->methods(),
                 (QStringList{"startCapture", "queuePcm", "resetPlayback", "stopPlayback", "stopCapture",
                              "hasInputDevice", "setLevels", "diagnostics"}));
        // Indexes follow the list above, counted from 0: 1 is queuePcm and 6 is setLevels.
        QCOMPARE(_host->calls[1].second.value(QStringLiteral("sequence")).toInt(), 7);
        QCOMPARE(_host->calls[6].second.value(QStringLiteral("speaker")).toDouble(), 1.0);
        QCOMPARE(_host->calls[6].second.value(QStringLiteral("microphone")).toDouble(), 0.25);
    }

    void staleFacadeLeavesAudioAndRadioAlone() {
        RecordingRadio radio;
        auto first = makeService(&radio);
        auto second = makeService(&radio);
        first->initialize({});
        // The second initialize() takes over the audio binding, which turns the first facade stale
        // without a call on it.
        second->initialize({});
        settle();
        QVERIFY(first->isStale());
        QVERIFY(!second->isStale());
        _host->calls.clear();
        radio.calls.clear();

        // Stale calls end normally instead of throwing. Those with a result answer false, and none
        // of them may reach the host.
        QVERIFY(!test::waitTask(first->startCapture()));
        QVERIFY(!test::waitTask(first->requestPermission()));
        test::waitTask(first->stopCapture());
        test::waitTask(first->queuePcm(1, QByteArray(1920, '\0')));
        test::waitTask(first->resetPlaybackBuffer());
        test::waitTask(first->stopPlayback());
        // A stale facade's dispose must not shut down clients that the newer facade is using.
        first->dispose();
        // Without this, a call still waiting in the event queue would be missed and the empty
        // record would prove nothing.
        settle();
        QCOMPARE(_host->methods(), QStringList());
        QVERIFY(radio.calls.isEmpty());

        // The current facade still works, and its dispose shuts both clients down.
        QVERIFY(test::waitTask(second->startCapture()));
        second->dispose();
        settle();
        QCOMPARE(radio.calls, QStringList{QStringLiteral("shutdown")});
        // Capture is still running when dispose comes, yet no separate stopCapture is sent: the
        // one dispose call covers it.
        QCOMPARE(_host->methods(), (QStringList{"startCapture", "dispose"}));
    }

    void disposeBeforeInitializeDoesNothing() {
        RecordingRadio radio;
        auto service = makeService(&radio);
        // Without a binding the facade has nothing to release. The records are read at once, since
        // a settle() would also let the audio client's own restore run.
        service->dispose();
        QVERIFY(radio.calls.isEmpty());
        QVERIFY(_host->calls.isEmpty());
    }

    void notificationLevelIsRead_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("level");
        QTest::newRow("absent") << QVariant() << 0.7;
        QTest::newRow("stored") << QVariant(0.3) << 0.3;
        QTest::newRow("above one") << QVariant(4.0) << 1.0;
        QTest::newRow("below zero") << QVariant(-2.0) << 0.0;
        QTest::newRow("not a number") << QVariant(QStringLiteral("loud")) << 0.7;
    }
    void notificationLevelIsRead() {
        QFETCH(QVariant, stored);
        // The invalid QVariant of the "absent" row leaves the key out of the settings altogether,
        // so the row tests a missing key and not a stored empty value.
        if (stored.isValid())
            _settings->setValue(DesktopPlatformService::kNotificationLevelKey, stored);
        auto service = makeService(nullptr);
        service->initialize({});
        const QVariantMap levels = test::waitTask(service->getAudioLevels());
        QTEST(levels.value(QStringLiteral("notification")).toDouble(), "level");
        // Nothing was stored for speaker and microphone, so both come back at their default of 1.0
        // whatever the notification level is.
        QCOMPARE(levels.value(QStringLiteral("speaker")).toDouble(), 1.0);
        QCOMPARE(levels.value(QStringLiteral("microphone")).toDouble(), 1.0);
    }

    void setNotificationLevelClampsAndStores_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("stored");
        QTest::newRow("in range") << 0.4 << 0.4;
        QTest::newRow("1.5") << 1.5 << 1.0;
        QTest::newRow("negative") << -0.5 << 0.0;
        // NaN and infinity are turned into 0 before the range is applied. With clamping alone,
        // infinity would become 1.0, the loudest level.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0.0;
    }
    void setNotificationLevelClampsAndStores() {
        QFETCH(double, level);
        QFETCH(double, stored);
        // 0.9 is not the expected result of any row, so a level that was set but not written would
        // be noticed.
        _settings->setValue(DesktopPlatformService::kNotificationLevelKey, 0.9);
        auto service = makeService(nullptr);
        service->setNotificationLevel(level);
        QCOMPARE(service->notificationLevel(), stored);
        QCOMPARE(_settings->value(DesktopPlatformService::kNotificationLevelKey).toDouble(), stored);
        // The stored level is not read back over the one just set.
        const QVariantMap levels = test::waitTask(service->getAudioLevels());
        QCOMPARE(levels.value(QStringLiteral("notification")).toDouble(), stored);
    }

    void alertsPlayAtTheNotificationLevel() {
        auto service = makeService(nullptr);
        test::waitTask(service->playAlert(QStringLiteral("rx_end"), true));
        QCOMPARE(_alerts.played.size(), 1);
        QCOMPARE(peakOf(_alerts.played[0]), 8400); // 0.7 of 12000
        service->setNotificationLevel(0.25);
        // The new level applies from the next alert on: 0.25 of 12000 is 3000.
        test::waitTask(service->playAlert(QStringLiteral("rx_end"), true));
        QCOMPARE(peakOf(_alerts.played[1]), 3000);
        // Two ways to stay silent follow, the false flag and a level of 0. In both the player is
        // not called at all, instead of being given a WAV of silence, so the count stays at 2.
        test::waitTask(service->playAlert(QStringLiteral("rx_end"), false));
        service->setNotificationLevel(0);
        test::waitTask(service->playAlert(QStringLiteral("chat"), true));
        QCOMPARE(_alerts.played.size(), 2);
        // Silence by choice is not a failure and leaves no status message.
        QVERIFY(_audio->statusMessage().isNull());
    }

    void alertFailuresBecomeTheAudioStatus() {
        auto service = makeService(nullptr);
        _alerts.refuse = true;
        // The player's exception does not come out of playAlert(). The call ends normally and the
        // text goes to the audio status behind the prefix "Notification audio: ".
        test::waitTask(service->playAlert(QStringLiteral("error"), true));
        QCOMPARE(
            _audio->statusMessage(),
            QStringLiteral("Notification audio: The sound system could not play the notification sound."));
        // The player would still refuse, but the message is about the kind, so an unknown kind
        // fails before anything is played. It also replaces the earlier failure text.
        test::waitTask(service->playAlert(QStringLiteral("bell"), true));
        QCOMPARE(_audio->statusMessage(), QStringLiteral("Notification audio: Unknown notification"));

        // Only a success that made a sound clears it.
        _alerts.refuse = false;
        test::waitTask(service->playAlert(QStringLiteral("chat"), false));
        QVERIFY(!_audio->statusMessage().isNull());
        service->setNotificationLevel(0);
        test::waitTask(service->playAlert(QStringLiteral("chat"), true));
        QVERIFY(!_audio->statusMessage().isNull());
        service->setNotificationLevel(0.5);
        test::waitTask(service->playAlert(QStringLiteral("chat"), true));
        QVERIFY(_audio->statusMessage().isNull());

        // Other audio problems stay.
        _audio->setStatusMessage(QStringLiteral("Speakers: device gone"));
        // This alert is heard, but the status lacks the notification prefix, so the success leaves
        // it in place.
        test::waitTask(service->playAlert(QStringLiteral("chat"), true));
        QCOMPARE(_audio->statusMessage(), QStringLiteral("Speakers: device gone"));
    }

    // The settings' preview and level go through the gateway to this facade.
    void gatewayPreviewsAlertsAtTheLevelItSets() {
        FakeClock clock;
        LiveGatewayServices services;
        // The facade moves into the gateway with the services, so from here on the test can watch
        // it only through _alerts and _settings.
        services.platform = makeService(nullptr);
        LiveGateway gateway(std::nullopt, {}, ServiceHost::parse(QStringLiteral("https://127.0.0.1:9")),
                            std::move(services), clock);
        gateway.configureNotifications({QStringLiteral("chat")});
        // rx_end gets a sound here but is not in the list above, while "error" is in neither. That
        // makes the first preview an audible kind that is not announced.
        gateway.configureNotificationOutputs({QStringLiteral("chat"), QStringLiteral("rx_end")});

        // Announced or not, a sound kind is heard, at the stored level (0.7 until set).
        gateway.previewNotification(QStringLiteral("rx_end"));
        // previewNotification() gives nothing to await, so the check keeps the event loop running
        // until the sound has arrived or the time is up.
        QTRY_COMPARE(_alerts.played.size(), 1);
        QCOMPARE(peakOf(_alerts.played[0]), 8400);
        // The gateway's level ends up in the facade's clamp: 1.5 is stored as 1.0, and the next
        // preview peaks at the full 12000.
        gateway.setNotificationLevel(1.5);
        QCOMPARE(_settings->value(DesktopPlatformService::kNotificationLevelKey).toDouble(), 1.0);
        gateway.previewNotification(QStringLiteral("rx_end"));
        QTRY_COMPARE(_alerts.played.size(), 2);
        QCOMPARE(peakOf(_alerts.played[1]), 12000);

        // A kind without sound, or any kind while busy, stays silent.
        gateway.previewNotification(QStringLiteral("error"));
        gateway.updatePresence(QStringLiteral("busy"));
        gateway.previewNotification(QStringLiteral("rx_end"));
        // A level can be set while busy. The third sound then peaks at 0.25 of 12000, or 3000; a
        // sound made at the earlier level would peak at 12000.
        gateway.setNotificationLevel(0.25);
        gateway.updatePresence(QStringLiteral("available"));
        gateway.previewNotification(QStringLiteral("rx_end"));
        QTRY_COMPARE(_alerts.played.size(), 3);
        QCOMPARE(peakOf(_alerts.played[2]), 3000);
        // A last preview takes the same road: nothing silent came out before it.
        gateway.setNotificationLevel(0.5);
        // The fourth sound must peak at 6000, half of 12000. An unwanted sound that came late
        // would take this place in the list and push the count up.
        gateway.previewNotification(QStringLiteral("rx_end"));
        QTRY_COMPARE(_alerts.played.size(), 4);
        QCOMPARE(peakOf(_alerts.played[3]), 6000);
    }

    void radioCallsReachTheRadioClient() {
        RecordingRadio radio;
        // initialize() is not called here, so these radio calls work without an audio binding.
        auto service = makeService(&radio);
        QCOMPARE(test::waitTask(service->setRadioRts(true)).value(QStringLiteral("pttActive")).toBool(),
                 true);
        test::waitTask(service->setCosMonitoring(true));
        QCOMPARE(test::waitTask(service->connectUsbRadio(2)).value(QStringLiteral("name")).toString(),
                 QStringLiteral("COM3"));
        test::waitTask(service->connectUsbRadio(std::nullopt));
        QCOMPARE(test::waitTask(service->listUsbSerialDevices()).size(), 1);
        QCOMPARE(test::waitTask(service->getUsbRadioState()).value(QStringLiteral("connected")).toBool(),
                 false);
        QCOMPARE(radio.calls, (QStringList{"setPtt 1", "setCosMonitoring 1", "connect 2", "connect saved",
                                           "refresh", "getState"}));
    }

    void withoutARadioClientTheRadioFacetsFail() {
        auto service = makeService(nullptr);
        service->initialize({});
        // The code and text joined the way radioFailure() joins them. All five radio calls must
        // fail alike, and as an exception from the awaited task.
        const QString expected =
            QStringLiteral("radio_unavailable ") + DesktopPlatformService::radioUnavailableText();
        QCOMPARE(radioFailure(discard(service->setRadioRts(true))), expected);
        QCOMPARE(radioFailure(service->setCosMonitoring(true)), expected);
        QCOMPARE(radioFailure(discard(service->connectUsbRadio(1))), expected);
        QCOMPARE(radioFailure(discard(service->listUsbSerialDevices())), expected);
        QCOMPARE(radioFailure(discard(service->getUsbRadioState())), expected);
        // Audio is unaffected, and dispose still releases it.
        settle();
        service->dispose();
        settle();
        QVERIFY(_host->methods().contains(QStringLiteral("dispose")));
    }

    void openExternalWebUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https page") << "https://ostrel.example/register" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8443/account/delete" << true;
        QTest::newRow("not an address") << "not a valid address" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("broken") << "https://[::1" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
    }
    void openExternalWebUrl() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        auto service = makeService(nullptr);
        QCOMPARE(test::waitTask(service->openExternalWebUrl(url)), opened);
        // A refused address must not get as far as the launcher; a false result alone would not
        // show that.
        QCOMPARE(_opened.size(), opened ? 1 : 0);
        // Compared as QUrl and not as text, so a different spelling of the same address does not
        // count as a change.
        if (opened)
            QCOMPARE(QUrl(_opened[0]), QUrl(url));
    }

    void launcherRefusalIsReported() {
        _launcherResult = false;
        auto service = makeService(nullptr);
        QVERIFY(!test::waitTask(service->openExternalWebUrl(QStringLiteral("https://ostrel.example/"))));
        // The launcher's false becomes the result, and the address is not tried a second time.
        QCOMPARE(_opened.size(), 1);
    }

    void desktopAnswers() {
        auto service = makeService(nullptr);
        QCOMPARE(service->capabilities(), (PlatformCapabilities{true, false, false, true}));
        QCOMPARE(test::waitTask(service->getClientInstanceId()), QString());
        QCOMPARE(service->overlayPttBehavior(), QStringLiteral("hold"));
        service->setOverlayPttBehavior(QStringLiteral("toggle"));
        QCOMPARE(service->overlayPttBehavior(), QStringLiteral("toggle"));
        // An unknown behaviour is ignored: the last valid one, "toggle", stays, and it does not
        // fall back to the initial "hold".
        service->setOverlayPttBehavior(QStringLiteral("sideways"));
        QCOMPARE(service->overlayPttBehavior(), QStringLiteral("toggle"));
        // The connection and overlay calls must complete on the desktop too, and none of them may
        // send anything to the audio host.
        test::waitTask(service->connectionLive());
        test::waitTask(service->keepAppAlive());
        test::waitTask(service->connectionEnded());
        test::waitTask(service->hideSystemOverlay());
        service->showOverlayState(QStringLiteral("transmitting"), QStringLiteral("N0CALL"));
        QVERIFY(_host->calls.isEmpty());
    }

    void factoryWiresTheProcessClients() {
        auto service = createDefaultPlatformService(_audio.get(), _settings.get());
        QVERIFY(service);
        // Two calls give the same object, so facades built by the factory share one notification
        // player.
        QCOMPARE(desktopNotificationAudio(), desktopNotificationAudio());
        service->initialize({});
        QCOMPARE(service->audioBinding(), std::optional<int>(_audio->binding()));
        QVERIFY(test::waitTask(service->startCapture()));
        QCOMPARE(service->capabilities(), DesktopPlatformService::desktopCapabilities());
        // The gateway holds the facade by this base type, so the call is made through it to check
        // that the desktop answer, an empty id, is reached from there as well.
        LivePlatformService *asGatewaySees = service.get();
        QVERIFY(!test::waitTask(asGatewaySees->getClientInstanceId()).size());
        service->dispose();
        // Lets the queued dispose finish while the audio client and its channel still exist;
        // cleanup() destroys both right after the test.
        settle();
    }
};

QTEST_GUILESS_MAIN(TestPlatformService)
#include "tst_platform_service.moc"
