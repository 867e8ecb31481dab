/*
 * Checks how the home screen's PTT trigger choice, serial radio connection and Radio TX switch
 * behave together, and how the widgets that display them look and answer. Most tests script the
 * platform beneath a real gateway, run one of the controls' coroutines to its end, and then
 * compare the controls, the gateway, the stored preference and the notices. Sheet answers come
 * from queues in the fixture, so these flows need no window. The later tests build the real
 * sheets, corner control and dashboard and click their buttons; one of them joins real sheets to
 * real controls.
 */
#include "app/live/account_storage.h"
#include "app/live/live_gateway.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_radio_controls.h"
#include "app/screens/home_state.h"
#include "app/screens/ptt_button.h"
#include "app/screens/ptt_trigger_control.h"
#include "app/screens/ptt_trigger_sheet.h"
#include "tests/live/radio_platform.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Both maps have the shape the platform reports. kConnected serves as the current state in some
// tests and as the answer to a connection attempt in others.
const QVariantMap kConnected{{"connected", true}, {"name", "ttyUSB0"}, {"error", ""}};
const QVariantMap kDisconnected{{"connected", false}, {"name", ""}, {"error", ""}};

// The controls over a real gateway whose platform scripts the serial radio;
// the sheets answer from the test.
struct Rig {
    // Builds from the bottom up: preferences, platform, gateway, then the controls, which receive
    // raw pointers to the gateway and the settings.
    explicit Rig(bool gatewayIdentity) : gatewayIdentity(gatewayIdentity) {
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        // The gateway takes ownership of the platform through the moved services. The raw pointer
        // is kept first so that a test can still script and inspect it, and it is good only while
        // the gateway lives.
        auto made = std::make_unique<RadioPlatform>(journal);
        platform = made.get();
        platform->state = kDisconnected;
        LiveGatewayServices services;
        services.platform = std::move(made);
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{},
                                                ServiceHost::parse(QStringLiteral("https://127.0.0.1:9")),
                                                std::move(services), clock);
        HomeRadioControls::Environment environment;
        environment.gateway = gateway.get();
        environment.preferences = settings.get();
        // The explicit this-> is needed because the constructor parameter has the same name and is
        // not captured. The member is read on each call.
        environment.isGatewayIdentity = [this] { return this->gatewayIdentity; };
        environment.chooseTrigger = [this](QStringList offered, QString current) -> QCoro::Task<QString> {
            ++chooserOpened;
            offeredSeen = offered;
            currentSeen = current;
            // An empty answer stands for a dismissed chooser. The chooser can open again within
            // one selection, so a drained queue has to end the loop here; takeFirst() on an empty
            // list is not allowed.
            co_return triggerAnswers.isEmpty() ? QString() : triggerAnswers.takeFirst();
        };
        environment.choosePort = [this](QVariantList ports) -> QCoro::Task<std::optional<int>> {
            portsAsked.append(ports.size());
            // Unlike the trigger answers, this one is not used up: each request gets the same
            // value, and nullopt means that no port was picked.
            co_return portAnswer;
        };
        environment.releaseManualPtt = [this] { ++manualReleases; };
        environment.showManualPttSettings = [this]() -> QCoro::Task<> {
            settingsShown << QStringLiteral("manual");
            co_return;
        };
        environment.showVoxSettings = [this]() -> QCoro::Task<> {
            settingsShown << QStringLiteral("vox");
            co_return;
        };
        controls = std::make_unique<HomeRadioControls>(environment);
        QObject::connect(controls.get(), &HomeRadioControls::notice,
                         [this](const QString &text) { notices << text; });
    }
    // Replaces leftover answers with a single one and waits for the selection to finish. After
    // "vox" the chooser opens a second time, finds the queue empty and closes.
    void select(const QString &answer) {
        triggerAnswers = {answer};
        waitTask(controls->_selectPttTrigger());
    }
    // A missing key and a stored empty text both read as "". Tests that must prove nothing was
    // written ask settings->contains() instead.
    QString stored() const { return settings->value(HomeRadioControls::kTriggerKey).toString(); }

    // Members are destroyed in reverse order, so the controls go before the gateway and the
    // settings they point to, and the settings go before the directory that holds their file. Keep
    // that order when adding members.
    QTemporaryDir dir;
    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    std::unique_ptr<QSettings> settings;
    // Borrowed from the gateway, which owns it.
    RadioPlatform *platform = nullptr;
    std::unique_ptr<LiveGateway> gateway;
    std::unique_ptr<HomeRadioControls> controls;
    bool gatewayIdentity;
    QStringList triggerAnswers;
    QStringList offeredSeen;
    QString currentSeen;
    // One entry per opening of the port picker, holding the number of ports offered. An empty list
    // proves that the picker was never opened.
    QList<qsizetype> portsAsked;
    std::optional<int> portAnswer;
    int manualReleases = 0;
    int chooserOpened = 0;
    QStringList settingsShown;
    QStringList notices;
};

} // namespace

