/*
 * Checks the device picker's state against a scripted host, with both ends of the audio channel
 * joined by one in-process registry. Tests set the host's lists, selected ids or refusal, then
 * drive DesktopAudioDevicesState and compare what it exposes with what the host was told. Calls
 * pass from the state through DesktopAudio and the application channel to the host's handler,
 * which replies before it returns. Tasks are waited for before results are read, except where a
 * test inspects the loading phase.
 */
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_audio_devices.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;

namespace {

const QString kAudio = AudioChannel::name();

QVariantMap entry(int id, const QString &name) {
    return {{AudioKey::id(), id}, {AudioKey::name(), name}};
}

// A host whose device lists and selection the test sets directly.
struct ScriptedHost {
    // The handler captures this, so the host must stay at the address where it was built; Rig
    // constructs it in place.
    explicit ScriptedHost(ChannelRegistry *registry) : channel(kAudio, ChannelSide::Host, registry) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            if (method == AudioMethod::devices()) {
                reply(MethodResult::success(QVariantMap{{AudioKey::inputs(), inputs},
                                                        {AudioKey::outputs(), outputs},
                                                        {AudioKey::inputId(), inputId},
                                                        {AudioKey::outputId(), outputId}}));
            } else if (method == AudioMethod::selectDevices()) {
                // Recorded ahead of the refusal check, so a refused request is listed here too,
                // while the ids below keep their old values.
                selections << args.toMap();
                if (!refusal.isEmpty()) {
                    reply(MethodResult::error(AudioError::invalidDevice(), refusal));
                    return;
                }
                // toInt() turns a missing key into 0, which is the first device and not the
                // default, so a request has to carry both ids.
                inputId = args.toMap().value(AudioKey::inputId()).toInt();
                outputId = args.toMap().value(AudioKey::outputId()).toInt();
                reply(MethodResult::success());
            } else {
                reply(MethodResult::success());
            }
        });
    }

    MethodChannel channel;
    QVariantList inputs{entry(0, QStringLiteral("Built-in Microphone")),
                        entry(1, QStringLiteral("USB Headset"))};
    QVariantList outputs{entry(0, QStringLiteral("Speakers"))};
    // -1 selects the system default; real devices count from 0.
    int inputId = -1;
    int outputId = -1;
    QString refusal;
    QList<QVariantMap> selections;
};

struct Rig {
    Rig()
        : host(&registry), app(kAudio, ChannelSide::Application, &registry), audio(&app, nullptr),
          state(&audio) {
        // The restore begun here sends one selectDevices of its own. Without the wait below, it
        // could overwrite ids a test has set or arrive after a test has counted the selections.
        audio.initialize({});
        QCoro::waitFor(audio.getLevels()); // the restore is over
    }
    // Declared first because host and app register with it on construction; audio then needs app,
    // and state needs audio. Destruction runs the other way round.
    ChannelRegistry registry;
    ScriptedHost host;
    MethodChannel app;
    DesktopAudio audio;
    DesktopAudioDevicesState state;
};

} // namespace

class TestDesktopAudioDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listsDefaultsThenDevicesByName() {
        Rig rig;
        QCOMPARE(DesktopAudioDevicesState::inputTitle(), QStringLiteral("Audio input / Radio RX"));
        QCOMPARE(DesktopAudioDevicesState::outputTitle(), QStringLiteral("Audio output / Radio TX"));
        QCOMPARE(DesktopAudioDevicesState::refreshLabel(), QStringLiteral("Refresh audio devices"));
        QCoro::waitFor(rig.state.load());
        QCOMPARE(rig.state.inputEntries(),
                 (QList<AudioDeviceEntry>{{-1, QStringLiteral("System default microphone")},
                                          {0, QStringLiteral("Built-in Microphone")},
                                          {1, QStringLiteral("USB Headset")}}));
        QCOMPARE(rig.state.outputEntries(),
                 (QList<AudioDeviceEntry>{{-1, QStringLiteral("System default speakers")},
                                          {0, QStringLiteral("Speakers")}}));
        QCOMPARE(rig.state.inputValue(), -1);
        QCOMPARE(rig.state.outputValue(), -1);
        QVERIFY(rig.state.selectorsEnabled());
        QVERIFY(rig.state.errorText().isEmpty());
    }

    // The host offers only output 0 but reports 3 as selected. The state keeps 3 as its value and
    // appends a placeholder entry with that id, so the value still matches an entry. The input
    // list gains nothing: the default plus two devices makes three.
    void aSelectedDeviceThatWentAwayIsShownAsDisconnected() {
        Rig rig;
        rig.host.outputId = 3;
        QCoro::waitFor(rig.state.load());
        QCOMPARE(rig.state.outputValue(), 3);
        QCOMPARE(rig.state.outputEntries().last(),
                 (AudioDeviceEntry{3, QStringLiteral("Selected device disconnected")}));
        QCOMPARE(rig.state.inputEntries().size(), 3);
    }

    void choosingKeepsTheOtherDirectionAndStoresNames() {
        Rig rig;
        rig.host.outputId = 0;
        // Loading first tells the state that output 0 is selected, the id it must send along when
        // only the input changes.
        QCoro::waitFor(rig.state.load());
        QSignalSpy spy(&rig.state, &DesktopAudioDevicesState::changed);
        // The task is held rather than awaited at once: a QCoro task runs up to its first
        // suspension when called, so the loading flags can be checked before the reply is
        // processed.
        auto choosing = rig.state.chooseInput(1);
        QVERIFY(rig.state.isLoading());
        QVERIFY(!rig.state.selectorsEnabled());
        QVERIFY(!rig.state.refreshEnabled());
        QCoro::waitFor(std::move(choosing));
        QCOMPARE(rig.host.selections.last(),
                 (QVariantMap{{QStringLiteral("inputId"), 1}, {QStringLiteral("outputId"), 0}}));
        QVERIFY(!rig.state.isLoading());
        QCOMPARE(rig.state.inputValue(), 1); // reloaded
        // A lower bound, so extra change signals do not fail the test; start and end of loading
        // account for two.
        QVERIFY(spy.size() >= 2);
    }

    void aRefusalIsShownAndEndsLoading() {
        Rig rig;
        QCoro::waitFor(rig.state.load());
        rig.host.refusal = QStringLiteral("The selected audio device is no longer available.");
        // The host's error must end up as text in the state, not as an exception out of waitFor,
        // and must not leave the selectors locked.
        QCoro::waitFor(rig.state.chooseOutput(0));
        QCOMPARE(rig.state.errorText(), rig.host.refusal);
        QVERIFY(!rig.state.isLoading());
        QVERIFY(rig.state.selectorsEnabled());
        // Refreshing clears the error.
        rig.host.refusal.clear();
        QCoro::waitFor(rig.state.load());
        QVERIFY(rig.state.errorText().isEmpty());
    }

    void identificationPlaybackLocksTheSelectors() {
        Rig rig;
        QCoro::waitFor(rig.state.load());
        rig.state.setIdentificationPlaying(true);
        QVERIFY(!rig.state.selectorsEnabled());
        QVERIFY(rig.state.refreshEnabled());
        QCOMPARE(rig.state.notice(),
                 QStringLiteral("Stop identification playback before changing audio devices."));
        // Called despite the disabled selectors: the state itself has to drop the request, so the
        // host's count stays at one.
        QCoro::waitFor(rig.state.chooseInput(1));
        QVERIFY(rig.host.selections.size() == 1); // only the restore's selection
        rig.state.setIdentificationPlaying(false);
        QVERIFY(rig.state.selectorsEnabled());
        QVERIFY(rig.state.notice().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopAudioDevices)
#include "tst_desktop_audio_devices.moc"
