/*
 * Checks the dashboard on two levels: the functions that turn a LiveSnapshot into rankings, button
 * models, rows and notices, and a real HomeDashboard shown in a window. In the widget tests a
 * snapshot enters through HomeState::handleSnapshot, whose signals make the dashboard draw. Mouse
 * and key input goes the other way, from the PTT button through DesktopManualPtt to a gateway that
 * records calls as text. The tests build their objects afresh and share no state, so they can run
 * alone or in any order.
 */
#include "app/desktop/desktop_manual_ptt.h"
#include "app/live/account_storage.h"
#include "app/screens/audio_meter.h"
#include "app/screens/channel_join_switch.h"
#include "app/screens/channel_profile_sheet.h"
#include "app/screens/dashboard_presentation.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_state.h"
#include "app/screens/invite_friends_sheet.h"
#include "app/screens/ptt_button.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/signed_in_account.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ostrel;
using namespace ostrel::dashboard;
using ostrel::test::RecordingHomeGateway;

namespace {

// The order is not alphabetical, so a ranking that sorts by callsign cannot pass for one that
// keeps snapshot order. W1OST, the active station in inChannel, stands second, which makes a move
// to the front visible.
QJsonArray stations() {
    return {QJsonObject{{"callsign", "K0ABC"}}, QJsonObject{{"callsign", "W1OST"}},
            QJsonObject{{"callsign", "G4XYZ-L"}}};
}

// The id chn_far does double duty: the ranking tests expect it as a key, and the receiving tests
// name it as the source channel.
QJsonArray linked() {
    return {QJsonObject{{"channel_id", "chn_far"}, {"name", "Far Net"}}};
}

// Builds the usual connected state first and lays the changes over it, so a test names only what
// differs. A field given in changes replaces the whole base value: a new stations array drops the
// three default stations. Designated initialisers must follow the declaration order of the fields
// in Changes, or the call does not compile.
LiveSnapshot inChannel(LiveSnapshot::Changes changes = {}) {
    const LiveSnapshot base = LiveSnapshot().copyWith(
        {.status = LiveStatus::connected,
         .channelId = QString("chn_home"),
         .channels = QJsonArray{QJsonObject{{"channel_id", "chn_home"}, {"name", "Home Net"}}},
         .stations = stations(),
         .linkedChannels = linked(),
         .activeStation = "W1OST"});
    return base.copyWith(changes);
}

// Reduces a mixed list to one id per item, so that order, losses and duplicates show up in a
// single string list comparison. A linked item is identified by its channel id, a station by its
// callsign; a record without that key gives an empty string and still keeps its place.
QStringList keys(const QList<StationItem> &items) {
    QStringList out;
    for (const StationItem &item : items)
        out.append(item.record.value(item.linked ? "channel_id" : "callsign").toString());
    return out;
}

// Members are built in the order written and lean on the earlier ones: settings needs the path of
// dir, state needs gateway and storage, and dashboard needs state. Destruction runs backwards, so
// the dashboard goes while the state and gateway it points to still exist. Moving a member up or
// down can hand out a pointer to something not yet built.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    // The lambda captures this and gives out the address of settings, which ties the storage to
    // this very Fixture object.
    AccountScopedStorage storage{test::w1ostAccount(), {[this] { return &settings; }}};
    RecordingHomeGateway gateway;
    HomeState state{test::w1ostHandOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
    DesktopManualPtt *ptt = HomeDashboard::createManualPtt(settings, &gateway, &state, nullptr, &state);
    // The callback is the link from the button to the gateway: the dashboard reports pressed or
    // not pressed, and ptt turns that into the startPtt and stopPtt calls the tests count.
    HomeDashboard dashboard{{&state, &gateway, [this](bool pressed) { ptt->pointer(pressed); }}};

    // Both connections are made before any snapshot arrives, so the first one already draws. Full
    // changes and level changes go to different methods, which is what
    // levelChangesMoveOnlyTheMeter relies on. Using the dashboard as context ends the connections
    // when it is destroyed.
    Fixture() {
        QObject::connect(&state, &HomeState::changed, &dashboard, [this] { dashboard.render(); });
        QObject::connect(&state, &HomeState::levelsChanged, &dashboard, [this] { dashboard.renderLevels(); });
        dashboard.resize(500, 600);
        dashboard.show();
        dashboard.activateWindow();
        // Activation can time out on some platforms, so the result is kept instead of being
        // checked here. Tests that depend on real focus changes verify active first; the others
        // send events straight to a widget and can do without it.
        active = QTest::qWaitForWindowActive(&dashboard);
    }
    // The destructor body runs before any member is destroyed, so ptt is disposed of while the
    // gateway, state and settings are still there. A failed QVERIFY or QCOMPARE returns from the
    // test slot, and this still runs.
    ~Fixture() { ptt->dispose(); }
    // Although declared below the constructor, this initialiser runs before the constructor body,
    // so the result stored there is not overwritten.
    bool active = false;
    void snapshot(const LiveSnapshot &s) { state.handleSnapshot(s); }
    PttButton *button() { return dashboard.pttButton(); }
    // Local to the button, as the QTest mouse functions expect, and worked out anew at each call
    // because layout may have resized the button.
    QPoint centre() { return button()->rect().center(); }
};

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data is not a test
// itself: it fills a table, and the slot of the same name without the ending runs once for each
// row. Column names and types there must match the QFETCH lines.
class DashboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ranking_data() {
        QTest::addColumn<LiveSnapshot>("snapshot");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("never spoke: snapshot order, stations first")
            << inChannel() << QStringList{"K0ABC", "W1OST", "G4XYZ-L", "chn_far"};
        // The entries carry a "channel:" or "station:" prefix. What they name comes first in that
        // order; K0ABC and W1OST are not listed and follow in snapshot order.
        QTest::newRow("activity order")
            << inChannel({.activityOrder = QStringList{"channel:chn_far", "station:G4XYZ-L"}})
            << QStringList{"chn_far", "G4XYZ-L", "K0ABC", "W1OST"};
        // JA1AA is not among the stations of the joined channel, so the linked channel it is heard
        // from leads. Reception outranks the activity order, which puts K0ABC only second.
        QTest::newRow("receiving from a linked channel")
            << inChannel({.activityOrder = QStringList{"station:K0ABC"},
                          .receiving = true,
                          .receivingStation = QString("JA1AA"),
                          .receivingSourceChannelId = QString("chn_far")})
            << QStringList{"chn_far", "K0ABC", "W1OST", "G4XYZ-L"};
        // The source is the joined channel, so the station itself moves up and chn_far stays last.
        // The lower-case callsign must still match G4XYZ-L.
        QTest::newRow("receiving in the joined channel")
            << inChannel({.activityOrder = QStringList{"station:K0ABC"},
                          .receiving = true,
                          .receivingStation = QString("g4xyz-l"),
                          .receivingSourceChannelId = QString("chn_home")})
            << QStringList{"G4XYZ-L", "K0ABC", "W1OST", "chn_far"};
        // The snapshot's active station, W1OST, goes ahead of K0ABC even though only K0ABC is in
        // the activity order.
        QTest::newRow("transmitting puts me first")
            << inChannel({.activityOrder = QStringList{"station:K0ABC"}, .transmitting = true})
            << QStringList{"W1OST", "K0ABC", "G4XYZ-L", "chn_far"};
    }
    void ranking() {
        QFETCH(LiveSnapshot, snapshot);
        QFETCH(QStringList, expected);
        QCOMPARE(keys(rankedStationItems(snapshot)), expected);
    }