// Slots share no fixture: each one builds its own objects, so they can run alone or in any order.
// A slot with a _data partner runs once per row.
class TestHomeRadioControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedTriggerAtStart_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("gatewayIdentity");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored") << "" << true << "manual";
        QTest::newRow("cos for a link") << "cos" << true << "cos";
        // The same stored "cos" gives two results: a gateway identity gets it back, while a
        // personal station starts on "manual".
        QTest::newRow("cos for a personal station") << "cos" << false << "manual";
        QTest::newRow("vox") << "vox" << false << "vox";
        // A value that is no known trigger falls back to "manual" even for a gateway identity.
        QTest::newRow("unknown") << "radio" << true << "manual";
    }
    void storedTriggerAtStart() {
        QFETCH(QString, stored);
        QFETCH(bool, gatewayIdentity);
        QFETCH(QString, shown);
        Rig rig(gatewayIdentity);
        // The empty row leaves the key absent rather than writing an empty text, so it covers a
        // first start.
        if (!stored.isEmpty())
            rig.settings->setValue(HomeRadioControls::kTriggerKey, stored);
        waitTask(rig.controls->_loadRadioControls());
        QCOMPARE(rig.controls->trigger(), shown);
        // The controls and the gateway each hold a trigger, and loading has to leave the two in
        // agreement.
        QCOMPARE(rig.gateway->receiveTrigger().receiveTrigger(), shown);
        // The stored value is left as it is.
        QCOMPARE(rig.stored(), stored);
    }

    void restoreShowsTheRadioAndTurnsRadioTxOnForGateways_data() {
        QTest::addColumn<bool>("gatewayIdentity");
        QTest::newRow("link") << true;
        QTest::newRow("personal") << false;
    }
    void restoreShowsTheRadioAndTurnsRadioTxOnForGateways() {
        QFETCH(bool, gatewayIdentity);
        Rig rig(gatewayIdentity);
        // Replaces the disconnected state set by the fixture before loading, so the controls find
        // a radio that is already connected and no connection has to be made.
        rig.platform->state = kConnected;
        waitTask(rig.controls->_loadRadioControls());
        QVERIFY(rig.controls->usbConnected());
        QCOMPARE(rig.controls->portName(), QStringLiteral("ttyUSB0"));
        // The radio is shown as connected for both identities, but Radio TX follows the identity:
        // on for the link, off for the personal station.
        QCOMPARE(rig.controls->radioTxEnabled(), gatewayIdentity);
        QCOMPARE(rig.gateway->radioGatewayEnabled(), gatewayIdentity);
    }

    void chooserOffersCosToGatewaysOnly() {
        Rig personal(false);
        personal.select(QString());
        QCOMPARE(personal.offeredSeen, QStringList({"manual", "vox"}));
        QCOMPARE(personal.currentSeen, QStringLiteral("manual"));
        // Opening the chooser releases manual PTT once, even when it is dismissed without a
        // choice.
        QCOMPARE(personal.manualReleases, 1);
        Rig link(true);
        link.select(QString());
        QCOMPARE(link.offeredSeen, QStringList({"manual", "vox", "cos"}));
        // "cos" is not taken from a station that was not offered it.
        personal.select(QStringLiteral("cos"));
        QCOMPARE(personal.controls->trigger(), QStringLiteral("manual"));
        // The refusal has to come before any attempt to reach the radio, so the unchanged trigger
        // alone would not be enough to check.
        QVERIFY(personal.platform->connects.isEmpty());
    }

    // With a single port there is nothing to choose, so picking COS goes straight to the
    // connection and turns Radio TX on as well.
    void cosWithOnePortConnectsWithoutAsking() {
        Rig rig(true);
        rig.platform->connectAnswer = kConnected;
        rig.select(QStringLiteral("cos"));
        QCOMPARE(rig.portsAsked, QList<qsizetype>());
        // The list holds optional ids, so this checks that exactly one connection was made and
        // that it named port 1 rather than leaving the port open.
        QCOMPARE(rig.platform->connects, QList<std::optional<int>>({1}));
        QVERIFY(rig.controls->usbConnected());
        QVERIFY2(rig.controls->radioTxEnabled(), "connecting turns Radio TX on");
        QCOMPARE(rig.controls->trigger(), QStringLiteral("cos"));
        QCOMPARE(rig.stored(), QStringLiteral("cos"));
        // Comparing the whole list shows that monitoring was started once and not stopped or
        // restarted on the way.
        QCOMPARE(rig.platform->cosMonitoring, QList<bool>({true}));
    }

    void cosWithSeveralPortsAsks() {
        Rig rig(true);
        rig.platform->ports = {QVariantMap{{"name", "ttyUSB0"}, {"id", 1}},
                               QVariantMap{{"name", "ttyUSB1"}, {"id", 2}}};
        rig.select(QStringLiteral("cos"));
        // portAnswer is still unset, so the picker opens with two ports and returns no pick. That
        // counts as a cancel: the trigger stays as it was and no notice appears.
        QCOMPARE(rig.portsAsked, QList<qsizetype>({2}));
        QVERIFY2(rig.platform->connects.isEmpty(), "no pick connects nothing");
        QCOMPARE(rig.controls->trigger(), QStringLiteral("manual"));
        QVERIFY(rig.notices.isEmpty());

        rig.portAnswer = 2;
        rig.platform->connectAnswer = kConnected;
        rig.select(QStringLiteral("cos"));
        // Only the second run adds an entry, and the id is the one picked, not the first in the
        // list.
        QCOMPARE(rig.platform->connects, QList<std::optional<int>>({2}));
        QCOMPARE(rig.controls->trigger(), QStringLiteral("cos"));
    }

    void cosWithoutARadio_data() {
        QTest::addColumn<QVariantList>("ports");
        QTest::addColumn<QVariantMap>("answer");
        QTest::addColumn<QString>("notice");
        const QVariantList one{QVariantMap{{"name", "ttyUSB0"}, {"id", 1}}};
        // The platform would accept a connection in this row, so the failure can come only from
        // the empty port list.
        QTest::newRow("no ports") << QVariantList() << kConnected
                                  << "Connect a compatible USB serial adapter.";
        QTest::newRow("host's reason")
            << one
            << QVariantMap{{"connected", false},
                           {"error", "Cannot open ttyUSB0. Check the adapter or close "
                                     "other apps using this port."}}
            << "Cannot open ttyUSB0. Check the adapter or close other apps using "
               "this port.";
        // With no "error" entry in the answer, the controls supply their own general text; in the
        // row above, the host's text is passed on unchanged.
        QTest::newRow("no reason") << one << QVariantMap{{"connected", false}} << "USB connection failed.";
    }
    // A failed connection must leave no trace but one notice: the trigger stays "manual", the
    // preference key is not created and Radio TX stays off.
    void cosWithoutARadio() {
        QFETCH(QVariantList, ports);
        QFETCH(QVariantMap, answer);
        QFETCH(QString, notice);
        Rig rig(true);
        rig.platform->ports = ports;
        rig.platform->connectAnswer = answer;
        rig.select(QStringLiteral("cos"));
        QCOMPARE(rig.notices, QStringList({notice}));
        QCOMPARE(rig.controls->trigger(), QStringLiteral("manual"));
        QVERIFY(!rig.settings->contains(HomeRadioControls::kTriggerKey));
        QVERIFY(!rig.controls->radioTxEnabled());
    }

    void voxThatCannotCaptureIsRefused() {
        Rig rig(false);
        // Makes the platform refuse to start capture, which VOX depends on. The new trigger must
        // then reach neither the preferences, nor the controls, nor the gateway.
        rig.platform->captureStarts = false;
        rig.select(QStringLiteral("vox"));
        QCOMPARE(rig.notices, QStringList({"Microphone permission is required for VOX."}));
        QVERIFY(!rig.settings->contains(HomeRadioControls::kTriggerKey));
        QCOMPARE(rig.controls->trigger(), QStringLiteral("manual"));
        QCOMPARE(rig.gateway->receiveTrigger().receiveTrigger(), QStringLiteral("manual"));
        // Trying again on the same fixture shows that a refusal does not block a later choice once
        // capture works.
        rig.platform->captureStarts = true;
        rig.notices.clear();
        rig.select(QStringLiteral("vox"));
        QCOMPARE(rig.stored(), QStringLiteral("vox"));
        QCOMPARE(rig.controls->trigger(), QStringLiteral("vox"));
    }

    // "Edit" shows the trigger's settings, then the chooser opens again.
    void editShowsTheSettingsThenTheChooserAgain() {
        Rig rig(true);
        // Three answers mean three openings: two edits that each lead back to the chooser, then
        // the empty answer that ends it. "edit:vox" only shows the VOX settings and does not
        // select VOX, so the trigger is still "manual" afterwards.
        rig.triggerAnswers = {"edit:manual", "edit:vox", ""};
        waitTask(rig.controls->_selectPttTrigger());
        QCOMPARE(rig.settingsShown, QStringList({"manual", "vox"}));
        QCOMPARE(rig.chooserOpened, 3);
        // Manual PTT is released on each opening, not once per selection.
        QCOMPARE(rig.manualReleases, 3);
        QCOMPARE(rig.controls->trigger(), QString("manual"));
        QVERIFY(rig.notices.isEmpty());
    }

    // Choosing VOX (new or current) shows its settings and comes back to the chooser.
    void voxShowsItsSettingsThenTheChooser() {
        Rig rig(false);
        // The first "vox" switches the trigger, the second finds it already current, and both show
        // the settings and reopen the chooser. "manual" then switches back and ends it, which
        // gives three openings and two settings screens.
        rig.triggerAnswers = {"vox", "vox", "manual"};
        waitTask(rig.controls->_selectPttTrigger());
        QCOMPARE(rig.settingsShown, QStringList({"vox", "vox"}));
        QCOMPARE(rig.chooserOpened, 3);
        QCOMPARE(rig.controls->trigger(), QString("manual"));
        QCOMPARE(rig.stored(), QString("manual"));
        // The current trigger other than VOX ends the chooser at once.
        rig.triggerAnswers = {"manual", "vox"};
        waitTask(rig.controls->_selectPttTrigger());
        // One more opening than before: "manual" was already current, so the queued "vox" is never
        // asked for. A count of 5 would mean that the chooser had come back.
        QCOMPARE(rig.chooserOpened, 4);
    }

    void radioTxSwitch() {
        Rig rig(true);
        rig.platform->connectAnswer = kConnected;
        // The radio starts disconnected, so turning the switch on also has to make the connection.
        // The notice then names the port from the platform's answer.
        waitTask(rig.controls->_setRadioGatewayEnabled(true));
        QVERIFY(rig.controls->radioTxEnabled());
        QCOMPARE(rig.notices.last(), QStringLiteral("Radio TX enabled on ttyUSB0."));
        waitTask(rig.controls->_setRadioGatewayEnabled(false));
        QVERIFY(!rig.controls->radioTxEnabled());
        QCOMPARE(rig.notices.last(), QStringLiteral("Radio TX disabled."));

        // The interface went away under the switch: its reason is shown.
        rig.platform->state = QVariantMap{{"connected", false}, {"error", "Serial adapter gone."}};
        waitTask(rig.controls->_setRadioGatewayEnabled(true));
        QCOMPARE(rig.notices.last(), QStringLiteral("Serial adapter gone."));
        QVERIFY(!rig.controls->radioTxEnabled());
    }

    void lostInterfaceFallsBackToManual() {
        Rig rig(true);
        rig.platform->state = kConnected;
        rig.settings->setValue(HomeRadioControls::kTriggerKey, "cos");
        waitTask(rig.controls->_loadRadioControls());
        QCOMPARE(rig.controls->trigger(), QStringLiteral("cos"));
        // Called directly and not waited for, so the checks on the controls and the preference
        // require them to be updated before the call returns.
        rig.controls->_handleRadioAudioDisconnected();
        QCOMPARE(rig.controls->trigger(), QStringLiteral("manual"));
        // Losing the interface overwrites the stored "cos", whereas loading an unusable value
        // leaves it alone. The next start therefore begins on "manual".
        QCOMPARE(rig.stored(), QStringLiteral("manual"));
        QVERIFY(!rig.controls->usbConnected());
        QVERIFY(rig.controls->portName().isEmpty());
        QVERIFY(!rig.controls->radioTxEnabled());
        QCOMPARE(rig.notices.last(),
                 QStringLiteral("Serial radio interface disconnected. Radio PTT was released."));
        // The gateway may follow a little later through the event loop, so this check polls while
        // those above compare at once.
        QTRY_COMPARE(rig.gateway->receiveTrigger().receiveTrigger(), QStringLiteral("manual"));
    }

    void radioTxControlNeedsAGatewayIdentity() {
        Rig rig(false);
        // Nothing is waited for here, so the notice has to be given before the call returns.
        rig.controls->_toggleRadioGateway();
        QCOMPARE(rig.notices, QStringList({"Radio TX Control is available only with a -L Link or -R Repeater "
                                           "identity. Switch to your -L or -R identity first."}));
    }

    void triggerSheet() {
        // Takes the offered triggers, the current one and the second line of the manual entry.
        // Object names end in the trigger's id, which is how the test finds each row's button,
        // check mark and edit button.
        PttTriggerSheet sheet({"manual", "vox", "cos"}, "vox", "Click (default)");
        QStringList answers;
        connect(&sheet, &PttTriggerSheet::answered, [&](const QString &answer) { answers << answer; });
        QVERIFY(sheet.findChild<QLabel *>("pttTriggerTitle"));
        QCOMPARE(sheet.findChild<QLabel *>("pttTriggerTitle")->text(), QStringLiteral("PTT Trigger"));
        auto *manual = sheet.findChild<QPushButton *>("pttTrigger_manual");
        QVERIFY(manual);
        QCOMPARE(manual->text(), QStringLiteral("PTT - MANUAL\nClick (default)"));
        // Only the current trigger's label carries a check mark; the other labels exist but hold
        // no pixmap.
        QVERIFY(sheet.findChild<QLabel *>("pttTriggerCheck_vox")->pixmap().isNull() == false);
        QVERIFY(sheet.findChild<QLabel *>("pttTriggerCheck_manual")->pixmap().isNull());
        // Focus given to the sheet goes on to the current trigger's button.
        QCOMPARE(sheet.focusProxy(), sheet.findChild<QPushButton *>("pttTrigger_vox"));
        manual->click();
        sheet.findChild<QPushButton *>("pttTriggerEdit_cos")->click();
        // Choosing and editing share one signal. The "edit:" prefix tells them apart, and the
        // controls understand the same form when the chooser returns it.
        QCOMPARE(answers, QStringList({"manual", "edit:cos"}));
    }

    void portSheet() {
        // The second port has neither name nor description, so both lines of its button must fall
        // back to general texts.
        SerialPortSheet sheet(
            {QVariantMap{{"name", "ttyUSB0"}, {"description", "FT232R USB UART"}, {"id", 1}},
             QVariantMap{{"name", ""}, {"description", ""}, {"id", 2}}});
        QList<int> chosen;
        connect(&sheet, &SerialPortSheet::chosen, [&](int id) { chosen << id; });
        QCOMPARE(sheet.findChild<QLabel *>("serialPortTitle")->text(),
                 QStringLiteral("Select serial radio interface"));
        QCOMPARE(sheet.findChild<QPushButton *>("serialPort_1")->text(),
                 QStringLiteral("ttyUSB0\nFT232R USB UART"));
        QCOMPARE(sheet.findChild<QPushButton *>("serialPort_2")->text(),
                 QStringLiteral("USB serial adapter\nSerial radio interface"));
        // Buttons are named by port id, and the click reports that id, not the position in the
        // list.
        sheet.findChild<QPushButton *>("serialPort_2")->click();
        QCOMPARE(chosen, QList<int>({2}));
    }

    void cornerControlModel_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("radioConnected");
        QTest::addColumn<bool>("radioMode");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("icon");
        QTest::newRow("manual") << "manual" << false << false << true << "touch";
        // VOX counts as connected although radioConnected is false, because only COS depends on
        // the serial radio. The two COS rows differ in that input alone, and only "connected"
        // changes with it.
        QTest::newRow("vox") << "vox" << false << true << true << "graphic_eq";
        QTest::newRow("cos without radio") << "cos" << false << true << false << "sensors";
        QTest::newRow("cos with radio") << "cos" << true << true << true << "sensors";
    }
    void cornerControlModel() {
        QFETCH(QString, trigger);
        QFETCH(bool, radioConnected);
        QFETCH(bool, radioMode);
        QFETCH(bool, connected);
        QFETCH(QString, icon);
        const PttTriggerControlModel model = pttTriggerControlModel(trigger, radioConnected, LiveSnapshot());
        QCOMPARE(model.radioMode, radioMode);
        QCOMPARE(model.connected, connected);
        QCOMPARE(model.iconName(), icon);
        QCOMPARE(model.toolTip(), QStringLiteral("PTT - ") + trigger.toUpper());
        // The widget must take its texts from the model, so the spoken name and the tool tip
        // cannot drift apart.
        PttTriggerControl control;
        control.setModel(model);
        QCOMPARE(control.toolTip(), model.toolTip());
        QCOMPARE(control.text(), trigger.toUpper());
        QCOMPARE(control.accessibleName(), model.toolTip());
    }

    // The real sheets: the chooser's answer and then the port picker's lead to the connection.
    void sheetsAnswerTheControls() {
        Rig rig(true);
        rig.platform->ports = {QVariantMap{{"name", "ttyUSB0"}, {"description", "FT232R"}, {"id", 1}},
                               QVariantMap{{"name", "ttyUSB1"}, {"description", "CP2102"}, {"id", 2}}};
        rig.platform->connectAnswer = kConnected;
        QWidget home;
        home.resize(480, 640);
        home.show();
        // Separate controls are built over the fixture's gateway so that the real sheets can
        // replace the scripted answers. The callbacks for manual PTT and the settings screens stay
        // unset, and the answers used here open no settings.
        HomeRadioControls::Environment environment;
        environment.gateway = rig.gateway.get();
        environment.preferences = rig.settings.get();
        environment.isGatewayIdentity = [] { return true; };
        environment.chooseTrigger = [&home](QStringList offered, QString current) {
            return choosePttTrigger(&home, offered, current, QStringLiteral("Click (default)"));
        };
        environment.choosePort = [&home](QVariantList ports) { return chooseSerialPort(&home, ports); };
        HomeRadioControls controls(environment);
        bool done = false;
        // The selection cannot simply be waited for, because the test has to click while it is
        // suspended. This wrapper sets the flag when it ends; it works through pointers, so the
        // controls and the flag must outlive it.
        const auto select = [](HomeRadioControls *controls, bool *done) -> QCoro::Task<> {
            QCoro::Task<> selecting = controls->_selectPttTrigger();
            co_await selecting;
            *done = true;
        };
        QCoro::Task<> running = select(&controls, &done);
        // Looks through each top-level window for a visible button of that name. A sheet that is
        // closing may still exist, so visibility is checked too, and nullptr lets the polling
        // macros try again.
        const auto shown = [](const char *name) -> QPushButton * {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *button = top->findChild<QPushButton *>(QString::fromLatin1(name));
                    button && button->isVisible())
                    return button;
            return nullptr;
        };
        QTRY_VERIFY(shown("pttTrigger_cos"));
        shown("pttTrigger_cos")->click();
        QTRY_VERIFY(shown("serialPort_2"));
        shown("serialPort_2")->click();
        QTRY_VERIFY(done);
        // The id comes from the button that was clicked. Had the controls taken the first port
        // without asking, this would be 1.
        QCOMPARE(rig.platform->connects, QList<std::optional<int>>({2}));
        QCOMPARE(controls.trigger(), QStringLiteral("cos"));
        QVERIFY(controls.radioTxEnabled());
        // The picker may leave the screen only after the event loop has run again, so its absence
        // is polled for.
        QTRY_VERIFY(!shown("serialPort_2"));
    }

    // The dashboard shows the trigger it is given and opens the chooser on a click.
    void dashboardTriggerControl() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
        const AuthenticatedAccount account = AuthenticatedAccount::fromResponse(
            QJsonObject{{"ok", true},
                        {"account", QJsonObject{{"account_id", "acct_w1ost_1"}}},
                        {"session_token", "tok_1"}});
        AccountScopedStorage storage{account, {[&settings] { return &settings; }}};
        RecordingHomeGateway homeGateway;
        // The state, the gateway and the lambdas' locals are handed to the dashboard by address.
        // They are declared before it and so outlive it.
        HomeState state{SignInHandOver{account, "W1OST-L", {}, "W1OST", "pw", "tok_1"},
                        HomeState::Environment{&homeGateway, &storage, &settings, {}}};
        PttTriggerControlModel shown = pttTriggerControlModel("cos", false, LiveSnapshot());
        dashboard::DashboardRadio radio;
        int chooserOpened = 0;
        HomeDashboard::Environment environment;
        environment.state = &state;
        environment.gateway = &homeGateway;
        environment.triggerModel = [&shown] { return shown; };
        environment.selectTrigger = [&chooserOpened] { ++chooserOpened; };
        environment.radio = [&radio] { return radio; };
        HomeDashboard dashboard(environment);
        PttTriggerControl *control = dashboard.triggerControl();
        // No render() has been called yet, so the dashboard must ask for the trigger model while
        // it is being built.
        QCOMPARE(control->model(), shown);
        QCOMPARE(control->toolTip(), QStringLiteral("PTT - COS"));
        control->click();
        QCOMPARE(chooserOpened, 1);
        // Changing the local has no effect by itself: the dashboard reads the model through its
        // callback, and render() makes it ask again.
        shown = pttTriggerControlModel("manual", false, LiveSnapshot());
        dashboard.render();
        QCOMPARE(control->text(), QStringLiteral("MANUAL"));
        // The radio's transmit time-out shows on the PTT button.
        radio.timedOut = true;
        dashboard.render();
        QVERIFY(dashboard.pttButton()->model().timedOut);
    }
};

// Supplies main() with the application object that widgets need. The test class is defined in a
// .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestHomeRadioControls)
#include "tst_home_radio_controls.moc"
