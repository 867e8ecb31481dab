/*
 * Drives the settings page, and its state class alone where no widgets are needed, against a
 * gateway that records each call as a line of text. Fixture joins that gateway with an account
 * store and a settings file in a temporary directory. A test fills these first, shows the page or
 * loads the state, waits until loading has ended, acts on the controls and then compares the
 * recorded calls and the stored values. The order matters, since loading makes calls of its own.
 */
#include "app/live/account_storage.h"
#include "app/screens/desktop_audio_devices.h"
#include "app/screens/diagnostics_gate.h"
#include "app/screens/notification_output_row.h"
#include "app/screens/radio_gateway_entry.h"
#include "app/screens/settings_page.h"
#include "app/screens/settings_page_state.h"
#include "app/screens/settings_slider.h"
#include "app/screens/tap_frame.h"
#include "tests/support/recording_settings_gateway.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using ostrel::test::RecordingSettingsGateway;
using ostrel::test::waitTask;

namespace {

// "chat=1,rx_end=0" as a switch map; "" is none.
std::optional<LiveSwitchMap> switches(const QString &text) {
    // No text gives no map at all, which differs from an empty one: it stands for a server that
    // has sent no settings.
    if (text.isEmpty())
        return std::nullopt;
    LiveSwitchMap map;
    for (const QString &pair : text.split(QLatin1Char(','))) {
        const QStringList parts = pair.split(QLatin1Char('='));
        // "1" is on and any other value is off. Each pair needs its "=", as the second part is
        // read without a check.
        map.insert(parts.at(0), parts.at(1) == QLatin1String("1"));
    }
    return map;
}

// The order of the members matters. The directory comes before the file in it and the file before
// the storage that hands it out. The page is last and so is destroyed first, while the gateway and
// the stores it points to still exist.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    AccountScopedStorage storage{test::w1ostAccount(), {[this] { return &settings; }}};
    RecordingSettingsGateway gateway;
    QStringList opened;
    std::unique_ptr<SettingsPage> page;

    // The account's own view of the preferences. The on/off switches are kept here, while the
    // sound switches are read and written directly in the settings file.
    ScopedPreferences prefs() { return storage.preferences(); }
    // Round trip through the account store's queue: the writes queued before it are done.
    void flush() { QVERIFY(waitTask(prefs().setBool(QStringLiteral("test.barrier"), true))); }

    // Without openers the two callbacks stay unset, and the page then has to leave out the entries
    // that would call them. With them, each call adds a word to the list of opened screens.
    SettingsPage::Environment environment(bool withOpeners = true) {
        SettingsPage::Environment environment;
        environment.gateway = &gateway;
        environment.accountStorage = &storage;
        environment.preferences = &settings;
        if (withOpeners) {
            environment.showIdentification = [this] { opened << "identification"; };
            environment.toggleRadioGateway = [this] { opened << "radio"; };
        }
        return environment;
    }
    // The fixture keeps the page, so the returned pointer is good until the next show() or the end
    // of the test. Loading may still be going on when this returns, which is why tests wait for
    // isLoading() to clear before they use the controls.
    SettingsPage *show(SettingsPage::Environment environment) {
        page = std::make_unique<SettingsPage>(std::move(environment));
        page->resize(480, 900);
        page->show();
        return page.get();
    }
    SettingsPage *show() { return show(environment()); }
    // Gives null for a kind that has no row. A page must have been shown before.
    NotificationOutputRow *row(const QString &kind) const {
        for (NotificationOutputRow *row : page->notificationRows())
            if (row->kind() == kind)
                return row;
        return nullptr;
    }
};