    void pttButtonModels_data() {
        QTest::addColumn<LiveSnapshot>("snapshot");
        QTest::addColumn<bool>("radioTimedOut");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        // A default snapshot counts as offline, as the first row shows; the next two change only
        // its status.
        const LiveSnapshot none;
        QTest::newRow("offline") << none << false << "RECONNECT" << false;
        QTest::newRow("connecting") << none.copyWith({.status = LiveStatus::connecting}) << false
                                    << "CONNECTING" << false;
        QTest::newRow("no channel") << none.copyWith({.status = LiveStatus::connected}) << false
                                    << "SELECT\nCHANNEL" << false;
        QTest::newRow("idle") << inChannel() << false << "PTT" << true;
        QTest::newRow("transmitting") << inChannel({.transmitting = true}) << false << "TX" << true;
        QTest::newRow("queued") << inChannel({.queued = true}) << false << "WAIT" << true;
        // The queue state is the same as in the row above; the reason text alone turns WAIT into
        // the priority label.
        QTest::newRow("priority wait")
            << inChannel({.queued = true, .pttQueueReason = QString("Priority override by K0ABC")}) << false
            << "PRIORITY\nWAIT" << true;
        QTest::newRow("receiving") << inChannel({.receiving = true}) << false << "RX" << true;
        // The time-out has to win over transmitting. With the order reversed the button would show
        // TX and stay enabled.
        QTest::newRow("snapshot time-out") << inChannel({.transmitting = true, .pttTimedOut = true}) << false
                                           << "PTT Disabled - TOT" << false;
        // The snapshot reports no time-out here, so the radio's own flag must be enough to turn
        // the button off.
        QTest::newRow("radio time-out") << inChannel() << true << "PTT Disabled - TOT" << false;
    }
    void pttButtonModels() {
        QFETCH(LiveSnapshot, snapshot);
        QFETCH(bool, radioTimedOut);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        DashboardRadio radio;
        radio.timedOut = radioTimedOut;
        const PttButtonModel model = pttButtonModel(snapshot, radio);
        QCOMPARE(model.shownText(), shown);
        QCOMPARE(model.enabled, enabled);
        // Applies to the two time-out rows. The snapshot still claims 30 seconds, yet the result
        // must be 0, so no countdown runs beside a button that has timed out.
        if (model.timedOut)
            QCOMPARE(pttSecondsLeft(snapshot.copyWith({.pttRemainingSeconds = 30}), radio), 0);
    }

    void stationRows() {
        // The queue holds lower-case callsigns while the records use upper case, so finding W1OST
        // at position 0 proves that case is ignored and that positions count from zero. The record
        // has no country either; Canada comes from activeCountry, because W1OST is the active
        // station.
        const LiveSnapshot s = inChannel(
            {.activeCountry = QString("Canada"), .queued = true, .pttQueue = QStringList{"w1ost", "k0abc"}});
        const StationRowModel mine = stationRow(s, QJsonObject{{"callsign", "W1OST"}}, {});
        QCOMPARE(mine.activity, Activity::Queued);
        QCOMPARE(mine.queuePosition, 0);
        QCOMPARE(mine.country, QString("Canada"));
        QCOMPARE(mine.statusDot, QString("amber"));
        // The suffix is split off and put in upper case: "G4XYZ-l" gives the name G4XYZ and the
        // suffix "-L". The muted list names only G4XYZ, so muting must work on the callsign
        // without its suffix.
        const StationRowModel link =
            stationRow(s, QJsonObject{{"callsign", "G4XYZ-l"}, {"status", "offline"}}, {"G4XYZ"});
        QCOMPARE(link.name, QString("G4XYZ"));
        QCOMPARE(link.suffix, QString("-L"));
        QVERIFY(link.muted);
        QCOMPARE(link.statusDot, QString("grey"));
        // A record without a callsign still gives a usable row.
        QCOMPARE(stationRow(s, QJsonObject{}, {}).callsign, QString("Unknown"));
        // The record has no name, which brings in the fallback title. The detail joins 4 of 10
        // connected, the speaker's callsign in upper case and the display name; the speaker
        // appears because its source channel id equals the row's. A recent speaker is not a
        // current one, so the row is not active.
        const LinkedRowModel far =
            linkedRow(inChannel({.recentSpeaker = QString("ja1aa"),
                                 .recentSpeakerDisplayName = QString("Taro"),
                                 .recentSpeakerSourceChannelId = QString("chn_far")}),
                      QJsonObject{{"channel_id", "chn_far"}, {"connected", 4}, {"capacity", 10}});
        QCOMPARE(far.name, QString("Linked Channel"));
        QCOMPARE(far.detail, QString("(4/10) · JA1AA · Taro"));
        QVERIFY(!far.active);
    }

