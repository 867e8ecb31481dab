/*
 * Checks the channel helpers on plain JSON records, then the channels page and the home dashboard
 * against a gateway that records calls as text. Widget tests feed snapshots to HomeState, whose
 * changed signal makes the Fixture render both widgets, and then read labels, focus or the
 * recorded calls. No server answers, so a test plays the network itself: after a click it checks
 * the command, then supplies the snapshot that would follow. Rendering may replace cards, so
 * widgets are looked up again by object name after a snapshot.
 */
#include "app/live/account_storage.h"
#include "app/screens/channel_join_switch.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/channels_page.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_state.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using ostrel::test::RecordingHomeGateway;
using ostrel::test::waitTask;

namespace {

// Builds a channel record. The id, number and name are inserted last, so they win over equal keys
// in extra.
QJsonObject channel(const QString &id, const QString &number, const QString &name, QJsonObject extra = {}) {
    extra.insert("channel_id", id);
    extra.insert("channel_number", number);
    extra.insert("name", name);
    return extra;
}

// The order matters: tests take entries by index (0 chn_local, 1 chn_mine, 4 chn_admin, 5 chn_dx)
// and one expects a total of six. For the station W1OST, chn_mine counts as owned and chn_admin as
// administered, although the callsigns there carry suffixes and one is in lower case.
QJsonArray sampleChannels() {
    return {
        channel("chn_local", "200001", "Kansas Net", {{"owner_callsign", "K0ABC"}, {"country_code", "US"}}),
        channel("chn_mine", "200002", "My Repeater", {{"owner_callsign", "W1OST-R"}}),
        channel("chn_worldwide", "100000", "Worldwide Channel"),
        channel("chn_audio_test", "100001", "Audio Test"),
        channel("chn_admin", "200003", "Club",
                {{"owner_callsign", "G4XYZ"}, {"admin_callsigns", QJsonArray{"w1ost-l"}}}),
        channel("chn_dx", "200004", "DX Cluster", {{"owner_callsign", "JA1AA"}, {"city", "Tokyo"}})};
}

// Starts from the same connected base on each call and lays changes over it. Nothing carries over
// from an earlier snapshot, so a plain connected() also ends a pending or joined channel.
LiveSnapshot connected(LiveSnapshot::Changes changes = {}) {
    const LiveSnapshot base = LiveSnapshot().copyWith(
        {.status = LiveStatus::connected, .channels = sampleChannels(), .activeStation = "W1OST"});
    return base.copyWith(changes);
}

// Reduces records to their ids in the same order, so a comparison checks both content and sorting.
QStringList ids(const QList<QJsonObject> &channels) {
    QStringList out;
    for (const QJsonObject &c : channels)
        out.append(c.value("channel_id").toString());
    return out;
}

// A page and a dashboard on one shared state. The members are declared in order of dependence:
// settings needs dir, storage reads settings, state uses the gateway and storage, and the widgets
// use state. Destruction runs the other way round.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    // The lambda captures this, so a Fixture must not be copied or moved.
    AccountScopedStorage storage{test::w1ostAccount(), {[this] { return &settings; }}};
    RecordingHomeGateway gateway;
    HomeState state{test::w1ostHandOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
    ChannelsPage page{{&state, &gateway, &storage}};
    HomeDashboard dashboard{{&state, &gateway, {}}};

    Fixture() {
        // Without this connection a snapshot would change the state but leave both widgets showing
        // the old one.
        QObject::connect(&state, &HomeState::changed, &page, [this] {
            page.render();
            dashboard.render();
        });
        // Only the page is shown here; a test that needs a visible dashboard shows it itself.
        page.resize(500, 700);
        page.show();
    }
    void snapshot(const LiveSnapshot &s) { state.handleSnapshot(s); }
    // Searches the page only and returns null when no such child exists. Dashboard labels are
    // looked up through dashboard directly.
    template <typename T> T *find(const QString &name) { return page.findChild<T *>(name); }
};

} // namespace

class ChannelsPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Any one of id, number or name is enough. The id ignores case, the number may be JSON text or
    // a JSON number, and the name may have spaces around it. The last row uses 100002, just past
    // the two built-in numbers.
    void builtInChannels_data() {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("builtIn");
        QTest::newRow("none") << QJsonObject{} << false;
        QTest::newRow("worldwide id") << QJsonObject{{"channel_id", "CHN_WORLDWIDE"}} << true;
        QTest::newRow("audio id") << QJsonObject{{"channel_id", "chn_audio_test"}} << true;
        QTest::newRow("number") << QJsonObject{{"channel_number", "100001"}} << true;
        QTest::newRow("numeric number") << QJsonObject{{"channel_number", 100000}} << true;
        QTest::newRow("name") << QJsonObject{{"name", "  Worldwide Channel "}} << true;
        QTest::newRow("other") << QJsonObject{{"channel_id", "chn_x"}, {"channel_number", "100002"}} << false;
    }
    void builtInChannels() {
        QFETCH(QJsonObject, record);
        QFETCH(bool, builtIn);
        QCOMPARE(channels::_isBuiltInChannel(record), builtIn);
    }

    // Codes are trimmed and put in upper case, full names and the three-letter form are mapped,
    // and unknown or blank text gives an empty string. England maps to GB, the code of the whole
    // United Kingdom.
    void countryCodes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("code") << " us "
                              << "US";
        QTest::newRow("name") << "United States of America"
                              << "US";
        QTest::newRow("england") << "England"
                                 << "GB";
        QTest::newRow("unknown") << "Atlantis"
                                 << "";
        QTest::newRow("three letters") << "USA"
                                       << "US";
        QTest::newRow("blank") << ""
                               << "";
    }
    void countryCodes() {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QCOMPARE(channels::_countryCode(text), code);
    }

    // Follows the decode counter to tell cache hits from real decodes. The cache is shared by the
    // whole process, so it is cleared first and the counts below start from zero.
    void imageDecoderCachesAndBounds() {
        channels::clearImageCache();
        const QString uri = "data:image/png;base64," + QString::fromLatin1(QByteArray("hello").toBase64());
        QCOMPARE(channels::_decodeImageData(uri), QByteArray("hello"));
        // The second call is answered from the cache, so the counter stays at 1.
        QCOMPARE(channels::_decodeImageData(uri), QByteArray("hello"));
        QCOMPARE(channels::imageDecodeCount(), 1);
        // Blank text returns null without counting as a decode. The invalid text is tried twice
        // and counted twice, which takes the counter from 1 to 3.
        QVERIFY(channels::_decodeImageData("   ").isNull());
        QVERIFY(channels::_decodeImageData("@@not base64@@").isNull());
        QVERIFY(channels::_decodeImageData("@@not base64@@").isNull());
        QCOMPARE(channels::imageDecodeCount(), 3); // failures are not cached
        // Adds 200 different payloads, enough to go past the limit, so the cache size must stop
        // exactly at kImageCacheLimit.
        for (int i = 0; i < 200; ++i)
            channels::_decodeImageData(QString::fromLatin1(QByteArray::number(i).toBase64()));
        QCOMPARE(channels::imageCacheSize(), channels::kImageCacheLimit);
        const int before = channels::imageDecodeCount();
        // 199 was the last one added, so it is still cached and the counter doesn't move.
        channels::_decodeImageData(QString::fromLatin1(QByteArray::number(199).toBase64()));
        QCOMPARE(channels::imageDecodeCount(), before);
        channels::_decodeImageData(uri); // the oldest entries were evicted
        QCOMPARE(channels::imageDecodeCount(), before + 1);
    }

    // With searching off, the list shows channels that aren't hidden plus the pinned ones. With it
    // on, only hidden channels that aren't pinned are offered.
    void visibleChannels_data() {
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Hidden: every channel except chn_dx; chn_mine and chn_admin are pinned.
        QTest::newRow("list keeps pinned") << false << "" << QStringList{"chn_mine", "chn_admin", "chn_dx"};
        // chn_local comes first in the sample data but last here, because the built-in channels
        // are put ahead of it.
        QTest::newRow("search built-ins first")
            << true << "" << QStringList{"chn_worldwide", "chn_audio_test", "chn_local"};
        QTest::newRow("search by country code") << true << "us" << QStringList{"chn_local"};
        // The query is trimmed and compared without regard to case, so " TOKYO " finds the city
        // Tokyo.
        QTest::newRow("list by city") << false << " TOKYO " << QStringList{"chn_dx"};
        QTest::newRow("no match") << true << "zzz" << QStringList{};
    }
    void visibleChannels() {
        QFETCH(bool, searching);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        channels::ChannelListQuery q;
        q.hiddenChannelIds = {"chn_local", "chn_mine", "chn_worldwide", "chn_audio_test", "chn_admin"};
        q.activeStation = "W1OST";
        q.searching = searching;
        q.query = query;
        QCOMPARE(ids(channels::visibleChannels(sampleChannels(), q)), expected);
    }

    // chn_dx is last in the sample data, so finding it first shows that the favourite moved it
    // ahead of even the owned channel.
    void favouritesSortFirstInList() {
        channels::ChannelListQuery q;
        q.favoriteChannelIds = {"chn_dx"};
        q.activeStation = "W1OST";
        QCOMPARE(ids(channels::visibleChannels(sampleChannels(), q)).first(), QString("chn_dx"));
    }

    // Covers the fallbacks: a channel without counts has 0 connected, and its limit comes from the
    // live counts, then from the record's connection_limit, then becomes a dash.
    void countsAndLines() {
        const QJsonObject counts{{"chn_local", QJsonObject{{"connected", 3}, {"limit", 25}}}};
        QCOMPARE(channels::connectedCount(counts, "chn_local"), 3);
        QCOMPARE(channels::connectedCount(counts, "chn_x"), 0);
        // The sample record has no limit of its own, so 25 can only come from the counts.
        QCOMPARE(channels::limitText(counts, sampleChannels().at(0).toObject()), QString("25"));
        QCOMPARE(channels::limitText({}, channel("a", "1", "A", {{"connection_limit", 10}})), QString("10"));
        QCOMPARE(channels::limitText({}, channel("a", "1", "A")), QString("—"));
        QCOMPARE(channels::channelListLine(sampleChannels().at(0).toObject()),
                 QString("ID: 200001   Owner: K0ABC"));
        // An empty name falls back to the word Channel, and the lock marks password protection.
        QCOMPARE(channels::channelTitle(channel("a", "1", "", {{"password_protected", true}})),
                 QString("🔒 Channel"));
    }

    // Checks the page's wording before connecting, in the list, in search mode, and with a query
    // typed.
    void pageTextsByMode() {
        Fixture f;
        auto *subtitle = f.find<QLabel>("channelsSubtitle");
        QCOMPARE(subtitle->text(), QString("Connect to the live network to load channels"));
        f.snapshot(connected());
        QCOMPARE(f.find<QLabel>("channelsTitle")->text(), QString("Channels"));
        QCOMPARE(subtitle->text(), QString("6 channels on your list"));
        QTest::mouseClick(f.find<QPushButton>("channelsSearchToggle"), Qt::LeftButton);
        QCOMPARE(f.find<QLabel>("channelsTitle")->text(), QString("Search Channels"));
        // Nothing has been hidden, so all six channels are on the list and search has none to
        // offer.
        QCOMPARE(subtitle->text(), QString("0 channels available for search"));
        QCOMPARE(f.find<QLabel>("channelsEmpty")->text(),
                 QString("No channels are currently available for search."));
        // Any text in the field changes the message from nothing available to nothing matching,
        // though the result is empty both times.
        QTest::keyClicks(f.find<QLineEdit>("channelsSearchField"), "x");
        QCOMPARE(f.find<QLabel>("channelsEmpty")->text(), QString("No matching channels found."));
        // Switching modes and typing must not make the page reconnect.
        QVERIFY(f.gateway.callsStartingWith("reconnect").isEmpty());
    }

    // Names come from the network: markup in them is shown as written, never rendered.
    void networkTextShowsAsWritten() {
        Fixture f;
        f.dashboard.resize(500, 700);
        f.dashboard.show();
        // Makes the added channel the current one, so that its name reaches the dashboard as well
        // as the page.
        LiveSnapshot s = connected({.channelId = QString("chn_markup")});
        QJsonArray channels = s.channels();
        channels.append(channel("chn_markup", "200009", "<b>Net</b><img src=\"file:///etc/hostname\">",
                                {{"owner_callsign", "<i>K0ABC</i>"}}));
        f.snapshot(s.copyWith({.channels = channels}));
        int shown = 0;
        for (QWidget *root : {static_cast<QWidget *>(&f.page), static_cast<QWidget *>(&f.dashboard)}) {
            for (const QLabel *label : root->findChildren<QLabel *>()) {
                // Labels without the test markup prove nothing here and are skipped.
                if (!label->text().contains("<b>") && !label->text().contains("<i>"))
                    continue;
                ++shown;
                // QLabel's default format guesses from the text and would render these tags, so
                // the labels have to be set to plain text explicitly.
                QVERIFY2(label->textFormat() == Qt::PlainText,
                         qPrintable(label->objectName() + ": " + label->text()));
            }
        }
        // Guards against passing with no label examined, for example if the names were no longer
        // shown.
        QVERIFY(shown >= 2);
    }

    // Takes one channel through off, pending, joined and leaving, and checks that the dashboard
    // card follows the page at each stage that arrives by snapshot.
    void joiningFromTheChannelsPageMovesTheDashboard() {
        Fixture f;
        f.snapshot(connected());
        auto *toggle = f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx");
        QVERIFY(toggle && toggle->isEnabled() && !toggle->isOn());
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The click only sends the command. The switch becomes busy with the next snapshot, which
        // reports the pending channel.
        QCOMPARE(f.gateway.callsStartingWith("join"), QStringList{"join chn_dx"});

        f.snapshot(connected({.pendingChannelId = QString("chn_dx")}));
        toggle = f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx");
        QVERIFY(toggle->isBusy() && !toggle->isEnabled());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle")->text(), QString("DX Cluster"));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardStatus")->text(), QString("Connecting..."));

        f.snapshot(connected(
            {.channelId = QString("chn_dx"),
             .channelCounts = QJsonObject{{"chn_dx", QJsonObject{{"connected", 2}, {"limit", 9}}}}}));
        // Goes back to the channels page explicitly, so that the card click below has a page
        // change to cause.
        waitTask(f.state._selectPage(HomeState::ChannelsPage));
        QCOMPARE(f.state.pageIndex(), int(HomeState::ChannelsPage));
        QTest::mouseClick(f.find<QWidget>("channelCard_chn_dx"), Qt::LeftButton);
        // The page change finishes asynchronously, hence the polling.
        QTRY_COMPARE(f.state.pageIndex(), int(HomeState::HomePage));
        QCOMPARE(f.state.selectedChannelId(), QString("chn_dx"));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle")->text(), QString("DX Cluster"));
        // Once joined, the status text shows the counts: 2 connected with a limit of 9 gives 2/9.
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardStatus")->text(), QString("2/9"));

        // Pressing a switch that is on sends a leave instead of a join.
        QTest::mouseClick(f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx"), Qt::LeftButton);
        QCOMPARE(f.gateway.callsStartingWith("leave"), QStringList{"leave chn_dx"});
    }

    // The switch pressed from the keyboard keeps the focus through the join:
    // its card holds it while the switch is off limits.
    void keyboardJoinKeepsTheFocus() {
        Fixture f;
        f.page.activateWindow();
        // Qt has a focus widget only in an active window, so without this wait the focus checks
        // would mean nothing.
        QVERIFY(QTest::qWaitForWindowActive(&f.page));
        f.snapshot(connected());
        // Compares object names instead of pointers, because a snapshot may replace the widget
        // that had the focus.
        const auto focused = [] {
            return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        };
        f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(f.gateway.callsStartingWith("join"), QStringList{"join chn_dx"});
        f.snapshot(connected({.pendingChannelId = QString("chn_dx")}));
        // While the join is pending the switch is disabled and cannot hold the focus, so the card
        // takes it. It returns to the switch once the channel is joined.
        QTRY_COMPARE(focused(), QString("channelCard_chn_dx"));
        f.snapshot(connected({.channelId = QString("chn_dx")}));
        QTRY_COMPARE(focused(), QString("channelJoinSwitch_chn_dx"));
        QVERIFY(f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx")->isOn());
        // Several snapshots in one go (the join, the counts, the stations).
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // First still joined with a change pending, then off, then off with new counts. The focus
        // must end on the switch although the three renders follow each other without a wait
        // between them.
        f.snapshot(connected({.channelId = QString("chn_dx"), .pendingChannelId = QString("chn_dx")}));
        f.snapshot(connected());
        f.snapshot(connected({.channelCounts = QJsonObject{{"chn_dx", QJsonObject{{"connected", 3}}}}}));
        QTRY_COMPARE(focused(), QString("channelJoinSwitch_chn_dx"));
        QVERIFY(!f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx")->isOn());
    }

    // Both are the usual desktop keys for opening a context menu.
    void channelActionsFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("shift f10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    // The card must be reachable with Tab and carry the channel's name for screen readers, and
    // either key must open the same sheet of actions.
    void channelActionsFromTheKeyboard() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Fixture f;
        f.snapshot(connected());
        QWidget *card = f.find<QWidget>("channelCard_chn_dx");
        QVERIFY(card->focusPolicy() & Qt::TabFocus);
        QCOMPARE(card->accessibleName(), QString("DX Cluster"));
        QCOMPARE(f.find<ChannelJoinSwitch>("channelJoinSwitch_chn_dx")->accessibleName(),
                 QString("Connect to channel: DX Cluster"));
        QTest::keyClick(card, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        auto *sheet = qobject_cast<DesktopBottomSheet *>(QApplication::activeModalWidget());
        // The sheet may not be open right after the key press, so the lookup is repeated and
        // assigned inside the polled condition.
        QTRY_VERIFY((sheet = qobject_cast<DesktopBottomSheet *>(QApplication::activeModalWidget())));
        QVERIFY(sheet->findChild<QPushButton *>("channelActionLink"));
        // Closed before the next key press, so that any modal seen afterwards would come from
        // plain F10.
        sheet->reject();
        // Plain F10 is not the actions key.
        QTest::keyClick(card, Qt::Key_F10);
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void createDialogOpensThePlansPage_data() {
        QTest::addColumn<bool>("opens");
        QTest::newRow("browser opens") << true;
        QTest::newRow("browser fails") << false;
    }
    // Builds its own state instead of using Fixture, because openUrl and the plans address have to
    // be in the environment before HomeState is constructed.
    void createDialogOpensThePlansPage() {
        QFETCH(bool, opens);
        QList<QUrl> opened;
        QStringList notices;
        QTemporaryDir dir;
        QSettings settings(dir.filePath("p.ini"), QSettings::IniFormat);
        AccountScopedStorage storage{test::w1ostAccount(), {[&settings] { return &settings; }}};
        RecordingHomeGateway gateway;
        HomeState::Environment environment{&gateway, &storage, &settings, {}};
        // Stands in for the desktop browser: it records the address and reports success or failure
        // according to the data row.
        environment.openUrl = [&](const QUrl &url) {
            opened.append(url);
            return opens;
        };
        environment.channelPlansPage = QUrl("https://ostrel.example/channel-subscriptions");
        HomeState state(test::w1ostHandOver(), environment);
        QObject::connect(&state, &HomeState::notice,
                         [&notices](const QString &text) { notices.append(text); });
        ChannelsPage page({&state, &gateway, &storage});
        state.handleSnapshot(connected());
        page.show();
        QTest::mouseClick(page.findChild<QPushButton *>("channelsCreate"), Qt::LeftButton);
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog && dialog->objectName() == "createChannelDialog");
        QCOMPARE(dialog->findChild<QLabel *>("dialogTitle")->text(), QString("Create a Ostrel Channel"));
        QCOMPARE(dialog->findChild<QLabel *>("createChannelText")->text(),
                 QString("Ostrel channels are available through an annual subscription. View available plans "
                         "and create your channel on the Ostrel website."));
        QTest::mouseClick(dialog->findChild<QPushButton *>("createChannelPlans"), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl("https://ostrel.example/channel-subscriptions")});
        // The address is tried in both rows, but the notice appears only when opening it fails.
        QCOMPARE(notices, opens ? QStringList{} : QStringList{"Could not open the Ostrel website."});
        // The dialog closes whether or not the browser opened.
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    // A change of receive level alone must keep the existing card widget, while a change of the
    // counts has to produce a new one.
    void levelsAloneLeaveTheCardsAsTheyAre() {
        Fixture f;
        f.snapshot(connected({.channelId = QString("chn_dx"), .receiving = true, .rxLevel = 0.1}));
        // QPointer turns null when the card is deleted, so the comparisons below never use a stale
        // address.
        QPointer<QWidget> card = f.find<QWidget>("channelCard_chn_dx");
        QVERIFY(card);
        f.snapshot(connected({.channelId = QString("chn_dx"), .receiving = true, .rxLevel = 0.8}));
        // Only rxLevel differs between the two snapshots, 0.1 and then 0.8, so the widget must be
        // the same one.
        QCOMPARE(f.find<QWidget>("channelCard_chn_dx"), card.data());
        f.snapshot(connected(
            {.channelId = QString("chn_dx"),
             .channelCounts = QJsonObject{{"chn_dx", QJsonObject{{"connected", 2}, {"limit", 9}}}}}));
        QVERIFY(f.find<QWidget>("channelCard_chn_dx") != card.data());
        QCOMPARE(f.find<QWidget>("channelCard_chn_dx")->findChild<QLabel *>("channelCount")->text(),
                 QString("2/9"));
    }

    // Hiding a channel has three effects checked here: the page's hidden list, the dashboard list
    // sent to the gateway, and the stored preference. Adding it again from search removes it from
    // the hidden list and puts it back on the dashboard.
    void hiddenChannelComesBackWithAdd() {
        Fixture f;
        // The dashboard starts with chn_local alone, so the command after hiding still names
        // chn_local and the one after adding names both.
        f.snapshot(connected({.dashboardChannelIds = QStringList{"chn_local"}}));
        f.page._removeFromLists(sampleChannels().at(5).toObject()); // chn_dx
        QCOMPARE(f.page.hiddenChannelIds(), QStringList{"chn_dx"});
        QCOMPARE(f.gateway.callsStartingWith("dashboard").last(), QString("dashboard chn_local"));
        QCOMPARE(f.storage.preferences().getStringList(ChannelsPage::hiddenKey()).value_or(QStringList()),
                 QStringList{"chn_dx"});
        QVERIFY(!f.find<QWidget>("channelCard_chn_dx"));

        // Hidden channels are offered only in search mode, so the add button doesn't exist before
        // this.
        f.page.setSearching(true);
        auto *add = f.find<QPushButton>("channelAdd_chn_dx");
        QVERIFY(add && add->isEnabled());
        // Adding is blocked while any join is pending, even one for another channel.
        f.snapshot(connected({.pendingChannelId = QString("chn_local")}));
        QVERIFY(!f.find<QPushButton>("channelAdd_chn_dx")->isEnabled());
        // Ends the pending join so that the button works again.
        f.snapshot(connected({.dashboardChannelIds = QStringList{"chn_local"}}));
        QTest::mouseClick(f.find<QPushButton>("channelAdd_chn_dx"), Qt::LeftButton);
        QCOMPARE(f.gateway.callsStartingWith("dashboard").last(), QString("dashboard chn_local,chn_dx"));
        QVERIFY(f.page.hiddenChannelIds().isEmpty());
    }

    // Channels the station owns or administers stay on the list: removing them neither hides them
    // nor sends a dashboard command.
    void pinnedChannelsCannotBeRemoved() {
        Fixture f;
        f.snapshot(connected());
        f.page._removeFromLists(sampleChannels().at(1).toObject()); // owned
        f.page._removeFromLists(sampleChannels().at(4).toObject()); // administered
        QVERIFY(f.page.hiddenChannelIds().isEmpty());
        QVERIFY(f.gateway.callsStartingWith("dashboard").isEmpty());
    }

    // Removing a channel from the lists also drops it as a favourite and sends the shortened list.
    void removedFavouriteStopsBeingFavourite() {
        Fixture f;
        f.snapshot(connected({.preferencesLoaded = true, .favoriteChannelIds = QStringList{"chn_dx"}}));
        QVERIFY(f.state.favoriteChannelIds().contains("chn_dx"));
        f.page._removeFromLists(sampleChannels().at(5).toObject());
        QVERIFY(!f.state.favoriteChannelIds().contains("chn_dx"));
        // Nothing follows the space because chn_dx was the only favourite, so an empty list is
        // sent.
        QCOMPARE(f.gateway.callsStartingWith("favorites").last(), QString("favorites "));
    }

    // Only owned channels qualify. For chn_local that leaves chn_mine and not the administered
    // chn_admin; for chn_mine itself nothing is left, since a channel is not offered as its own
    // partner.
    void linkCandidatesAreMyOtherChannels() {
        Fixture f;
        f.snapshot(connected());
        QCOMPARE(ids(f.page.linkCandidates(sampleChannels().at(0).toObject())), QStringList{"chn_mine"});
        QVERIFY(f.page.linkCandidates(sampleChannels().at(1).toObject()).isEmpty());
    }

    void hiddenListIsPerAccountAndReadAtStart() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
        AccountScopedStorage storage(test::w1ostAccount(), {[&] { return &settings; }});
        // Written under the account's own key before the page exists, so the page has to build the
        // same key and read it on construction.
        settings.setValue(storage.preferences().key(ChannelsPage::hiddenKey()),
                          QStringList{"chn_dx", "chn_local"});
        RecordingHomeGateway gateway;
        HomeState state(test::w1ostHandOver(), HomeState::Environment{&gateway, &storage, &settings, {}});
        ChannelsPage page({&state, &gateway, &storage});
        // No snapshot has been handled yet, so the list can only come from the settings, and its
        // order is kept.
        QCOMPARE(page.hiddenChannelIds(), (QStringList{"chn_dx", "chn_local"}));
    }
};

QTEST_MAIN(ChannelsPageTest)
#include "tst_channels_page.moc"