// Lists the kinds that are on, in the order of the rows on the page: chat, ptt_start, ptt_queue,
// rx_end, error. Expected lists have to use this order and not the alphabet.
QStringList shown(const SettingsPageState &state, bool sound) {
    QStringList kinds;
    for (const SettingsPageState::NotificationRow &row : SettingsPageState::notificationRows())
        if (sound ? state.notificationSound(row.kind) : state.notificationEnabled(row.kind))
            kinds << row.kind;
    return kinds;
}

} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows walk through the order of precedence: the server's value, then the stored one, then
    // the default. By default all kinds are on except "rx_end".
    void loadingReadsTheSwitches_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("storedSound");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("sound");
        QTest::newRow("nothing anywhere: defaults")
            << ""
            << ""
            << "" << QStringList{"chat", "ptt_start", "ptt_queue", "error"}
            << QStringList{"chat", "ptt_start", "ptt_queue", "error"};
        // With no sound switch stored, sound takes the value of the alert: chat is off in both
        // lists and "rx_end" on in both.
        QTest::newRow("stored switches; sound follows them when unset")
            << ""
            << "chat=0,rx_end=1"
            << "" << QStringList{"ptt_start", "ptt_queue", "rx_end", "error"}
            << QStringList{"ptt_start", "ptt_queue", "rx_end", "error"};
        // "rx_end" is enabled but its stored sound is off, so it is in the first list and missing
        // from the second. An alert can thus be shown silently.
        QTest::newRow("stored sound wins over enabled")
            << ""
            << "rx_end=1"
            << "rx_end=0,error=1" << QStringList{"chat", "ptt_start", "ptt_queue", "rx_end", "error"}
            << QStringList{"chat", "ptt_start", "ptt_queue", "error"};
        // Chat and "rx_end" are on because the server's 1 beats the stored 0, and error is off by
        // the server although its default is on. The server says nothing of "ptt_queue", so the
        // stored 0 counts; "ptt_start" is found nowhere and stays on by default.
        QTest::newRow("the server wins; a kind it omits is stored or default")
            << "chat=1,rx_end=1,error=0"
            << "chat=0,ptt_queue=0,rx_end=0"
            << "" << QStringList{"chat", "ptt_start", "rx_end"} << QStringList{"chat", "ptt_start", "rx_end"};
    }
    void loadingReadsTheSwitches() {
        QFETCH(QString, server);
        QFETCH(QString, stored);
        QFETCH(QString, storedSound);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, sound);
        Fixture f;
        f.gateway.current = LiveSnapshot().copyWith({.notificationSettings = switches(server)});
        // These writes go through the account store's queue, so each is waited for before the
        // state reads them.
        if (const auto values = switches(stored))
            for (auto it = values->constBegin(); it != values->constEnd(); ++it)
                QVERIFY(waitTask(f.prefs().setBool("ostrel.notification." + it.key(), it.value())));
        // Sound switches go straight into the settings file under their own prefix, with no queue
        // to wait for.
        if (const auto values = switches(storedSound))
            for (auto it = values->constBegin(); it != values->constEnd(); ++it)
                f.settings.setValue("ostrel.notification.sound." + it.key(), it.value());

        SettingsPageState state({&f.gateway, &f.storage, &f.settings});
        // Loading counts as running from construction on, before load() is called, so a page never
        // takes the unread defaults for loaded values.
        QVERIFY(state.isLoading());
        waitTask(state.load());
        QVERIFY(!state.isLoading());
        QCOMPARE(shown(state, false), enabled);
        QCOMPARE(shown(state, true), sound);
        // The gateway is told the kinds in alphabetical order, unlike the order of the rows. The
        // defaults, for example, go out as "chat,error,ptt_queue,ptt_start".
        QStringList enabledSorted = enabled, soundSorted = sound;
        enabledSorted.sort();
        soundSorted.sort();
        QCOMPARE(f.gateway.callsStartingWith("configure"),
                 (QStringList{"configureNotifications " + enabledSorted.join(','),
                              "configureNotificationOutputs " + soundSorted.join(',')}));
        // Loading only reads: nothing goes to the server and nothing plays.
        QVERIFY(f.gateway.callsStartingWith("updateClientPreferences").isEmpty());
        QVERIFY(f.gateway.callsStartingWith("preview").isEmpty());
    }

    void loadingReadsLevelsAndQuality_data() {
        QTest::addColumn<QVariantMap>("levels");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("stored levels")
            << QVariantMap{{"speaker", 0.4}, {"microphone", 0.25}, {"notification", 0.5}} << false
            << QStringList{"40%", "25%", "50%"};
        // Numbers are brought into the range from 0 to 1, so 1.7 shows as 100% and -2 as 0%. A
        // value that is no number is replaced by its default, 70% for notifications.
        QTest::newRow("out of range and missing")
            << QVariantMap{{"speaker", 1.7}, {"microphone", -2}, {"notification", "loud"}} << false
            << QStringList{"100%", "0%", "70%"};
        // Reading fails as a whole here. The page still finishes loading and shows the defaults:
        // full speaker and microphone, notifications at 70%.
        QTest::newRow("nothing readable") << QVariantMap() << true << QStringList{"100%", "100%", "70%"};
    }
    void loadingReadsLevelsAndQuality() {
        QFETCH(QVariantMap, levels);
        QFETCH(bool, fails);
        QFETCH(QStringList, texts);
        Fixture f;
        f.gateway.levels = levels;
        if (fails)
            f.gateway.levelsFailure = QStringLiteral("no audio");
        // Set in each row, the failing one included: quality is loaded on its own and does not
        // suffer when the levels cannot be read. 16000 has to select the entry for 16 kbps.
        f.gateway.bitrate = 16000;
        f.gateway.qualityLabel = QStringLiteral("Sending Opus at 16 kbps");
        SettingsPage *page = f.show();
        QTRY_VERIFY(!page->state()->isLoading());
        QCOMPARE((QStringList{page->speakerSlider()->valueText(), page->microphoneSlider()->valueText(),
                              page->notificationSlider()->valueText()}),
                 texts);
        QCOMPARE(page->voiceQualityBox()->currentText(), QString("Data saver — 16 kbps"));
        QCOMPARE(page->qualityLabel()->text(), QString("Sending Opus at 16 kbps"));
        QVERIFY(f.gateway.calls.contains("loadTransmitBitrate"));
        // Reading levels sends none back.
        QVERIFY(f.gateway.callsStartingWith("setAudioLevels").isEmpty());
        QVERIFY(f.gateway.callsStartingWith("setNotificationLevel").isEmpty());
    }

    // One kind that starts off is switched on and one that starts on is switched off. The sent
    // text holds all five switches and not just the changed one, with "rx_end" under the server's
    // name "end_received".
    void soundButtonSwitchesAlertAndSound_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("sent");
        QTest::newRow("End of Received Audio on")
            << "rx_end" << true << "chat=true,end_received=true,error=true,ptt_queue=true,ptt_start=true";
        QTest::newRow("Chat Messages off")
            << "chat" << false << "chat=false,end_received=false,error=true,ptt_queue=true,ptt_start=true";
    }
    void soundButtonSwitchesAlertAndSound() {
        QFETCH(QString, kind);
        QFETCH(bool, on);
        QFETCH(QString, sent);
        Fixture f;
        SettingsPage *page = f.show();
        QTRY_VERIFY(!page->state()->isLoading());
        NotificationOutputRow *row = f.row(kind);
        QVERIFY(row);
        // The row has to start in the opposite state, otherwise the click would not lead to the
        // expected one.
        QCOMPARE(row->sound(), !on);
        // Loading has already configured the gateway, so its calls are dropped to leave those of
        // the click alone.
        f.gateway.calls.clear();

        row->button()->click();

        QCOMPARE(row->sound(), on);
        QCOMPARE(page->state()->notificationEnabled(kind), on);
        // The tip names what the next click will do: a row that is on offers to mute, one that is
        // off offers to turn sound on.
        QCOMPARE(row->button()->toolTip(), on ? "Mute " + row->findChild<QLabel *>()->text()
                                              : "Turn sound on for " + row->findChild<QLabel *>()->text());
        // The sound switch is in the file as soon as the click returns. The alert switch is queued
        // in the account store, so it is read only after the flush below.
        QCOMPARE(f.settings.value("ostrel.notification.sound." + kind).toBool(), on);
        f.flush();
        QCOMPARE(f.prefs().getBool("ostrel.notification." + kind), std::optional<bool>(on));
        QStringList expected{"updateClientPreferences " + sent};
        // Only switching on plays a sample; muting a kind stays quiet.
        if (on)
            expected << "previewNotification " + kind;
        // The two filtered lists are joined, so this checks which calls were made and how many,
        // but not which group came first.
        QCOMPARE(f.gateway.callsStartingWith("updateClientPreferences") +
                     f.gateway.callsStartingWith("preview"),
                 expected);
        // Towards the local outputs the kinds keep their own names, so it is "rx_end" here. Alert
        // and sound are switched together, hence the same list for both calls.
        const QString kinds = on ? "chat,error,ptt_queue,ptt_start,rx_end" : "error,ptt_queue,ptt_start";
        QCOMPARE(f.gateway.callsStartingWith("configure"),
                 (QStringList{"configureNotifications " + kinds, "configureNotificationOutputs " + kinds}));
        // The preview has to be the very last call: the kind must be among the configured outputs
        // before its sound is played.
        if (on)
            QCOMPARE(f.gateway.calls.constLast(), "previewNotification " + kind);

        // What the page stored is what a new page (and the home at its start) reads.
        SettingsPageState again({&f.gateway, &f.storage, &f.settings});
        waitTask(again.load());
        QCOMPARE(again.notificationEnabled(kind), on);
        QCOMPARE(again.notificationSound(kind), on);
    }

    // Settings from the server may come after the page has loaded. They have to replace the
    // defaults on screen, turning "rx_end" on and chat off, without another load.
    void serverSettingsAfterLoadingReplaceTheShownSwitches() {
        Fixture f;
        SettingsPage *page = f.show();
        QTRY_VERIFY(!page->state()->isLoading());
        QVERIFY(!f.row("rx_end")->sound());
        f.gateway.current = LiveSnapshot().copyWith({.notificationSettings = switches("rx_end=1,chat=0")});
        // The test changed the snapshot by hand, so it also asks for the redraw itself.
        page->render();
        QVERIFY(f.row("rx_end")->sound());
        QVERIFY(!f.row("chat")->sound());
    }

    // Both levels travel in each call, so moving one slider must repeat the other's present value.
    // The first call has the speaker at 0.3 with the microphone still at 1; the second keeps that
    // 0.3 and adds 0.55.
    void levelsGoToTheGatewayAndResetSendsFull() {
        Fixture f;
        SettingsPage *page = f.show();
        QTRY_VERIFY(!page->state()->isLoading());
        page->speakerSlider()->slider()->setValue(30);
        page->microphoneSlider()->slider()->setValue(55);
        QCOMPARE(f.gateway.callsStartingWith("setAudioLevels"),
                 (QStringList{"setAudioLevels microphone=1 speaker=0.3",
                              "setAudioLevels microphone=0.55 speaker=0.3"}));
        QCOMPARE(page->microphoneSlider()->valueText(), QString("55%"));

        page->resetButton()->click();
        // Looks at the last call alone: after the reset the gateway must end with both levels
        // full, however many calls that takes.
        QCOMPARE(f.gateway.callsStartingWith("setAudioLevels").constLast(),
                 QString("setAudioLevels microphone=1 speaker=1"));
        QCOMPARE(page->speakerSlider()->valueText(), QString("100%"));
        QCOMPARE(page->microphoneSlider()->valueText(), QString("100%"));
    }

    // The level follows each step of the slider, but the sample is played once, on release.
    // Otherwise holding the key down would start a sound per step.
    void notificationVolumePreviewsChatWhenLetGo() {
        Fixture f;
        SettingsPage *page = f.show();
        QTRY_VERIFY(!page->state()->isLoading());
        QSlider *slider = page->notificationSlider()->slider();
        slider->setFocus();
        // Two presses without a release between them. From the default of 70% each one takes a
        // single percent, giving 0.69 and then 0.68.
        QTest::keyPress(slider, Qt::Key_Left);
        QTest::keyPress(slider, Qt::Key_Left);
        QCOMPARE(f.gateway.callsStartingWith("setNotificationLevel"),
                 (QStringList{"setNotificationLevel 0.69", "setNotificationLevel 0.68"}));
        QVERIFY(f.gateway.callsStartingWith("preview").isEmpty());
        QTest::keyRelease(slider, Qt::Key_Left);
        QCOMPARE(f.gateway.callsStartingWith("preview"), QStringList{"previewNotification chat"});
    }

    void voiceQualityChoiceSetsTheBitrate() {
        Fixture f;
        SettingsPage *page = f.show();
        QTRY_VERIFY(!page->state()->isLoading());
        QComboBox *box = page->voiceQualityBox();
        // Nothing is set in the gateway here, so the box starts on the entry marked as default,
        // and choosing the first entry is a real change.
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->currentText(), QString("Low data — 12 kbps (default)"));
        box->setCurrentIndex(0);
        // Setting the index alone does not count as a user's choice in QComboBox, so the signal
        // that reports one is sent as well.
        Q_EMIT box->activated(0);
        QTRY_COMPARE(f.gateway.callsStartingWith("setTransmitBitrate"),
                     QStringList{"setTransmitBitrate 24000"});
        QCOMPARE(box->currentText(), QString("Standard — 24 kbps"));
    }

    // The fifth tap shows the line. The sixth hides it and is not counted towards the next round,
    // so taps 7 to 11 are needed to show it again; had it counted, the line would be back at the
    // tenth.
    void diagnosticsGateOpensAfterFiveTaps() {
        DiagnosticsGate gate;
        gate.show();
        QStringList seen;
        for (int tap = 1; tap <= 11; ++tap) {
            QTest::keyClick(&gate, Qt::Key_Space);
            seen << (gate.line()->isVisible() ? "shown" : "-");
        }
        QCOMPARE(seen, (QStringList{"-", "-", "-", "-", "shown", "-", "-", "-", "-", "-", "shown"}));
        QCOMPARE(gate.line()->text(), QString("Diagnostics are not available on this platform."));
    }

    // Identity comes first: under a personal one the card is dimmed and gives its advice although
    // TX is on and the radio connected. Otherwise the button's text follows the TX switch alone,
    // while the subtitle also depends on the connection.
    void radioCardTexts_data() {
        QTest::addColumn<bool>("gatewayIdentity");
        QTest::addColumn<bool>("radioTx");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("dimmed");
        const QString other = "Change to a -L Link or -R Repeater identity to use Radio TX Control.";
        QTest::newRow("personal identity")
            << false << true << true
            << "Switch to a -L Link or -R Repeater identity to configure Radio TX Control." << other << true;
        QTest::newRow("on and connected") << true << true << true << "Enabled · USB radio connected"
                                          << "Manage Radio TX Control" << false;
        QTest::newRow("on, not connected") << true << true << false << "Enabled"
                                           << "Manage Radio TX Control" << false;
        QTest::newRow("off, connected")
            << true << false << true << "Configure serial RTS, DTR, byte commands, and COS detection."
            << "Configure Radio TX Control" << false;
        QTest::newRow("off, not connected")
            << true << false << false
            << "No radio interface connected. Open Radio TX Control to view its settings."
            << "Configure Radio TX Control" << false;
    }
    void radioCardTexts() {
        QFETCH(bool, gatewayIdentity);
        QFETCH(bool, radioTx);
        QFETCH(bool, connected);
        QFETCH(QString, subtitle);
        QFETCH(QString, button);
        QFETCH(bool, dimmed);
        Fixture f;
        SettingsPage::Environment environment = f.environment();
        // The callbacks refer to the fetched values above. Those were declared before the fixture,
        // so they outlive the page that calls them.
        environment.isRadioGatewayIdentity = [&] { return gatewayIdentity; };
        environment.radioTxEnabled = [&] { return radioTx; };
        environment.radioConnected = [&] { return connected; };
        SettingsPage *page = f.show(environment);
        RadioGatewayEntry *card = page->radioGatewayEntry();
        QVERIFY(card);
        QCOMPARE(card->subtitleLabel()->text(), subtitle);
        QCOMPARE(card->buttonLabel()->text(), button);
        QCOMPARE(card->button()->accessibleName(), button);
        QCOMPARE(card->current().dimmed, dimmed);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(card->graphicsEffect());
        QVERIFY(effect);
        // A disabled effect draws nothing, so its opacity does not matter and the card counts as
        // fully opaque.
        QCOMPARE(effect->isEnabled() ? effect->opacity() : 1.0, dimmed ? 0.48 : 1.0);
        // The dimmed card is clicked too: dimming changes how it looks, but it still opens the
        // radio screen.
        card->button()->click();
        QCOMPARE(f.opened, QStringList{"radio"});
    }

    // The ending decides, in upper or lower case: "w1ost-l" counts as a link, while "-RX" is not
    // taken for "-R". Without openers even a repeater gets no entry.
    void entriesFollowTheIdentityAndTheOpeners_data() {
        QTest::addColumn<QString>("activeStation");
        QTest::addColumn<bool>("openers");
        QTest::addColumn<bool>("identification");
        QTest::newRow("personal station") << "W1OST" << true << false;
        QTest::newRow("link, lower case") << "w1ost-l" << true << true;
        QTest::newRow("repeater") << "W1OST-R" << true << true;
        QTest::newRow("-RX is not a repeater") << "W1OST-RX" << true << false;
        QTest::newRow("no openers: no entries") << "W1OST-R" << false << false;
    }
    void entriesFollowTheIdentityAndTheOpeners() {
        QFETCH(QString, activeStation);
        QFETCH(bool, openers);
        QFETCH(bool, identification);
        Fixture f;
        f.gateway.current = LiveSnapshot().copyWith({.activeStation = activeStation});
        SettingsPage *page = f.show(f.environment(openers));
        // The entry may be absent or just hidden; both count as not shown.
        QCOMPARE(page->identificationEntry() && page->identificationEntry()->isVisible(), identification);
        // The radio card depends on its opener and not on the station, so a personal identity sees
        // it as well.
        QCOMPARE(page->radioGatewayEntry() != nullptr, openers);
        QVERIFY(page->findChild<QWidget *>("accountSettingsEntry"));
        QVERIFY(page->diagnosticsGate());
        if (identification) {
            // Opened from the keyboard, which shows that the entry takes focus and answers to
            // Return like a button.
            page->identificationEntry()->setFocus();
            QTest::keyClick(page->identificationEntry(), Qt::Key_Return);
            QCOMPARE(f.opened, QStringList{"identification"});
        }
    }

    void desktopPanelComesFromItsFactory() {
        Fixture f;
        SettingsPage::Environment environment = f.environment();
        // The factory hands over a new widget without a parent. The page puts it into its column,
        // which then owns it.
        environment.desktopSettingsPanel = [] {
            auto *panel = new QPushButton(QStringLiteral("Desktop"));
            panel->setObjectName(QStringLiteral("desktopCard"));
            return panel;
        };
        SettingsPage *page = f.show(environment);
        auto *panel = page->findChild<QPushButton *>("desktopCard");
        QVERIFY(panel && panel->isVisible());
        // Between the radio card and diagnostics.
        auto *column = page->diagnosticsGate()->parentWidget();
        QCOMPARE(panel->parentWidget(), column);
        // Layout positions are compared instead of coordinates, so the check does not depend on
        // sizes or on scrolling.
        QVERIFY(column->layout()->indexOf(page->radioGatewayEntry()) < column->layout()->indexOf(panel));
        QVERIFY(column->layout()->indexOf(panel) < column->layout()->indexOf(page->diagnosticsGate()));
    }

    // Walks through the page with Tab alone, then compares the controls reached with those that
    // ought to be reachable, and checks that each one has a name for a screen reader.
    void everyControlIsReachedByTabWithAName() {
        Fixture f;
        // A link station, so the identification entry is visible and takes part in the walk.
        f.gateway.current = LiveSnapshot().copyWith({.activeStation = "W1OST-L"});
        SettingsPage *page = f.show();
        // Key focus needs an active window; without it the focus widget would be null and the walk
        // could not begin.
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page));
        QTRY_VERIFY(!page->state()->isLoading());
        QWidget *start = page->audioDevices()->inputBox();
        // The device box can be disabled at first, and a disabled widget does not take focus.
        QTRY_VERIFY(start->isEnabled());
        start->setFocus(Qt::TabFocusReason);
        QList<QWidget *> visited{start};
        // The walk ends when focus is lost or comes to a control it has already seen, normally the
        // first one. The limit of 60 keeps it from running on if neither happens.
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            if (!focus || focus == start || visited.contains(focus))
                break;
            visited << focus;
        }
        QList<QWidget *> expected;
        // Collects what Tab should reach from the widgets themselves, so a control added later is
        // covered without a change here. The scroll area is left out as a mere container.
        for (QWidget *child : page->findChildren<QWidget *>())
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisible() && child->isEnabled() &&
                !qobject_cast<QScrollArea *>(child))
                expected << child;
        for (QWidget *control : expected)
            QVERIFY2(visited.contains(control),
                     qPrintable(control->objectName() + " " + control->metaObject()->className()));
        // A button may use its visible text as its name. Anything else, a button with just an icon
        // included, has to set an accessible name.
        for (QWidget *control : visited)
            QVERIFY2(!control->accessibleName().isEmpty() ||
                         (qobject_cast<QAbstractButton *>(control) &&
                          !static_cast<QAbstractButton *>(control)->text().isEmpty()),
                     qPrintable(control->objectName() + " " + control->metaObject()->className()));
        // In page order: devices, levels, quality, the rows, the volume, then the entries.
        const auto at = [&](QWidget *control) { return visited.indexOf(control); };
        QVERIFY(at(page->speakerSlider()->slider()) < at(page->resetButton()));
        QVERIFY(at(page->resetButton()) < at(page->voiceQualityBox()));
        QVERIFY(at(page->voiceQualityBox()) < at(f.row("chat")->button()));
        QVERIFY(at(f.row("error")->button()) < at(page->notificationSlider()->slider()));
        QVERIFY(at(page->notificationSlider()->slider()) < at(page->identificationEntry()));
        QVERIFY(at(page->identificationEntry()) < at(page->radioGatewayEntry()->button()));
        QVERIFY(at(page->radioGatewayEntry()->button()) < at(page->diagnosticsGate()));
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