    // The station being heard is highlighted green and its dot turns green
    // (it was amber for "away").
    void receivingRow_data() {
        QTest::addColumn<LiveSnapshot>("snapshot");
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<int>("activity");
        QTest::addColumn<QString>("dot");
        // Builds a snapshot that differs from the usual one only in who is heard and from where;
        // an empty source is passed on as an empty string.
        const auto rx = [](const QString &station, const QString &source) {
            return inChannel(
                {.receiving = true, .receivingStation = station, .receivingSourceChannelId = source});
        };
        QTest::newRow("heard in the joined channel")
            << rx("K0ABC", "chn_home") << "K0ABC" << int(Activity::Receiving) << "green";
        QTest::newRow("case does not matter")
            << rx("g4xyz-l", "chn_home") << "G4XYZ-L" << int(Activity::Receiving) << "green";
        // An empty source must be read as the joined channel, otherwise the station heard would
        // not light up.
        QTest::newRow("without a source channel")
            << rx("K0ABC", "") << "K0ABC" << int(Activity::Receiving) << "green";
        // The activity is None in this row, so its dot column is not used; receivingRow expects
        // amber instead. The same holds for the row after it.
        QTest::newRow("another station stays as it is")
            << rx("K0ABC", "chn_home") << "G4XYZ-L" << int(Activity::None) << "green";
        QTest::newRow("reception over")
            << inChannel({.receivingStation = QString("K0ABC")}) << "K0ABC" << int(Activity::None) << "green";
        // Activity and dot are decided separately: the row still counts as receiving, but without
        // a connection the dot is grey and not green.
        QTest::newRow("not connected") << rx("K0ABC", "chn_home").copyWith({.status = LiveStatus::connecting})
                                       << "K0ABC" << int(Activity::Receiving) << "grey";
    }
    void receivingRow() {
        QFETCH(LiveSnapshot, snapshot);
        QFETCH(QString, callsign);
        QFETCH(int, activity);
        QFETCH(QString, dot);
        // Every row is given the status "away", so a dot that ignores reception comes out amber.
        // That makes green proof that reception overrode the status.
        const StationRowModel row =
            stationRow(snapshot, QJsonObject{{"callsign", callsign}, {"status", "away"}}, {});
        QCOMPARE(int(row.activity), activity);
        QCOMPARE(row.statusDot, activity == int(Activity::None) ? QString("amber") : dot);
    }

    // What the notice by the PTT button shows through a sequence of events:
    // "s" a snapshot, "p" a press, "r" a release; each with its snapshot.
    void pttNotice_data() {
        // The two lists run in parallel: the event at index i is delivered with the snapshot at
        // index i, so both need the same length.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<LiveSnapshot>>("snapshots");
        QTest::addColumn<QString>("shown");
        const QString mic = "Unable to prepare the microphone. Check microphone permission and audio route.";
        const QString cut = "Transmission interrupted—release PTT and try again.";
        const LiveSnapshot quiet = inChannel();
        const LiveSnapshot failed = inChannel({.error = mic});
        const LiveSnapshot talking = inChannel({.transmitting = true, .error = cut});
        QTest::newRow("an error while connected shows") << QStringList{"s"} << QList{failed} << mic;
        QTest::newRow("the next press clears it") << QStringList{"s", "p"} << QList{failed, failed} << "";
        // The press hides the text, and the same text arriving during the hold stays hidden, since
        // it could still be the old failure. As the hold ended without any transmission, the
        // release brings it back.
        QTest::newRow("the same failure again shows on release")
            << QStringList{"s", "p", "s", "r"} << QList{failed, failed, failed, failed} << mic;
        // The text differs from the one the press hid, so it cannot be the old error and shows at
        // once, with no release needed.
        QTest::newRow("a new error shows while held")
            << QStringList{"s", "p", "s"}
            << QList{inChannel({.error = cut}), inChannel({.error = cut}), failed} << mic;
        // The third snapshot has transmitting set, so this hold did get through. The same error
        // after the release is therefore left over from before and must not return.
        QTest::newRow("a press that talked keeps an old error hidden")
            << QStringList{"s", "p", "s", "r"}
            << QList{inChannel({.error = cut}), inChannel({.error = cut}), talking, inChannel({.error = cut})}
            << "";
        // The error is gone by the time of the release, so there is nothing to bring back even
        // though the hold never transmitted.
        QTest::newRow("a cleared error shows nothing")
            << QStringList{"s", "p", "s", "r"} << QList{failed, failed, quiet, quiet} << "";
        // Hiding on a press applies to a connected snapshot only. Here the text explains why
        // talking is impossible, so it stays.
        QTest::newRow("without a connection the reason shows, press or not")
            << QStringList{"s", "p"}
            << QList{LiveSnapshot().copyWith({.error = QString("Could not reach the Ostrel live network.")}),
                     LiveSnapshot().copyWith({.error = QString("Could not reach the Ostrel live network.")})}
            << "Could not reach the Ostrel live network.";
    }
    void pttNotice() {
        QFETCH(QStringList, events);
        QFETCH(QList<LiveSnapshot>, snapshots);
        QFETCH(QString, shown);
        PttNotice notice;
        for (int i = 0; i < events.size(); ++i) {
            // Any letter other than "p" and "r" is treated as a published snapshot.
            if (events.at(i) == "p")
                notice.pressed(snapshots.at(i));
            else if (events.at(i) == "r")
                notice.released(snapshots.at(i));
            else
                notice.published(snapshots.at(i));
        }
        // The notice remembers what was hidden, but the error text is taken together with the
        // snapshot passed here. It has to be the last one, or an error that was cleared since
        // would still show.
        QCOMPARE(notice.text(snapshots.last()), shown);
    }

