/*
 * Operates the identification panel through its widgets and checks what it shows, what it stores
 * and when it asks for a voice to be prepared. Tests that need a panel build a Rig: a real
 * controller and panel over a player without sound, a preference file in a temporary directory and
 * a clock that moves in run() alone. A choice or a typed key changes the panel's values first,
 * Save carries them to the controller, and the controller writes them to the preferences as JSON
 * text. The remaining tests call the panel's free functions directly and need neither widgets nor
 * clock.
 */
#include "app/radio/identification_controller.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/identification_panel.h"
#include "tests/support/fake_clock.h"
#include "tests/support/screen_fixture.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Plays until stopped.
class HeldPlayer final : public IdentificationPlayer {
public:
    // Finishes at once but leaves the player running, so a play lasts until stop() and a test can
    // look at the panel for as long as it needs. The arguments are ignored.
    QCoro::Task<> start(QByteArray, int, double) override {
        _running = true;
        co_return;
    }
    // Pausing has its own flag, so playing() turns false while the player still counts as started
    // and resume() can bring it back.
    QCoro::Task<> pause() override {
        _paused = true;
        co_return;
    }
    QCoro::Task<> resume() override {
        _paused = false;
        co_return;
    }
    QCoro::Task<> stop() override {
        _running = false;
        co_return;
    }
    // After start() this is true, after pause() false, and after resume() true again.
    bool playing() const override { return _running && !_paused; }
    QString error() const override { return {}; }

private:
    bool _running = false;
    bool _paused = false;
};

// The panel over a real controller of the repeater W1OST-R, on a fake clock.
struct Rig {
    // Stored values are written before the controller exists, so it finds them when it starts. An
    // empty object writes no key at all, and the test then sees the defaults, with the callsign
    // taken from the station name.
    explicit Rig(const QJsonObject &stored = {}) : settings(dir.filePath("prefs.ini"), QSettings::IniFormat) {
        if (!stored.isEmpty())
            settings.setValue("ostrel.identification.W1OST-R",
                              QString::fromUtf8(QJsonDocument(stored).toJson()));
        IdentificationController::Environment environment;
        // The controller and the panel share this clock, so one advance moves the timers of both
        // by the same amount.
        environment.clock = &clock;
        environment.store = &settings;
        environment.player = std::make_unique<HeldPlayer>();
        controller = std::make_unique<IdentificationController>(std::move(environment));
        LiveIdentificationContext context;
        // The station is read again at each call, so a test switches the identity by assigning to
        // the member.
        context.activeStation = [this] { return station; };
        // These answers describe a quiet channel and an idle radio, so a play has no traffic or
        // transmission to wait for.
        context.stationBusy = [] { return false; };
        context.channelTraffic = [] { return false; };
        context.radioSignal = [] { return false; };
        context.radioTxEnabled = [] { return false; };
        context.antiTripMs = [] { return 0; };
        context.sessionToken = [] { return QStringLiteral("tok"); };
        controller->attach(std::move(context));
        IdentificationPanel::Environment panelEnvironment;
        panelEnvironment.controller = controller.get();
        panelEnvironment.clock = &clock;
        // The request is recorded and completes at once. The size of the list is therefore the
        // number of preparations, and the last entry holds the values they were asked for with.
        panelEnvironment.prepareVoice = [this](QJsonObject values) -> QCoro::Task<> {
            prepared << values;
            co_return;
        };
        panel = std::make_unique<IdentificationPanel>(panelEnvironment);
        // The panel has to be shown because isVisible() is false for a child of a hidden window,
        // and several tests check which controls are visible.
        panel->show();
    }
    template <typename T> T *find(const QString &name) const { return findIn<T>(panel.get(), name); }
    // As the user picks an entry.
    void choose(const QString &name, const QVariant &data) {
        // The entry is looked up by its data, not by its text, so the tests do not depend on
        // labels.
        auto *box = find<QComboBox>(name);
        const int index = box->findData(data);
        // QVERIFY leaves this helper only. The test is marked as failed, but its caller runs on to
        // the next line.
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        // Qt sends activated() for a choice by the user and not for setCurrentIndex(), so the
        // signal is sent by hand.
        Q_EMIT box->activated(index);
    }
    // Moves the clock in steps of 10 ms and handles events after each, so a timer that falls due
    // midway runs before later time passes. Other lengths round up: run(15) moves 20 ms.
    void run(int ms) {
        for (int moved = 0; moved < ms; moved += 10) {
            clock.advance(10);
            QCoreApplication::processEvents();
        }
    }

