#include "app/desktop/desktop_manual_ptt.h"
#include "app/live/account_storage.h"
#include "app/screens/audio_meter.h"
#include "app/screens/dashboard_presentation.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_state.h"
#include "app/screens/ptt_button.h"
#include "tests/screens/recording_home_gateway.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::dashboard;
using ostrel::test::RecordingHomeGateway;

namespace {

AuthenticatedAccount account() {
    return AuthenticatedAccount::fromResponse(QJsonObject{
        {"ok", true}, {"account", QJsonObject{{"account_id", "acct_w1ost_1"}}}, {"session_token", "tok_1"}});
}

SignInHandOver handOver() {
    return SignInHandOver{account(), "W1OST", {QJsonObject{{"callsign", "W1OST"}, {"role", "user"}}},
                          "W1OST",   "pw",    "tok_1"};
}

QJsonArray stations() {
    return {QJsonObject{{"callsign", "K0ABC"}}, QJsonObject{{"callsign", "W1OST"}},
            QJsonObject{{"callsign", "G4XYZ-L"}}};
}

QJsonArray linked() {
    return {QJsonObject{{"channel_id", "chn_far"}, {"name", "Far Net"}}};
}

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

QStringList keys(const QList<StationItem> &items) {
    QStringList out;
    for (const StationItem &item : items)
        out.append(item.record.value(item.linked ? "channel_id" : "callsign").toString());
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    AccountScopedStorage storage{account(), {[this] { return &settings; }}};
    RecordingHomeGateway gateway;
    HomeState state{handOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
    DesktopManualPtt *ptt = HomeDashboard::createManualPtt(settings, &gateway, &state, &state);
    HomeDashboard dashboard{{&state, &gateway, [this](bool pressed) { ptt->pointer(pressed); }}};

    Fixture() {
        QObject::connect(&state, &HomeState::changed, &dashboard, [this] { dashboard.render(); });
        QObject::connect(&state, &HomeState::levelsChanged, &dashboard, [this] { dashboard.renderLevels(); });
        dashboard.resize(500, 600);
        dashboard.show();
    }
    ~Fixture() { ptt->dispose(); }
    void snapshot(const LiveSnapshot &s) { state.handleSnapshot(s); }
    PttButton *button() { return dashboard.pttButton(); }
    QPoint centre() { return button()->rect().center(); }
};

} // namespace

class DashboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ranking_data() {
        QTest::addColumn<LiveSnapshot>("snapshot");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("never spoke: snapshot order, stations first")
            << inChannel() << QStringList{"K0ABC", "W1OST", "G4XYZ-L", "chn_far"};
        QTest::newRow("activity order")
            << inChannel({.activityOrder = QStringList{"channel:chn_far", "station:G4XYZ-L"}})
            << QStringList{"chn_far", "G4XYZ-L", "K0ABC", "W1OST"};
        QTest::newRow("receiving from a linked channel")
            << inChannel({.activityOrder = QStringList{"station:K0ABC"},
                          .receiving = true,
                          .receivingStation = QString("JA1AA"),
                          .receivingSourceChannelId = QString("chn_far")})
            << QStringList{"chn_far", "K0ABC", "W1OST", "G4XYZ-L"};
        QTest::newRow("receiving in the joined channel")
            << inChannel({.activityOrder = QStringList{"station:K0ABC"},
                          .receiving = true,
                          .receivingStation = QString("g4xyz-l"),
                          .receivingSourceChannelId = QString("chn_home")})
            << QStringList{"G4XYZ-L", "K0ABC", "W1OST", "chn_far"};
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
        const LiveSnapshot none;
        QTest::newRow("offline") << none << false << "RECONNECT" << false;
        QTest::newRow("connecting") << none.copyWith({.status = LiveStatus::connecting}) << false
                                    << "CONNECTING" << false;
        QTest::newRow("no channel") << none.copyWith({.status = LiveStatus::connected}) << false
                                    << "SELECT\nCHANNEL" << false;
        QTest::newRow("idle") << inChannel() << false << "PTT" << true;
        QTest::newRow("transmitting") << inChannel({.transmitting = true}) << false << "TX" << true;
        QTest::newRow("queued") << inChannel({.queued = true}) << false << "WAIT" << true;
        QTest::newRow("priority wait")
            << inChannel({.queued = true, .pttQueueReason = QString("Priority override by K0ABC")}) << false
            << "PRIORITY\nWAIT" << true;
        QTest::newRow("receiving") << inChannel({.receiving = true}) << false << "RX" << true;
        QTest::newRow("snapshot time-out") << inChannel({.transmitting = true, .pttTimedOut = true}) << false
                                           << "PTT Disabled - TOT" << false;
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
        if (model.timedOut)
            QCOMPARE(pttSecondsLeft(snapshot.copyWith({.pttRemainingSeconds = 30}), radio), 0);
    }