    // Focus is restored by name first, then by old position, limited to the last control. Index 7
    // among three controls therefore gives 2. The result is -1 when there are no controls or when
    // nothing had the focus before.
    void focusTargets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("target");
        const QStringList three{"avatar", "dashboardJoinSwitch", "dashboardChannelActions"};
        // The name sits at index 1 while the old index was 2: the name must win, since controls
        // can shift when the card is rebuilt.
        QTest::newRow("same name") << "dashboardJoinSwitch" << 2 << three << 1;
        QTest::newRow("same place when the name is gone") << "channelCard_gone" << 1 << three << 1;
        QTest::newRow("the last when fewer remain") << "channelCard_gone" << 7 << three << 2;
        QTest::newRow("unnamed control by place") << "" << 0 << three << 0;
        QTest::newRow("nothing to focus") << "dashboardJoinSwitch" << 1 << QStringList{} << -1;
        QTest::newRow("no focus before") << "" << -1 << three << -1;
    }
    void focusTargets() {
        QFETCH(QString, name);
        QFETCH(int, index);
        QFETCH(QStringList, names);
        QFETCH(int, target);
        QCOMPARE(focusTarget(name, index, names), target);
    }

    void emptyStates() {
        // An error in the snapshot takes the place of the standard text for that state.
        QCOMPARE(emptyCard(LiveSnapshot().copyWith({.error = QString("Server unreachable")})).text,
                 QString("Server unreachable"));
        QCOMPARE(emptyCard(LiveSnapshot()).title, QString("Connection Interrupted"));
        QCOMPARE(emptyCard(LiveSnapshot().copyWith({.status = LiveStatus::connecting})).text,
                 QString("Contacting the Ostrel server..."));
        QCOMPARE(emptyStationsText(LiveSnapshot().copyWith({.status = LiveStatus::connected})),
                 QString("Choose a channel to see active stations."));
        // The height grows with the text scale but does not double with it: from 42 at scale 1 to
        // 66 at scale 2, not 84.
        QCOMPARE(rowHeight(1.0), 42);
        QCOMPARE(rowHeight(2.0), 66);
        // The meter has 12 segments. Silence lights none, but a level of 0.01, about an eighth of
        // one segment, already lights the first. Half gives 6, and a level above 1 is held at 12.
        QCOMPARE(AudioActivityMeter::litSegments(0.0), 0);
        QCOMPARE(AudioActivityMeter::litSegments(0.01), 1);
        QCOMPARE(AudioActivityMeter::litSegments(0.5), 6);
        QCOMPARE(AudioActivityMeter::litSegments(3.0), 12);
    }

    void pressAndReleaseDriveTheFloor() {
        Fixture f;
        f.snapshot(inChannel());
        QVERIFY(f.button()->model().enabled);
        // The gateway's record only grows within a test, so the sizes compared here and in the
        // other tests are totals since the fixture was made, not counts since the last step.
        QTest::mousePress(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 1);
        QVERIFY(f.ptt->pressed());
        QTest::mouseRelease(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
        QVERIFY(!f.ptt->pressed());
    }

    void leavingTheButtonReleasesAndComingBackPresses() {
        Fixture f;
        f.snapshot(inChannel());
        QTest::mousePress(f.button(), Qt::LeftButton, {}, f.centre());
        // Built by hand so that the move carries the left button as still held, which is how the
        // button knows it is a drag and not a hover. The point (-30, -30) lies outside its
        // rectangle. sendEvent delivers at once, so the count can be compared without waiting.
        QMouseEvent out(QEvent::MouseMove, QPointF(-30, -30), f.button()->mapToGlobal(QPointF(-30, -30)),
                        Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.button(), &out);
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
        // Back inside with the button still down, the drag must start a second transmission: two
        // starts so far, and two stops after the final release.
        QMouseEvent in(QEvent::MouseMove, QPointF(f.centre()), f.button()->mapToGlobal(QPointF(f.centre())),
                       Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.button(), &in);
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 2);
        QTest::mouseRelease(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 2);
    }

    // Levels arrive many times a second; only the meter may follow them.
    void levelChangesMoveOnlyTheMeter() {
        Fixture f;
        f.snapshot(inChannel({.transmitting = true, .txLevel = 0.2}));
        // A QPointer becomes null when its widget is deleted. With a plain pointer a rebuilt
        // widget could land on the same address and pass for the old one.
        QPointer<QWidget> row = f.dashboard.findChild<QWidget *>("stationRow_W1OST");
        QPointer<QLabel> title = f.dashboard.findChild<QLabel *>("dashboardCardTitle");
        QVERIFY(row && title);
        // Only txLevel differs from the snapshot before, so the row and the title must remain the
        // same objects while the meter moves to 0.7.
        f.snapshot(inChannel({.transmitting = true, .txLevel = 0.7}));
        QCOMPARE(static_cast<AudioActivityMeter *>(f.dashboard.findChild<QWidget *>("audioActivityMeter"))
                     ->level(),
                 0.7);
        QCOMPARE(f.dashboard.findChild<QWidget *>("stationRow_W1OST"), row.data());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle"), title.data());

        // What a row shows changed: the rows are drawn again, the card stays.
        f.snapshot(inChannel({.transmitting = false, .txLevel = 0.0}));
        // Ending the transmission changes the row for W1OST, so a different widget must now answer
        // to its name. If the old one is already deleted, row is null and the check still asks
        // that a new row exists.
        QVERIFY(f.dashboard.findChild<QWidget *>("stationRow_W1OST") != row.data());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle"), title.data());
        f.snapshot(inChannel(
            {.channels = QJsonArray{QJsonObject{{"channel_id", "chn_home"}, {"name", "Home Net East"}}}}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle")->text(), QString("Home Net East"));

        // The countdown ticks in its label.
        f.snapshot(inChannel({.transmitting = true, .pttRemainingSeconds = 42, .txLevel = 0.7}));
        // Fetched again because the rename above may have rebuilt the card. From here on only the
        // seconds change, from 42 to 41, and the title must survive that.
        title = f.dashboard.findChild<QLabel *>("dashboardCardTitle");
        f.snapshot(inChannel({.transmitting = true, .pttRemainingSeconds = 41, .txLevel = 0.7}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle"), title.data());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCountdown")->text(), QString("41s"));
    }

    void disabledButtonTapsByState() {
        Fixture f;
        // A click on the button that is off is not lost; what it does depends on the state.
        // Offline it asks for a reconnect and must not start a transmission.
        f.snapshot(LiveSnapshot().copyWith({.error = QString("Server unreachable")}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardText")->text(), QString("Server unreachable"));
        QTest::mouseClick(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("reconnect").size(), 1);
        QVERIFY(f.gateway.callsStartingWith("startPtt").isEmpty());

        // The 12 seconds left are ignored once the time-out is set, so no countdown label may
        // exist. The click does nothing in this state: the reconnect count is still the 1 from the
        // offline part.
        f.snapshot(inChannel({.pttRemainingSeconds = 12, .pttTimedOut = true}));
        QCOMPARE(f.button()->model().shownText(), QString("PTT Disabled - TOT"));
        QVERIFY(!f.dashboard.findChild<QLabel *>("dashboardCountdown"));
        QTest::mouseClick(f.button(), Qt::LeftButton, {}, f.centre());
        QVERIFY(f.gateway.callsStartingWith("startPtt").isEmpty());
        QCOMPARE(f.gateway.callsStartingWith("reconnect").size(), 1);
    }

    // Only the user ends a hold: the button turning off (a time-out, a lost
    // channel) must not release, or the release would clear the time-out.
    void aHoldOutlivesTheButtonTurningOff_data() {
        QTest::addColumn<LiveSnapshot>("off");
        QTest::addColumn<QString>("shown");
        QTest::newRow("local or server time-out") << inChannel({.pttTimedOut = true}) << "PTT Disabled - TOT";
        QTest::newRow("channel lost")
            << LiveSnapshot().copyWith({.status = LiveStatus::connected}) << "SELECT\nCHANNEL";
        QTest::newRow("connection lost")
            << LiveSnapshot().copyWith({.status = LiveStatus::connecting}) << "CONNECTING";
    }
    void aHoldOutlivesTheButtonTurningOff() {
        QFETCH(LiveSnapshot, off);
        QFETCH(QString, shown);
        Fixture f;
        f.snapshot(inChannel({.transmitting = true}));
        QTest::mousePress(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 1);
        // The button turns off while the mouse is still down. The hold has to be tracked apart
        // from the enabled state, because the release further down must still reach the gateway
        // exactly once.
        f.snapshot(off);
        QCOMPARE(f.button()->model().shownText(), shown);
        QVERIFY(f.gateway.callsStartingWith("stopPtt").isEmpty());
        QVERIFY(f.ptt->pressed());
        QTest::mouseRelease(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
        QVERIFY(!f.ptt->pressed());
        // A press on the button that is off now does not talk.
        QTest::mouseClick(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 1);
    }

    void keyboardHoldsTheButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("keypad enter") << int(Qt::Key_Enter);
    }
    void keyboardHoldsTheButton() {
        QFETCH(int, key);
        Fixture f;
        f.snapshot(inChannel());
        // Losing the focus ends a keyboard hold, so the button is given the focus before the key
        // goes down.
        f.button()->setFocus();
        QTest::keyPress(f.button(), Qt::Key(key));
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 1);
        QVERIFY(f.button()->heldByKeyboard());
        // The held key repeats: nothing more happens, the mouse cannot take over.
        QKeyEvent repeatUp(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
        QKeyEvent repeatDown(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(f.button(), &repeatUp);
        QCoreApplication::sendEvent(f.button(), &repeatDown);
        QTest::mousePress(f.button(), Qt::LeftButton, {}, f.centre());
        QTest::mouseRelease(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 1);
        QVERIFY(f.gateway.callsStartingWith("stopPtt").isEmpty());
        // X11 may deliver a repeat unmarked: a key-up and at once a key-down.
        QTest::keyRelease(f.button(), Qt::Key(key));
        QTest::keyPress(f.button(), Qt::Key(key));
        QTest::qWait(PttButton::kRepeatWindowMs * 2);
        QVERIFY(f.gateway.callsStartingWith("stopPtt").isEmpty());
        QVERIFY(f.button()->heldByKeyboard());
        QTest::keyRelease(f.button(), Qt::Key(key));
        // No key-down follows this time, so the stop arrives, but only after the repeat window. A
        // plain QCOMPARE here would look too early.
        QTRY_COMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
        QVERIFY(!f.button()->held());
        QCOMPARE(f.gateway.callsStartingWith("startPtt").size(), 1);
    }

    void keyboardHoldEndsWhenTheFocusGoes() {
        Fixture f;
        // Focus changes reach the widgets only in an active window; without one the hold would
        // never see the focus leave.
        QVERIFY(f.active);
        f.snapshot(inChannel());
        auto *other = new QPushButton(QStringLiteral("other"), &f.dashboard);
        other->show();
        f.button()->setFocus();
        QTest::keyPress(f.button(), Qt::Key_Space);
        // The stop is compared without waiting: unlike a key release, losing the focus ends the
        // hold at once. The key then comes up over the other button and must not cause a second
        // stop.
        other->setFocus();
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
        QTest::keyRelease(other, Qt::Key_Space);
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
    }

    void pttNoticeShowsTheErrorAndClearsOnThePress() {
        Fixture f;
        const QString mic = "Unable to prepare the microphone. Check microphone permission and audio route.";
        f.snapshot(inChannel({.error = mic}));
        QVERIFY(f.dashboard.pttNotice()->isVisible());
        QCOMPARE(f.dashboard.pttNotice()->text(), mic);
        // The colour is taken from the palette in use, so the check holds for light and dark
        // themes alike.
        QCOMPARE(f.dashboard.pttNotice()->palette().color(QPalette::WindowText),
                 DesktopColors::of(QApplication::palette()).error);
        QTest::mousePress(f.button(), Qt::LeftButton, {}, f.centre());
        QVERIFY(!f.dashboard.pttNotice()->isVisible());
        // The press fails the same way: the notice is back once the user lets go.
        f.snapshot(inChannel({.error = mic}));
        QTest::mouseRelease(f.button(), Qt::LeftButton, {}, f.centre());
        QVERIFY(f.dashboard.pttNotice()->isVisible());
    }

    void notConnectedSaysWhy() {
        Fixture f;
        const QString why = "Connection interrupted. Reconnecting...";
        // The channel stays set while the status is connecting, so the channel card remains and
        // has to carry the reason itself. The empty-stations label may be missing, but if it is
        // there it must end with the same reason.
        f.snapshot(inChannel({.status = LiveStatus::connecting, .error = why}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardReason")->text(), why);
        QVERIFY(f.dashboard.findChild<QLabel *>("dashboardStationsEmpty") == nullptr ||
                f.dashboard.findChild<QLabel *>("dashboardStationsEmpty")->text().endsWith(why));
        QCOMPARE(f.dashboard.pttNotice()->text(), why);
        QCOMPARE(f.button()->model().shownText(), QString("CONNECTING"));
    }

    void focusStaysAcrossARedraw() {
        Fixture f;
        QVERIFY(f.active);
        f.snapshot(inChannel());
        // Compares by object name because a redraw replaces the widgets: the switch that gets the
        // focus back is a new object with the old name. With no focus at all the name is empty.
        const auto focusedName = [] {
            return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        };
        auto *toggle = f.dashboard.findChild<ChannelJoinSwitch *>("dashboardJoinSwitch");
        toggle->setFocus(Qt::TabFocusReason);
        // The channel is renamed: the card is drawn again, the focus stays on its switch.
        f.snapshot(inChannel(
            {.channels = QJsonArray{QJsonObject{{"channel_id", "chn_home"}, {"name", "Home Net East"}}}}));
        // Both halves are needed: the name alone would also match the old switch before the
        // redraw. The focus is handed over from the event loop, hence the waiting check.
        QTRY_VERIFY(QApplication::focusWidget() != toggle && focusedName() == "dashboardJoinSwitch");
        // While a join runs the switch is off limits; the card holds the focus
        // and hands it back when the switch can take it again.
        f.snapshot(inChannel({.channelId = QString(), .pendingChannelId = QString("chn_home")}));
        QTRY_COMPARE(focusedName(), QString("dashboardChannelCard"));
        f.snapshot(inChannel());
        QTRY_COMPARE(focusedName(), QString("dashboardJoinSwitch"));
        QVERIFY(f.dashboard.isAncestorOf(QApplication::focusWidget()));
        // The rebuilt card keeps its place in the tab order: card, then its controls, then on.
        QStringList order;
        QWidget *card = f.dashboard.findChild<QWidget *>("dashboardChannelCard");
        // The focus chain is a ring of all widgets in the window, including those Tab skips. The
        // loop keeps only visible ones that accept Tab, and ends after four names or on coming
        // back to the card.
        for (QWidget *w = card->nextInFocusChain(); w != card && order.size() < 4;
             w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible())
                order.append(w->objectName());
        }
        QCOMPARE(order, (QStringList{"dashboardChannelAvatar", "dashboardJoinSwitch",
                                     "dashboardChannelActions", "dashboardStations"}));
    }

    void channelActionsOpenFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("shift f10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void channelActionsOpenFromTheKeyboard() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Fixture f;
        f.snapshot(inChannel());
        QWidget *card = f.dashboard.findChild<QWidget *>("dashboardChannelCard");
        auto *menu = f.dashboard.findChild<QMenu *>("dashboardChannelMenu");
        bool shown = false;
        // The menu runs its own loop; it is looked at and closed from there.
        QTimer::singleShot(50, menu, [&shown, menu] {
            shown = menu->isVisible();
            menu->close();
        });
        QTest::keyClick(card, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(shown);
    }

    void joinSwitchNamesItsChannel() {
        Fixture f;
        f.snapshot(inChannel());
        QCOMPARE(f.dashboard.findChild<ChannelJoinSwitch *>("dashboardJoinSwitch")->accessibleName(),
                 QString("Disconnect from channel: Home Net"));
        // The second flag stands for a join in progress and selects the "Connecting" wording, so a
        // screen reader can tell it apart from joined.
        QCOMPARE(ChannelJoinSwitch::accessibleNameFor(false, true, "Worldwide Channel"),
                 QString("Connecting to channel: Worldwide Channel"));
    }

    void playTestAudioOpensTheVoiceTest() {
        const LiveSnapshot audioTest = inChannel(
            {.channelId = QString("chn_audio_test"),
             .channels = QJsonArray{QJsonObject{{"channel_id", "chn_audio_test"}, {"name", "Audio Test"}}}});
        Fixture f;
        f.snapshot(audioTest);
        // The fixture sets no playTestAudio callback. The button is still drawn, but disabled, so
        // a missing callback cannot be called.
        auto *unavailable = f.dashboard.findChild<QPushButton *>("dashboardPlayTestAudio");
        QVERIFY(unavailable && !unavailable->isEnabled());

        int opened = 0;
        // A second dashboard on the same state, with the callback set before it is built. It is
        // not connected to HomeState::changed, so render is called by hand.
        HomeDashboard::Environment environment{&f.state, &f.gateway, {}};
        environment.playTestAudio = [&opened] { ++opened; };
        HomeDashboard dashboard(environment);
        dashboard.show();
        dashboard.render();
        auto *play = dashboard.findChild<QPushButton *>("dashboardPlayTestAudio");
        QVERIFY(play && play->isEnabled());
        play->setFocus();
        QTest::keyClick(play, Qt::Key_Space);
        QCOMPARE(opened, 1);
    }

    void channelMenuHasNightModeAndInviteFriends() {
        Fixture f;
        bool night = false;
        QList<QJsonObject> invited;
        QTemporaryDir dir;
        QSettings settings(dir.filePath("p.ini"), QSettings::IniFormat);
        // The fixture's state has no night mode callbacks, so a second state is built here that
        // borrows the fixture's gateway and storage. The variables the lambdas refer to are
        // declared earlier and so outlive the state.
        HomeState::Environment environment{&f.gateway, &f.storage, &settings, {}};
        environment.nightMode = [&night] { return night; };
        environment.setNightMode = [&night](bool on) { night = on; };
        HomeState state(test::w1ostHandOver(), environment);
        QObject::connect(&state, &HomeState::inviteFriendsRequested,
                         [&invited](const QJsonObject &channel) { invited.append(channel); });
        HomeDashboard dashboard({&state, &f.gateway, {}});
        // Connected before the snapshot is handed in; otherwise the first state would not be drawn
        // and the menu would lack its channel.
        QObject::connect(&state, &HomeState::changed, &dashboard, [&dashboard] { dashboard.render(); });
        state.handleSnapshot(inChannel());
        auto *menu = dashboard.findChild<QMenu *>("dashboardChannelMenu");
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->text());
        // Compares texts and order together, so an entry added, removed or moved has to be
        // reflected here.
        QCOMPARE(texts, (QStringList{"Open Chat", "Add to Favorites", "Night Mode", "Invite Friends"}));
        QAction *nightMode = menu->findChild<QAction *>("channelMenuNightMode");
        QVERIFY(nightMode->isCheckable() && !nightMode->isChecked());
        nightMode->trigger();
        QVERIFY(night);
        // Looked up again, because the trigger changes the state and a redraw may have replaced
        // the menu. The pointer in nightMode must not be used after that.
        QVERIFY(dashboard.findChild<QAction *>("channelMenuNightMode")->isChecked());
        dashboard.findChild<QAction *>("channelMenuInviteFriends")->trigger();
        QCOMPARE(invited.size(), 1);
        QCOMPARE(invited.constFirst().value("channel_id").toString(), QString("chn_home"));
    }

    // At most 600 wide and centred; a narrow window gets all of it.
    void dashboardWidth_data() {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("column");
        QTest::newRow("wide") << 1240 << 600;
        QTest::newRow("narrow") << 360 << 360;
    }
    void dashboardWidth() {
        QFETCH(int, window);
        QFETCH(int, column);
        Fixture f;
        f.snapshot(inChannel());
        f.dashboard.resize(window, 700);
        // The resize takes effect in the layout only once events are processed, so the width is
        // polled. After that the position follows: (1240 - 600) / 2 leaves 320 on the left, and
        // the narrow window leaves 0.
        QTRY_COMPARE(f.dashboard.column()->width(), column);
        QCOMPARE(f.dashboard.column()->x(), (window - column) / 2);
        // The title has the room it needs: one line.
        auto *title = f.dashboard.findChild<QLabel *>("dashboardCardTitle");
        // Asks how tall the title would be at its actual width. Less than two line spacings means
        // the text has not wrapped, with some room left for margins.
        QVERIFY(title->heightForWidth(title->width()) < 2 * title->fontMetrics().lineSpacing());
    }

    // Labels of the channel profile are never cut off.
    void profileLabelsFit() {
        ChannelProfileSheet sheet(QJsonObject{{"channel_id", "chn_home"}, {"name", "Home Net"}}, "3", "25");
        sheet.resize(480, 400);
        sheet.show();
        const QList<QLabel *> labels = sheet.findChildren<QLabel *>("channelProfileLabel");
        // Without this count the loop below would pass on an empty list, for example after the
        // labels were given another object name.
        QCOMPARE(labels.size(), 5);
        for (QLabel *label : labels)
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(label->text()));
    }

    void inviteFriendsSheet() {
        const QJsonObject home{{"channel_id", "chn_home"}, {"name", "Home Net"}};
        InviteFriendsSheet none(home, QJsonArray{});
        QCOMPARE(none.findChild<QLabel *>("inviteFriendsTitle")->text(),
                 QString("Invite Friends to Home Net"));
        QCOMPARE(none.findChild<QLabel *>("inviteFriendsEmpty")->text(),
                 QString("Add friends before sending invitations."));
        // A channel without a name gets a general wording in the title.
        QCOMPARE(InviteFriendsSheet::titleFor(QJsonObject{}), QString("Invite Friends to this channel"));

        // The two friends use different keys: the first gives its callsign as "name", the second
        // as "callsign". Both must end up in the object name of their row.
        InviteFriendsSheet sheet(home, QJsonArray{QJsonObject{{"name", "K2TALK"}, {"display_name", "Kai"}},
                                                  QJsonObject{{"callsign", "VE3OBS"}}});
        QSignalSpy chosen(&sheet, &InviteFriendsSheet::inviteChosen);
        QWidget *row = sheet.findChild<QWidget *>("inviteRow_VE3OBS");
        QVERIFY(row && sheet.findChild<QWidget *>("inviteRow_K2TALK"));
        auto *invite = row->findChild<QPushButton *>("inviteButton");
        QCOMPARE(invite->accessibleName(), QString("Invite: VE3OBS"));
        // One click must report the channel and callsign once and then lock the button as "Sent",
        // so that the same friend is not invited twice from this sheet.
        invite->click();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0), (QVariantList{"chn_home", "VE3OBS"}));
        QCOMPARE(invite->text(), QString("Sent"));
        QVERIFY(!invite->isEnabled());

        // The sheet only emits a signal and is not connected to the state here, so the second half
        // calls HomeState directly and checks the gateway call and the notice to the user.
        Fixture f;
        QStringList notices;
        QObject::connect(&f.state, &HomeState::notice,
                         [&notices](const QString &text) { notices.append(text); });
        f.state.inviteFriendToChannel("chn_home", "VE3OBS");
        QCOMPARE(f.gateway.callsStartingWith("invite"), QStringList{"invite chn_home VE3OBS"});
        QCOMPARE(notices, QStringList{"Invitation sent to VE3OBS"});
    }

    void rowsShowFlagsBadgesAndSpeakers() {
        Fixture f;
        // The given arrays replace the default station and linked channel, leaving one row of each
        // kind. The icons are checked through their accessible names, which also tell a screen
        // reader what they show, and through their pixmaps, since a label can exist with no image.
        f.snapshot(inChannel(
            {.stations = QJsonArray{QJsonObject{{"callsign", "VE3ABC"},
                                                {"country", "Canada"},
                                                {"channel_role", "owner"},
                                                {"transmit_muted", true}}},
             .linkedChannels = QJsonArray{QJsonObject{
                 {"channel_id", "chn_far"}, {"name", "Far Net"}, {"location_scope", "worldwide"}}}}));
        QWidget *row = f.dashboard.findChild<QWidget *>("stationRow_VE3ABC");
        QCOMPARE(row->findChild<QLabel *>("stationFlag")->accessibleName(), QString("Canada"));
        QVERIFY(!row->findChild<QLabel *>("stationFlag")->pixmap().isNull());
        QCOMPARE(row->findChild<QLabel *>("stationRoleBadge")->accessibleName(), QString("Owner"));
        QCOMPARE(row->findChild<QLabel *>("stationSpeaker")->accessibleName(), QString("Muted"));
        QWidget *linkedRow = f.dashboard.findChild<QWidget *>("linkedRow_chn_far");
        QCOMPARE(linkedRow->findChild<QLabel *>("linkedLocation")->accessibleName(), QString("Worldwide"));
        QVERIFY(!linkedRow->findChild<QLabel *>("linkedMark")->pixmap().isNull());
    }

    // The home installs the back handler test of its own root: while a panel
    // covers the home (a back handler is registered), the hotkey stays off
    // and the key reaches the focused control.
    void hotkeyIsOffWhileAPanelCoversTheHome() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("p.ini"), QSettings::IniFormat);
        AccountScopedStorage storage{test::w1ostAccount(), {[&settings] { return &settings; }}};
        RecordingHomeGateway gateway;
        HomeState state{test::w1ostHandOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
        QWidget root;
        auto *back = new DesktopBack(&root);
        auto *home = new QWidget(&root);
        auto *other = new QPushButton(QStringLiteral("other"), home);
        auto *layout = new QVBoxLayout(&root);
        layout->addWidget(home);
        // Here the home widget is passed where Fixture passes null, because this test presses the
        // hotkey and not the PTT button.
        DesktopManualPtt *ptt = HomeDashboard::createManualPtt(settings, &gateway, &state, home, &state);
        // Turns the hotkey on with its default key, which is Space, as the presses below show.
        ptt->save(true, PttHotkey{});
        state.handleSnapshot(inChannel());
        root.show();
        root.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&root));
        other->setFocus();
        QSignalSpy clicked(other, &QPushButton::clicked);

        // A registered handler is all it takes to count as a covering panel; no panel has to be
        // built. The id is kept because removing the handler is what turns the hotkey on again.
        const int id = back->add([] { return true; });
        // Sent to the window and not to a widget, so that the key takes the normal route through
        // the application, where the hotkey can catch it before the focused button does.
        QTest::keyClick(root.windowHandle(), Qt::Key_Space);
        QVERIFY(gateway.callsStartingWith("startPtt").isEmpty());
        QCOMPARE(clicked.count(), 1);
        back->remove(id);
        QTest::keyPress(root.windowHandle(), Qt::Key_Space);
        QCOMPARE(gateway.callsStartingWith("startPtt").size(), 1);
        QTest::keyRelease(root.windowHandle(), Qt::Key_Space);
        QCOMPARE(gateway.callsStartingWith("stopPtt").size(), 1);
        // Still the one click from the covered phase: the hotkey took the second Space, so the
        // focused button never saw it.
        QCOMPARE(clicked.count(), 1);
        ptt->dispose();
    }

    void keyOnTheDisabledButtonTapsByState() {
        Fixture f;
        f.snapshot(LiveSnapshot());
        f.button()->setFocus();
        // A click is a press and a release, and together they must ask for one reconnect only,
        // just as a mouse click does in disabledButtonTapsByState.
        QTest::keyClick(f.button(), Qt::Key_Space);
        QCOMPARE(f.gateway.callsStartingWith("reconnect").size(), 1);
        QVERIFY(f.gateway.callsStartingWith("startPtt").isEmpty());
    }
};

// Creates the QApplication that the widgets need before any slot runs. The moc output is included
// below because a class with Q_OBJECT that is defined in a .cpp file has no header through which
// its generated code could be built.
QTEST_MAIN(DashboardTest)
#include "tst_dashboard.moc"
