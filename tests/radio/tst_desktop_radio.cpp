/*
 * Drives the application's serial radio client against the real host engine, with only the adapter
 * and the clock replaced by scripted ones. A call on the client crosses a method channel in a
 * shared registry to the engine, which acts on the scripted line; replies and events come back the
 * same way and are collected with waitTask and flushQueued. Saved preferences must be in place
 * before the client starts, because start-up loads them and may connect on its own. Time moves
 * only when a test advances the fake clock, so hang times and countdowns can be checked exactly.
 * Two tests leave the engine out, to see how the client copes with a refusing or absent host.
 */
#include "app/live/live_gateway.h"
#include "app/radio/desktop_radio.h"
#include "bridge/serial_channel.h"
#include "host/serial_radio_engine.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_radio_serial_io.h"
#include "tests/support/task_wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;
using ostrel::host::ModemStatus;
using ostrel::test::flushQueued;
using ostrel::test::waitTask;

namespace {

const QString kPort = QStringLiteral("ttyUSB0");

// The client over the real engine on a scripted adapter, with preferences in a
// file of its own.
struct Rig {
    // The body runs after every member is built, so the registry and clock declared below are
    // ready for the engine. Passing false leaves the host side of the channel empty, for a test
    // that answers the calls itself or wants no answer.
    explicit Rig(bool withHost = true) : line(std::make_shared<test::ScriptedSerialLine>()) {
        line->ports = {{kPort, QStringLiteral("USB Serial Port (ttyUSB0)")},
                       {QStringLiteral("ttyUSB1"), QStringLiteral("FT232R USB UART")},
                       {QStringLiteral("ttyACM0"), QStringLiteral("ttyACM0")}};
        if (withHost)
            engine = std::make_unique<host::SerialRadioEngine>(
                &registry, std::make_unique<test::ScriptedRadioSerialIo>(line), clock);
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    }
    // Returns once start-up is over, including a connect made from saved settings: ready() covers
    // the start-up task, and flushQueued delivers events still in the queue. The callbacks capture
    // this, so a Rig must stay where it was built.
    DesktopRadio &start() {
        radio = std::make_unique<DesktopRadio>(&channel, settings.get(), clock);
        LivePlatformCallbacks callbacks;
        callbacks.radioCosChanged = [this](bool active) { cos << active; };
        callbacks.radioDisconnected = [this] { ++disconnects; };
        radio->initialize(callbacks);
        waitTask(radio->ready());
        flushQueued();
        return *radio;
    }
    // Writes straight to the store, past the checks that save() gets from the host. That lets a
    // test plant values the host refuses, such as a baud rate of 1234.
    void saveJson(const QVariantMap &map) {
        settings->setValue(DesktopRadio::kSettingsKey,
                           QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson()));
    }
    QVariantMap engineState() const { return engine->state(); }

    // Members are destroyed from the bottom up, so the client goes before the settings, channel
    // and engine it works with, and the directory goes last, after the QSettings whose file lies
    // in it.
    QTemporaryDir dir;
    FakeClock clock;
    ChannelRegistry registry;
    // Shared with the adapter that the engine owns, so a test can still change ports and modem
    // lines, or read DTR, after handing the adapter over.
    std::shared_ptr<test::ScriptedSerialLine> line;
    std::unique_ptr<host::SerialRadioEngine> engine;
    MethodChannel channel{SerialChannel::name(), ChannelSide::Application, &registry};
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<DesktopRadio> radio;
    // Holds every reported change in order, so an event sent twice would show up as an extra
    // entry.
    QList<bool> cos;
    int disconnects = 0;
};

} // namespace

