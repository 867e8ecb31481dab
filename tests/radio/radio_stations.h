#pragma once

#include "app/desktop/desktop_radio_client.h"
#include "app/desktop/platform_service_factory.h"
#include "app/live/live_gateway.h"
#include "app/radio/desktop_radio.h"
#include "app/radio/identification_controller.h"
#include "app/screens/live_services_factory.h"
#include "app/voice/desktop_audio.h"
#include "bridge/audio_channel.h"
#include "bridge/serial_channel.h"
#include "host/audio_engine.h"
#include "host/serial_radio_engine.h"
#include "tests/live/voice_gateway_session.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_radio_serial_io.h"
#include "tests/support/task_wait.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <functional>
#include <memory>

namespace ostrel::test {

inline const QString kRadioPort = QStringLiteral("ttyUSB0");
inline constexpr int kRadioWaitMs = 15000;

// The radio gateway station W1OST-L as the desktop builds it: the audio engine
// on the test PulseAudio, the serial engine on a scripted adapter, and the
// application's clients of both behind the platform service. Its gateway and
// serial engine run on a fake clock the test moves along with real time;
// station identification runs on a clock of its own, so that a test can move
// it to the next ID without the session's time-outs seeing ten minutes pass.
struct RadioStation {
    explicit RadioStation(const ServiceHost &host, const QString &settingsPath)
        : settings(settingsPath, QSettings::IniFormat), line(std::make_shared<ScriptedSerialLine>()),
          audioEngine(&registry), serialEngine(std::make_unique<host::SerialRadioEngine>(
                                      &registry, std::make_unique<ScriptedRadioSerialIo>(line), clock)),
          audioChannel(bridge::AudioChannel::name(), bridge::ChannelSide::Application, &registry),
          serialChannel(bridge::SerialChannel::name(), bridge::ChannelSide::Application, &registry),
          audio(&audioChannel, &settings), radio(&serialChannel, &settings, clock), radioClient(&radio) {
        line->ports = {{kRadioPort, QStringLiteral("USB Serial Port")}};
        LiveServicesEnvironment environment;
        environment.preferenceStore = [this] { return &settings; };
        environment.platform = createDefaultPlatformService(&audio, &settings, &radioClient);
        environment.audio = &audio;
        environment.clock = &clock;
        LiveGatewayServices services = createDefaultLiveGatewayServices(std::move(environment));
        IdentificationController::Environment ids;
        ids.clock = &idClock;
        ids.store = &settings;
        ids.player = std::make_unique<ClipIdentificationPlayer>(&audio, idClock);
        auto made = std::make_unique<IdentificationController>(std::move(ids));
        identification = made.get();
        services.identification = std::move(made);
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                                std::move(services), clock);
    }
    ~RadioStation() {
        if (gateway)
            waitTask(gateway->disconnect());
        gateway.reset();
        audioEngine.dispose();
    }

    bool signIn() {
        gateway->connect(QStringLiteral("W1OST"), QStringLiteral("ostrel-w1ost"), QString(),
                         QStringLiteral("W1OST-L"), {.takeoverExistingSession = true});
        return QTest::qWaitFor(
            [this] {
                return snapshot().status() == LiveStatus::connected && !snapshot().channels().isEmpty();
            },
            kRadioWaitMs);
    }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    // The radio's transmitter as the adapter's RTS line keys it.
    bool keyed(bool invert = false) const { return line->rts.value(kRadioPort) != invert; }

    FakeClock clock;
    FakeClock idClock;
    QSettings settings;
    std::shared_ptr<ScriptedSerialLine> line;
    bridge::ChannelRegistry registry;
    host::AudioEngine audioEngine;
    std::unique_ptr<host::SerialRadioEngine> serialEngine;
    bridge::MethodChannel audioChannel;
    bridge::MethodChannel serialChannel;
    DesktopAudio audio;
    DesktopRadio radio;
    DesktopRadioClient radioClient;
    IdentificationController *identification = nullptr;
    std::unique_ptr<LiveGateway> gateway;
};

// The other end: K2TALK with a scripted microphone and speaker.
struct Listener {
    explicit Listener(const ServiceHost &host) {
        LiveGatewayServices services;
        auto made = std::make_unique<VoicePlatform>(journal);
        platform = made.get();
        services.platform = std::move(made);
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                                std::move(services), clock);
    }
    ~Listener() {
        if (gateway)
            waitTask(gateway->disconnect());
    }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    QByteArray heard() const {
        QByteArray pcm;
        for (const auto &frame : platform->queued)
            pcm += frame.second;
        return pcm;
    }

    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    VoicePlatform *platform = nullptr;
    std::unique_ptr<LiveGateway> gateway;
};

// Lets real time pass in 20 ms steps, moving every clock along;
// returns early once `until` holds. `each` runs at every step (a microphone).
inline bool runFor(int ms, RadioStation &a, Listener &b, const std::function<bool()> &until = {},
                   const std::function<void()> &each = {}) {
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 moved = 0;
    while (elapsed.elapsed() < ms) {
        if (until && until())
            return true;
        QTest::qWait(5);
        while (moved + 20 <= elapsed.elapsed()) {
            moved += 20;
            a.clock.advance(20);
            a.idClock.advance(20);
            b.clock.advance(20);
            if (each)
                each();
        }
    }
    return until ? until() : true;
}

} // namespace ostrel::test