    void stationRows() {
        const LiveSnapshot s = inChannel(
            {.activeCountry = QString("Canada"), .queued = true, .pttQueue = QStringList{"w1ost", "k0abc"}});
        const StationRowModel mine = stationRow(s, QJsonObject{{"callsign", "W1OST"}}, {});
        QCOMPARE(mine.activity, Activity::Queued);
        QCOMPARE(mine.queuePosition, 0);
        QCOMPARE(mine.country, QString("Canada"));
        QCOMPARE(mine.statusDot, QString("amber"));
        const StationRowModel link =
            stationRow(s, QJsonObject{{"callsign", "G4XYZ-l"}, {"status", "offline"}}, {"G4XYZ"});
        QCOMPARE(link.name, QString("G4XYZ"));
        QCOMPARE(link.suffix, QString("-L"));
        QVERIFY(link.muted);
        QCOMPARE(link.statusDot, QString("grey"));
        QCOMPARE(stationRow(s, QJsonObject{}, {}).callsign, QString("Unknown"));
        const LinkedRowModel far =
            linkedRow(inChannel({.recentSpeaker = QString("ja1aa"),
                                 .recentSpeakerDisplayName = QString("Taro"),
                                 .recentSpeakerSourceChannelId = QString("chn_far")}),
                      QJsonObject{{"channel_id", "chn_far"}, {"connected", 4}, {"capacity", 10}});
        QCOMPARE(far.name, QString("Linked Channel"));
        QCOMPARE(far.detail, QString("(4/10) · JA1AA · Taro"));
        QVERIFY(!far.active);
    }

    void emptyStates() {
        QCOMPARE(emptyCard(LiveSnapshot().copyWith({.error = QString("Server unreachable")})).text,
                 QString("Server unreachable"));
        QCOMPARE(emptyCard(LiveSnapshot()).title, QString("Connection Interrupted"));
        QCOMPARE(emptyCard(LiveSnapshot().copyWith({.status = LiveStatus::connecting})).text,
                 QString("Contacting the Ostrel server..."));
        QCOMPARE(emptyStationsText(LiveSnapshot().copyWith({.status = LiveStatus::connected})),
                 QString("Choose a channel to see active stations."));
        QCOMPARE(rowHeight(1.0), 42);
        QCOMPARE(rowHeight(2.0), 66);
        QCOMPARE(AudioActivityMeter::litSegments(0.0), 0);
        QCOMPARE(AudioActivityMeter::litSegments(0.01), 1);
        QCOMPARE(AudioActivityMeter::litSegments(0.5), 6);
        QCOMPARE(AudioActivityMeter::litSegments(3.0), 12);
    }

    void pressAndReleaseDriveTheFloor() {
        Fixture f;
        f.snapshot(inChannel());
        QVERIFY(f.button()->model().enabled);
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
        QMouseEvent out(QEvent::MouseMove, QPointF(-30, -30), f.button()->mapToGlobal(QPointF(-30, -30)),
                        Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(f.button(), &out);
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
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
        QPointer<QWidget> row = f.dashboard.findChild<QWidget *>("stationRow_W1OST");
        QPointer<QLabel> title = f.dashboard.findChild<QLabel *>("dashboardCardTitle");
        QVERIFY(row && title);
        f.snapshot(inChannel({.transmitting = true, .txLevel = 0.7}));
        QCOMPARE(static_cast<AudioActivityMeter *>(f.dashboard.findChild<QWidget *>("audioActivityMeter"))
                     ->level(),
                 0.7);
        QCOMPARE(f.dashboard.findChild<QWidget *>("stationRow_W1OST"), row.data());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle"), title.data());

        // What a row shows changed: the rows are drawn again, the card stays.
        f.snapshot(inChannel({.transmitting = false, .txLevel = 0.0}));
        QVERIFY(f.dashboard.findChild<QWidget *>("stationRow_W1OST") != row.data());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle"), title.data());
        f.snapshot(inChannel(
            {.channels = QJsonArray{QJsonObject{{"channel_id", "chn_home"}, {"name", "Home Net East"}}}}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle")->text(), QString("Home Net East"));

        // The countdown ticks in its label.
        f.snapshot(inChannel({.transmitting = true, .pttRemainingSeconds = 42, .txLevel = 0.7}));
        title = f.dashboard.findChild<QLabel *>("dashboardCardTitle");
        f.snapshot(inChannel({.transmitting = true, .pttRemainingSeconds = 41, .txLevel = 0.7}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle"), title.data());
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCountdown")->text(), QString("41s"));
    }

    void disabledButtonTapsByState() {
        Fixture f;
        f.snapshot(LiveSnapshot().copyWith({.error = QString("Server unreachable")}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardText")->text(), QString("Server unreachable"));
        QTest::mouseClick(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("reconnect").size(), 1);
        QVERIFY(f.gateway.callsStartingWith("startPtt").isEmpty());

        f.snapshot(inChannel({.pttRemainingSeconds = 12, .pttTimedOut = true}));
        QCOMPARE(f.button()->model().shownText(), QString("PTT Disabled - TOT"));
        QVERIFY(!f.dashboard.findChild<QLabel *>("dashboardCountdown"));
        QTest::mouseClick(f.button(), Qt::LeftButton, {}, f.centre());
        QVERIFY(f.gateway.callsStartingWith("startPtt").isEmpty());
        QCOMPARE(f.gateway.callsStartingWith("reconnect").size(), 1);
    }

    void losingTheChannelMidHoldReleases() {
        Fixture f;
        f.snapshot(inChannel({.pttRemainingSeconds = 42}));
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCountdown")->text(), QString("42s"));
        QTest::mousePress(f.button(), Qt::LeftButton, {}, f.centre());
        f.snapshot(LiveSnapshot().copyWith({.status = LiveStatus::connected}));
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
        QCOMPARE(f.dashboard.findChild<QLabel *>("dashboardCardTitle")->text(), QString("Choose a Channel"));
        QTest::mouseRelease(f.button(), Qt::LeftButton, {}, f.centre());
        QCOMPARE(f.gateway.callsStartingWith("stopPtt").size(), 1);
    }
};

QTEST_MAIN(DashboardTest)
#include "tst_dashboard.moc"