    // The order of the members matters. The settings file lies in the directory, and the
    // controller holds pointers to the settings and the clock. Destruction runs backwards, so the
    // panel goes first, then the list its callback fills, then the controller.
    QTemporaryDir dir;
    QSettings settings;
    QString station = QStringLiteral("W1OST-R");
    FakeClock clock;
    std::unique_ptr<IdentificationController> controller;
    QList<QJsonObject> prepared;
    std::unique_ptr<IdentificationPanel> panel;
};

// Sets the flag once the awaited task has ended, which a test can poll. A QCoro task starts at
// once and runs on when the returned object is dropped, so the flag must outlive it.
QCoro::Task<> markDone(QCoro::Task<> task, bool *done) {
    co_await task;
    *done = true;
}

} // namespace

class TestIdentificationPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only the callsign can be edited: the suffix comes from the station, so typing "ab1cd"
    // previews as "AB1CD-R".
    void typedCallsignIsUpperCasedAndSaved() {
        Rig rig;
        auto *field = rig.find<QLineEdit>("identificationCallsign");
        QCOMPARE(field->text(), QString("W1OST"));
        QCOMPARE(rig.find<QLabel>("identificationStationIdentity")->text(),
                 QString("Station identity: -R · Repeater"));
        field->clear();
        QTest::keyClicks(field, "ab1cd");
        QCOMPARE(field->text(), QString("AB1CD"));
        QCOMPARE(rig.panel->values().value("callsign").toString(), QString("AB1CD"));
        QCOMPARE(rig.panel->previewText(), QString("AB1CD-R"));
        // Only Save writes it.
        QCOMPARE(rig.controller->settings().value("callsign").toString(), QString("W1OST"));
        rig.find<QPushButton>("identificationSave")->click();
        QCOMPARE(rig.controller->settings().value("callsign").toString(), QString("AB1CD"));
        // Read back from the settings and not from the controller, which shows that Save reached
        // the store.
        const QJsonObject stored =
            QJsonDocument::fromJson(rig.settings.value("ostrel.identification.W1OST-R").toString().toUtf8())
                .object();
        QCOMPARE(stored.value("callsign").toString(), QString("AB1CD"));
        QCOMPARE(rig.panel->footerText(), QString("Identification settings saved."));
    }

    // Quick changes prepare the voice once, 400 ms after the last of them.
    void voicePreparationWaitsForTheLastChange() {
        // The delay starts anew with each key. After the loop 150 ms have passed since "b"; 240
        // more make 390, still too early, and 20 more make 410, past the 400 ms.
        Rig rig(QJsonObject{{"method", "voice"}});
        auto *field = rig.find<QLineEdit>("identificationCallsign");
        field->clear();
        for (const char *key : {"k", "2", "a", "b"}) {
            QTest::keyClicks(field, key);
            rig.run(150);
        }
        QCOMPARE(rig.prepared.size(), 0);
        rig.run(240);
        QCOMPARE(rig.prepared.size(), 0);
        rig.run(20);
        QCOMPARE(rig.prepared.size(), 1);
        QCOMPARE(rig.prepared.first().value("callsign").toString(), QString("K2AB"));

        // Voice and method restart it; other values do not prepare anything.
        rig.choose("identificationVoice", "john");
        // The method changes 200 ms into the delay of the voice choice. After 390 ms more the
        // voice choice is 590 ms old, yet nothing is prepared, because the count began again at
        // the method.
        rig.run(200);
        rig.choose("identificationMethod", "cw");
        rig.run(390);
        QCOMPARE(rig.prepared.size(), 1);
        rig.run(20);
        QCOMPARE(rig.prepared.size(), 2);
        QCOMPARE(rig.prepared.last().value("voice").toString(), QString("john"));
        QCOMPARE(rig.prepared.last().value("method").toString(), QString("cw"));
        rig.choose("identificationInterval", 30);
        rig.find<QSlider>("identificationVolume")->setValue(40);
        // Far longer than the 400 ms delay, so a preparation started by the interval or the volume
        // would have shown up by now.
        rig.run(1000);
        QCOMPARE(rig.prepared.size(), 2);
        QCOMPARE(rig.panel->values().value("interval").toInt(), 30);
        QCOMPARE(rig.find<QLabel>("identificationVolumeLabel")->text(), QString("ID volume · 40%"));
    }

    // What the voice choice does to "source" and "voice", and what the panel shows for it.
    void voiceChoices_data() {
        // The choice column is the data of the entry picked in the voice box; the columns after it
        // are the expected results.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("fileButton");
        QTest::addColumn<bool>("rate");
        // No voice is stored, so "jane" is the default here. Picking the file changes "source" and
        // leaves "voice" for a later return to the natural voices.
        QTest::newRow("external file keeps the voice") << "voice"
                                                       << "recording"
                                                       << "recording"
                                                       << "jane"
                                                       << "External WAV file" << true << false;
        QTest::newRow("young man") << "voice"
                                   << "john"
                                   << "natural"
                                   << "john"
                                   << "Whiskey One Oscar Sierra Tango repeater." << false << true;
        QTest::newRow("young lady") << "voice"
                                    << "jane"
                                    << "natural"
                                    << "jane"
                                    << "Whiskey One Oscar Sierra Tango repeater." << false << true;
        // The choice is still recorded in "source", but the preview is the plain station name, and
        // both the file button and the rate are hidden.
        QTest::newRow("cw ignores the voice") << "cw"
                                              << "recording"
                                              << "recording"
                                              << "jane"
                                              << "W1OST-R" << false << false;
    }
    void voiceChoices() {
        QFETCH(QString, method);
        QFETCH(QString, choice);
        QFETCH(QString, source);
        QFETCH(QString, voice);
        QFETCH(QString, preview);
        QFETCH(bool, fileButton);
        QFETCH(bool, rate);
        Rig rig(QJsonObject{{"method", "voice"}});
        // The voice is picked while the voice method is active and the method is set after it, so
        // the cw row also shows that switching the method keeps "source" and "voice".
        rig.choose("identificationVoice", choice);
        rig.choose("identificationMethod", method);
        QCOMPARE(rig.panel->values().value("source").toString(), source);
        QCOMPARE(rig.panel->values().value("voice").toString(), voice);
        QCOMPARE(rig.panel->previewText(), preview);
        auto *button = rig.find<QPushButton>("identificationRecording");
        QCOMPARE(button->isVisible(), fileButton);
        QCOMPARE(rig.find<QComboBox>("identificationRate")->isVisible(), rate);
        QCOMPARE(rig.find<QComboBox>("identificationSpeed")->isVisible(), method == "cw");
        // The text is checked where the button is visible. No file name is stored in this test, so
        // the button asks for one.
        if (fileButton)
            QCOMPARE(button->text(), QString("Choose WAV file"));
    }

    void recordingButtonShowsTheFileName() {
        Rig rig(QJsonObject{{"method", "voice"}, {"source", "recording"}, {"filename", "my-id.wav"}});
        QCOMPARE(rig.find<QPushButton>("identificationRecording")->text(), QString("my-id.wav"));
    }

    // A play that is still being prepared has no audio yet: Play is already off, and Pause is not
    // on before there is something to pause.
    void buttonRules_data() {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("audioActive");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("play");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QString>("pauseText");
        QTest::newRow("idle") << false << false << false << true << false << "Pause";
        QTest::newRow("preparing") << true << false << false << false << false << "Pause";
        QTest::newRow("playing") << true << true << false << false << true << "Pause";
        QTest::newRow("paused") << true << true << true << false << true << "Resume";
    }
    void buttonRules() {
        QFETCH(bool, playing);
        QFETCH(bool, audioActive);
        QFETCH(bool, paused);
        QFETCH(bool, play);
        QFETCH(bool, pause);
        QFETCH(QString, pauseText);
        const identificationPanel::Buttons shown = identificationPanel::buttons(playing, audioActive, paused);
        QCOMPARE(shown.play, play);
        // Preview follows the same rule as Play, so one column serves both.
        QCOMPARE(shown.preview, play);
        QCOMPARE(shown.pause, pause);
        QCOMPARE(shown.pauseText, pauseText);
    }

    // The panel follows the controller: a play disables Preview and Play, Pause turns into Resume.
    void followsThePlay() {
        Rig rig;
        auto *play = rig.find<QPushButton>("identificationPlay");
        auto *preview = rig.find<QPushButton>("identificationPreview");
        auto *pause = rig.find<QPushButton>("identificationPause");
        QVERIFY(!pause->isEnabled());
        QCOMPARE(rig.find<QLabel>("identificationOutput")->text(), QString("ID output: Local speaker"));
        QCOMPARE(rig.panel->footerText(), QString("ID audio is never sent to the Internet channel."));
        play->click();
        // The play starts through coroutines, so the audio is awaited and not expected straight
        // after the click.
        QTRY_VERIFY(rig.controller->isAudioActive());
        QVERIFY(!play->isEnabled());
        QVERIFY(!preview->isEnabled());
        QVERIFY(pause->isEnabled());
        QCOMPARE(rig.panel->footerText(), QString("Identifying on local speaker…"));
        pause->click();
        // Two clock steps, with events handled after each, let the pause reach the panel before
        // its texts are read.
        rig.run(20);
        QCOMPARE(pause->text(), QString("Resume"));
        QCOMPARE(rig.panel->footerText(), QString("Identification paused."));
        rig.controller->cancel();
        // Checked without run(): the panel takes over the end of a play as soon as it is
        // cancelled.
        QVERIFY(play->isEnabled());
        QVERIFY(!pause->isEnabled());
    }

    // A failed action shows its text until a callsign, method, source or voice change.
    void actionErrorTakesTheFooterUntilTheVoiceKeysChange() {
        Rig rig;
        auto *field = rig.find<QLineEdit>("identificationCallsign");
        field->clear();
        // A single letter is not accepted as a callsign, so Save fails and leaves its text in the
        // footer.
        QTest::keyClicks(field, "a");
        rig.find<QPushButton>("identificationSave")->click();
        QCOMPARE(rig.panel->actionError(), QString("Enter a valid identification callsign."));
        QCOMPARE(rig.panel->footerText(), QString("Enter a valid identification callsign."));
        // The volume is not one of the values that clear the error, so the text stays.
        rig.find<QSlider>("identificationVolume")->setValue(20);
        QCOMPARE(rig.panel->footerText(), QString("Enter a valid identification callsign."));
        // The edit itself clears the error, without another Save, and the footer returns to its
        // usual line.
        QTest::keyClicks(field, "b");
        QCOMPARE(rig.panel->actionError(), QString());
        QCOMPARE(rig.panel->footerText(), QString("ID audio is never sent to the Internet channel."));
    }

    // Another identity's settings replace the edits made for the previous one,
    // and a pending voice preparation for them is dropped.
    void anotherIdentityReloadsTheValues() {
        Rig rig;
        // Settings are kept under a key for each identity, so these do not affect the panel while
        // the station is still W1OST-R.
        rig.settings.setValue("ostrel.identification.K2GW-L",
                              QString::fromUtf8(QJsonDocument(QJsonObject{{"callsign", "K2GW"}}).toJson()));
        auto *field = rig.find<QLineEdit>("identificationCallsign");
        field->clear();
        QTest::keyClicks(field, "ab1cd");
        rig.station = QStringLiteral("K2GW-L");
        // One tick of the controller is enough for it to notice the new station and for the panel
        // to reload.
        rig.run(IdentificationController::kTickMs);
        QCOMPARE(field->text(), QString("K2GW"));
        QCOMPARE(rig.panel->previewText(), QString("K2GW-L"));
        QCOMPARE(rig.find<QLabel>("identificationStationIdentity")->text(),
                 QString("Station identity: -L · Link"));
        // The typed "ab1cd" had a preparation pending. Well past its 400 ms nothing has been asked
        // for, so the change of identity dropped it.
        rig.run(1000);
        QCOMPARE(rig.prepared.size(), 0);
    }

    // The session that owns the controller may end while the panel is open: the panel closes.
    void closesWhenTheControllerGoes() {
        Rig rig;
        QWidget window;
        window.resize(640, 900);
        window.show();
        IdentificationPanel::Environment environment;
        environment.controller = rig.controller.get();
        environment.clock = &rig.clock;
        bool closed = false;
        // This is a second panel on the same controller, inside a sheet. Its task is expected to
        // finish when the panel closes, which sets the flag.
        markDone(showIdentificationPanel(&window, environment), &closed);
        QVERIFY(openModal<DesktopBottomSheet>());
        // Destroys the controller while both panels still refer to it, as at the end of a session.
        rig.controller.reset();
        QTRY_VERIFY(closed);
        QTRY_VERIFY(!openModal<DesktopBottomSheet>());
    }

    void lines() {
        // A station in lower case gives the same line as one in upper case.
        QCOMPARE(identificationPanel::stationIdentityLine("w1ost-l"), QString("Station identity: -L · Link"));
        // An empty first text gives way to the second one.
        QCOMPARE(identificationPanel::footerLine("", "Voice ready offline."),
                 QString("Voice ready offline."));
        // The callsign comes from the values and the ending from the station: "/p" is spoken as
        // "slash Papa" and "-L" as "link".
        QCOMPARE(
            identificationPanel::previewLine(
                QJsonObject{{"method", "voice"}, {"source", "natural"}, {"callsign", "ab1cd/p"}}, "AB1CD-L"),
            QString("Alfa Bravo One Charlie Delta slash Papa link."));
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
QTEST_MAIN(TestIdentificationPanel)
#include "tst_identification_panel.moc"