// Each test builds a Rig of its own, so no settings, port state or clock time carries over to the
// next.
class DesktopRadioTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultsFillMissingKeys() {
        Rig rig;
        rig.saveJson({{"hangMs", 300}, {"method", "DTR"}});
        DesktopRadio &radio = rig.start();
        QCOMPARE(radio.settings().value("antiTripMs").toInt(), 0);
        QCOMPARE(radio.settings().value("hangMs"), QVariant(300));
        // Only two keys were stored, yet the loaded map has as many as settingKeys() lists.
        QCOMPARE(radio.settings().keys().size(), DesktopRadio::settingKeys().size());
        // The host took them: a keyed radio holds for the hang time.
        rig.line->ports = {{kPort, "x"}};
        waitTask(radio.save({{"port", kPort}, {"hangMs", 300}, {"method", "DTR"}}));
        waitTask(radio.connect(std::nullopt));
        waitTask(radio.setPtt(true));
        waitTask(radio.setPtt(false));
        // The fake clock has not moved since the release, so the 300 ms hang is still running and
        // DTR stays raised.
        QVERIFY(rig.line->dtr.value(kPort));
    }

    void invalidSavedSettingsResetToDefaults_data() {
        QTest::addColumn<QString>("stored");
        // The first text does not parse at all; the second is valid JSON but no object. Both must
        // end in the defaults.
        QTest::newRow("not JSON") << "{hang";
        QTest::newRow("a list") << "[1, 2]";
    }
    void invalidSavedSettingsResetToDefaults() {
        QFETCH(QString, stored);
        Rig rig;
        // saveJson can only write an object, so the broken text goes in directly.
        rig.settings->setValue(DesktopRadio::kSettingsKey, stored);
        DesktopRadio &radio = rig.start();
        QCOMPARE(radio.settings(), DesktopRadio::defaultSettings());
        QCOMPARE(radio.state().value("connected").toBool(), false);
    }

    void refusedSavedSettingsAreReplacedByDefaults() {
        Rig rig;
        // One refused value costs the whole set: the port and the 30 second timeout are dropped
        // along with the baud rate.
        rig.saveJson({{"port", kPort}, {"baud", 1234}, {"timeoutSeconds", 30}});
        DesktopRadio &radio = rig.start();
        QCOMPARE(radio.settings(), DesktopRadio::defaultSettings());
        // The defaults have no port, so nothing connects.
        QCOMPARE(rig.engine->connected(), false);
        waitTask(radio.save({{"port", kPort}}));
        waitTask(radio.connect(std::nullopt));
        waitTask(radio.setPtt(true));
        // The 180 seconds come from the defaults; 30 here would mean that part of the refused set
        // had survived.
        QCOMPARE(radio.state().value("txRemainingSeconds").toInt(), 180);
    }

    void autoConnectAtStartUntilDisconnected() {
        {
            Rig rig;
            rig.saveJson({{"port", kPort}});
            DesktopRadio &radio = rig.start();
            QVERIFY2(rig.engine->connected(), "never written counts as on");
            QVERIFY(radio.connected());
            // An explicit disconnect is written to the store, and that keeps the next start from
            // connecting.
            waitTask(radio.disconnect());
            QCOMPARE(rig.settings->value(DesktopRadio::kAutoConnectKey).toBool(), false);
            rig.settings->sync();
            // Client and engine are reset before their successors are built. Plain assignment
            // would construct the new one while the old one was still alive on the same registry
            // and line. The reference radio dangles from here on.
            rig.radio.reset();
            rig.engine.reset();
            rig.engine = std::make_unique<host::SerialRadioEngine>(
                &rig.registry, std::make_unique<test::ScriptedRadioSerialIo>(rig.line), rig.clock);
            rig.start();
            QVERIFY2(!rig.engine->connected(), "not after a disconnect");
        }
        {
            Rig rig;
            // This port is not in the scripted list, so the start-up connect fails, and the reason
            // is kept in error() instead of being thrown out of start().
            rig.saveJson({{"port", "ttyUSB9"}});
            DesktopRadio &radio = rig.start();
            QCOMPARE(radio.connected(), false);
            QCOMPARE(
                radio.error(),
                QStringLiteral("The selected serial port is no longer detected. Refresh the port list."));
        }
    }

    // A host that refuses the start-up connect with or without saying why.
    void refusedConnectAtStart_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("host's reason") << "The adapter is busy."
                                       << "The adapter is busy.";
        // With an empty message from the host the client shows a text of its own, so the user
        // never faces a blank error.
        QTest::newRow("no reason") << ""
                                   << "Saved port unavailable.";
    }
    void refusedConnectAtStart() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // Without the engine the host side is free, and the channel below can take it to refuse
        // connect while answering all other calls.
        Rig rig(false);
        MethodChannel host(SerialChannel::name(), ChannelSide::Host, &rig.registry);
        host.setMethodCallHandler([message](const QString &method, const QVariant &, MethodReply reply) {
            if (method == SerialMethod::connect())
                reply(MethodResult::error(QStringLiteral("port_busy"), message));
            else
                reply(MethodResult::success(QVariantMap{{"connected", false}}));
        });
        rig.saveJson({{"port", kPort}});
        DesktopRadio &radio = rig.start();
        QCOMPARE(radio.connected(), false);
        QCOMPARE(radio.error(), shown);
    }

    void connectByListId() {
        Rig rig;
        DesktopRadio &radio = rig.start();
        const QVariantList ports = waitTask(radio.refresh());
        QCOMPARE(ports.size(), 3);
        QCOMPARE(ports[0].toMap().value("name").toString(), QStringLiteral("ttyACM0"));
        QCOMPARE(ports[0].toMap().value("id").toInt(), 1);
        QCOMPARE(ports[2].toMap().value("id").toInt(), 3);
        // Ids count from 1 in the order refresh() returned, not the order of the adapter. The
        // script lists ttyUSB0, ttyUSB1, ttyACM0, but ttyACM0 comes back first, so id 2 is
        // ttyUSB0. Connecting this way also saves the port and turns auto-connect on.
        const QVariantMap state = waitTask(radio.connect(2));
        QVERIFY(state.value("connected").toBool());
        QCOMPARE(state.value("name").toString(), kPort);
        QCOMPARE(radio.settings().value("port").toString(), kPort);
        const QJsonObject saved =
            QJsonDocument::fromJson(rig.settings->value(DesktopRadio::kSettingsKey).toString().toUtf8())
                .object();
        QCOMPARE(saved.value("port").toString(), kPort);
        QCOMPARE(rig.settings->value(DesktopRadio::kAutoConnectKey).toBool(), true);

        try {
            // QFAIL returns from the test instead of throwing, so it is reached only when
            // connect(9) succeeds, and the catch cannot swallow it.
            waitTask(radio.connect(9));
            QFAIL("an unknown id connects nothing");
        } catch (const LiveStateError &error) {
            QCOMPARE(QString::fromStdString(error.what()), DesktopRadio::portGoneText());
        }
    }

    void refusedSaveStoresNothing() {
        Rig rig;
        DesktopRadio &radio = rig.start();
        QSignalSpy changed(&radio, &DesktopRadio::changed);
        try {
            waitTask(radio.save({{"onCommand", "0X01"}, {"method", "Serial Bytes"}}));
            QFAIL("the host refuses the command");
        } catch (const DesktopRadioError &error) {
            QCOMPARE(error.code(), QStringLiteral("invalid_config"));
        }
        QCOMPARE(radio.settings(), DesktopRadio::defaultSettings());
        // The key is still absent, so neither the refused save nor the start with defaults wrote
        // anything. The valid save that follows shows the client is still usable.
        QVERIFY(!rig.settings->contains(DesktopRadio::kSettingsKey));
        waitTask(radio.save({{"method", "Serial Bytes"}, {"onCommand", "FE 01"}}));
        QCOMPARE(radio.settings().value("method").toString(), QStringLiteral("Serial Bytes"));
        QVERIFY(rig.settings->contains(DesktopRadio::kSettingsKey));
    }

    void countdownFollowsTheKeying() {
        Rig rig;
        rig.saveJson({{"port", kPort}, {"timeoutSeconds", 5}});
        DesktopRadio &radio = rig.start();
        // The saved port was connected at start, so keying works at once. The countdown then runs
        // 5, 4, 3 with each second of fake time, and releasing drops it to 0 instead of letting it
        // run out.
        waitTask(radio.setPtt(true));
        QCOMPARE(radio.txRemainingSeconds(), 5);
        rig.clock.advance(1000);
        flushQueued();
        QCOMPARE(radio.txRemainingSeconds(), 4);
        // A state event while still keyed does not restart the countdown.
        waitTask(radio.getState());
        rig.clock.advance(1000);
        flushQueued();
        QCOMPARE(radio.txRemainingSeconds(), 3);
        waitTask(radio.setPtt(false));
        QCOMPARE(radio.txRemainingSeconds(), 0);
    }

    void hostEventsReachTheGateway() {
        Rig rig;
        rig.saveJson({{"port", kPort}});
        DesktopRadio &radio = rig.start();
        waitTask(radio.setCosMonitoring(true));
        rig.line->raise(kPort, ModemStatus::cts);
        // The engine picks up the raised CTS line as the clock moves on; flushQueued then carries
        // the event to the callback.
        rig.clock.advance(50);
        flushQueued();
        QCOMPARE(rig.cos, QList<bool>({true}));
        QCOMPARE(radio.state().value("cosActive").toBool(), true);
        rig.line->unplugged.insert(kPort);
        rig.clock.advance(50);
        flushQueued();
        QCOMPARE(rig.disconnects, 1);
        QCOMPARE(radio.connected(), false);
        QCOMPARE(radio.error(), QStringLiteral("Serial adapter disconnected or stopped responding."));

        // After shutdown the gateway hears nothing more, and the host was told to dispose.
        rig.line->unplugged.clear();
        // Reconnecting gives shutdown() an open port to close; otherwise the check on the engine
        // would hold already. The disconnect count staying at 1 shows that this closing is not
        // reported as a lost adapter.
        waitTask(radio.connect(std::nullopt));
        radio.shutdown();
        flushQueued();
        QVERIFY(!rig.engine->connected());
        QCOMPARE(rig.disconnects, 1);
    }

    // Start-up ends normally with defaults and an empty state when nobody answers, while an
    // explicit call such as getState() does throw.
    void missingHostIsSilent() {
        Rig rig(false);
        DesktopRadio &radio = rig.start();
        QCOMPARE(radio.settings(), DesktopRadio::defaultSettings());
        QVERIFY(radio.state().isEmpty());
        try {
            waitTask(radio.getState());
            QFAIL("no host answers");
        } catch (const DesktopRadioError &error) {
            QCOMPARE(error.message(), QStringLiteral("The serial radio interface is not available."));
        }
    }

    // A label is the description with the port name in brackets, unless the description already
    // contains the name. A port that is not in the list, like ttyS3, is shown by its bare name.
    void portLabels() {
        Rig rig;
        DesktopRadio &radio = rig.start();
        waitTask(radio.refresh());
        QCOMPARE(radio.portLabel(kPort), QStringLiteral("USB Serial Port (ttyUSB0)"));
        QCOMPARE(radio.portLabel("ttyUSB1"), QStringLiteral("FT232R USB UART (ttyUSB1)"));
        QCOMPARE(radio.portLabel("ttyACM0"), QStringLiteral("ttyACM0"));
        QCOMPARE(radio.portLabel("ttyS3"), QStringLiteral("ttyS3"));
    }
};

// Runs the tests on a core application without a GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DesktopRadioTest)
#include "tst_desktop_radio.moc"
