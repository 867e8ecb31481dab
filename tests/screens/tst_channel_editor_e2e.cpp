/*
 * Runs the channel editor end to end between two signed-in stations that share one gateway
 * process. Each test opens the editor as K2TALK through Editor, changes something in its widgets
 * or dialogs, then waits until the change appears in the other station's LiveSnapshot or comes
 * back to the open dialogs. Station owns a session and Editor borrows its gateway, so a Station
 * has to be created before its Editor and outlive it. Replies arrive asynchronously, so checks on
 * remote data poll with a time limit, and a step that needs a remote value waits for it first.
 */
#include "app/core/json_read.h"
#include "app/live/live_gateway.h"
#include "app/screens/channel_editor.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/channel_editor_section_header.h"
#include "app/screens/channel_staff_dialog.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/live_services_factory.h"
#include "app/screens/scheduled_link_dialog.h"
#include "app/screens/scheduled_links_dialog.h"
#include "tests/support/demo_station.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Upper limit for one network wait. The polling macros return as soon as their condition holds, so
// a generous value costs time only when a test fails.
constexpr int kWaitMs = 15000;
const QString kChannel = QStringLiteral("chn_k2talk_net");
const QString kOtherChannel = QStringLiteral("chn_ve3obs_club");

// Returns the first entry whose text under key equals value, ignoring case, or an empty object
// when none does, so callers test the result with isEmpty().
QJsonObject record(const QJsonArray &entries, const char *key, const QString &value) {
    for (const QJsonObject &entry : json::maps(entries))
        if (json::text(entry, QLatin1StringView(key)).compare(value, Qt::CaseInsensitive) == 0)
            return entry;
    return {};
}

// A person of a friend list, by "name" or "callsign".
QJsonObject person(const QJsonArray &entries, const QString &callsign) {
    // The name is tried first and the callsign only when no entry matches by name.
    const QJsonObject byName = record(entries, "name", callsign);
    return byName.isEmpty() ? record(entries, "callsign", callsign) : byName;
}

// A signed-in demo station; its own clock keeps product time-outs still.
struct Station {
    // The password callback captures this, so a Station must stay at one address and not be copied
    // or moved. It reads channelPassword when the gateway asks, which lets a test set the password
    // long after sign-in.
    Station(const ServiceHost &host, const QString &callsign) : callsign(callsign) {
        LiveGatewayCallbacks callbacks;
        callbacks.onChannelPasswordRequired = [this](const QString &) -> QCoro::Task<std::optional<QString>> {
            co_return channelPassword;
        };
        // Messages that carry pictures come in the avatar cache's envelope.
        LiveGatewayServices services;
        services.avatarCache = std::make_unique<LiveAvatarWireCacheAdapter>();
        gateway = std::make_unique<LiveGateway>(std::nullopt, std::move(callbacks), host, std::move(services),
                                                clock);
    }
    // Waits for the disconnect to finish while the other members still exist, because the
    // gateway's callback reads channelPassword.
    ~Station() {
        if (gateway)
            waitTask(gateway->disconnect());
    }
    bool signIn() { return signInDemoStation(*gateway, callsign, kWaitMs); }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    // Looks the channel up in the current snapshot on each call, so polling it sees updates. It
    // gives an empty object while the channel is absent.
    QJsonObject channel(const QString &id) const { return record(snapshot().channels(), "channel_id", id); }

    QString callsign;
    // The answer when a channel asks for its password.
    std::optional<QString> channelPassword;
    FakeClock clock;
    // Declared after clock and channelPassword so that it is destroyed before them.
    std::unique_ptr<LiveGateway> gateway;
};

// The owner's editor on a real session.
struct Editor {
    // Keeps a raw pointer to the station's gateway without owning it. In each test the Station is
    // declared before the Editor, so it is destroyed after it.
    explicit Editor(Station &owner) : gateway(owner.gateway.get()) {
        host.resize(820, 760);
        host.show();
    }
    // Opens the editor on host and waits until the task hands over the dialog. The result can be
    // null, so tests verify it before use. The environment points at gateway and clock of this
    // Editor, which must therefore outlive the dialog.
    ChannelEditor *open(const QJsonObject &channel) {
        ChannelEditor::Environment environment;
        environment.gateway = &gateway;
        environment.clock = &clock;
        return waitTask(ChannelEditor::_showEditDialog(channel, environment, QPointer<QWidget>(&host)))
            .data();
    }

    LiveChannelEditorGateway gateway;
    // Separate from the station's clock, so advancing it moves the editor's delays without
    // touching the session's time-outs.
    FakeClock clock;
    QWidget host;
};

// Collects the titles of the rows whose object name starts with prefix; matching widgets without a
// rowTitle label are skipped. The prefix goes into a regular expression as it is, so pass plain
// text such as "staffMember_".
QStringList rowTitles(const QWidget *dialog, const QString &prefix) {
    QStringList out;
    for (const QWidget *row : dialog->findChildren<QWidget *>(QRegularExpression("^" + prefix)))
        if (const auto *title = row->findChild<QLabel *>("rowTitle"))
            out.append(title->text());
    return out;
}

} // namespace

// The channel editor against the reference gateway over TLS, with the
// stations on the other side of each change.
class ChannelEditorE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;
    ServiceHost host() const { return _server->trustedHost(); }

private Q_SLOTS:
    // Qt Test runs this before each test function, so each one starts with its own gateway
    // process. When the check fails, Qt Test skips the test function itself.
    void init() {
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    // The log is read before the reset because it belongs to the server object. Only the last 4000
    // characters are printed, and only after a failure.
    void cleanup() {
        if (QTest::currentTestFailed())
            qWarning().noquote() << _server->log().right(4000);
        _server.reset();
    }

    // Saves a new name, a password and talk override settings in one go, then checks them from
    // W1OST's side.
    void savedDetailsReachAnotherStation() {
        Station k2(host(), "K2TALK");
        Station w1(host(), "W1OST");
        QVERIFY(k2.signIn());
        QVERIFY(w1.signIn());
        Editor editor(k2);
        ChannelEditor *dialog = editor.open(k2.channel(kChannel));
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>("channelName");
        // Key clicks insert into the text that is already there, so the old name has to be cleared
        // first.
        name->clear();
        QTest::keyClicks(name, "Catskill Evening Net");
        dialog->findChild<QCheckBox *>("channelRequirePassword")->click();
        QTest::keyClicks(dialog->findChild<QLineEdit *>("channelPassword"), "hudson1");
        QTest::keyClicks(dialog->findChild<QLineEdit *>("channelPasswordConfirm"), "hudson1");
        dialog->openSection("PTT & Queue");
        dialog->findChild<QCheckBox *>("pttOverrideEnabled")->click();
        dialog->findChild<QCheckBox *>("pttOverrideAdmins")->click();
        dialog->findChild<QPushButton *>("channelEditorSave")->click();

        // The name tells when the save has arrived. The flags below are read once from the same
        // record without further waiting, so they have to come in the same update as the name.
        QTRY_COMPARE_WITH_TIMEOUT(json::text(w1.channel(kChannel), QLatin1StringView("name")),
                                  QString("Catskill Evening Net"), kWaitMs);
        const QJsonObject seen = w1.channel(kChannel);
        QVERIFY(json::isTrue(seen, QLatin1StringView("password_protected")));
        QVERIFY(json::isTrue(seen, QLatin1StringView("ptt_override_enabled")));
        QVERIFY(json::isTrue(seen, QLatin1StringView("ptt_override_admins")));
        // Only the administrators' override was switched on, so the users' one must stay off.
        QVERIFY(!json::isTrue(seen, QLatin1StringView("ptt_override_users")));

        // The new password is the one that lets another station in.
        w1.channelPassword = QStringLiteral("hudson1");
        // Joining makes the gateway ask for the password, and the callback answers with the value
        // just set.
        QVERIFY(joinAndWait(*w1.gateway, kChannel, kWaitMs));
    }

    // Follows an invitation through its three row kinds in the staff dialog: staffFriend_,
    // staffPending_ and staffMember_. The two stations become friends first, because the invite
    // button sits on a friend row.
    void acceptedAdministratorShowsInTheEditor() {
        Station k2(host(), "K2TALK");
        Station w1(host(), "W1OST");
        QVERIFY(k2.signIn());
        QVERIFY(w1.signIn());
        k2.gateway->addFriend("W1OST");
        // The answer below needs the request_id from W1OST's own snapshot, so the request has to
        // arrive there first.
        QTRY_VERIFY_WITH_TIMEOUT(!person(w1.snapshot().pendingFriends(), "K2TALK").isEmpty(), kWaitMs);
        w1.gateway->respondFriend(person(w1.snapshot().pendingFriends(), "K2TALK").value("request_id"), true);
        QTRY_VERIFY_WITH_TIMEOUT(!person(k2.snapshot().friends(), "W1OST").isEmpty(), kWaitMs);

        Editor editor(k2);
        ChannelEditor *dialog = editor.open(k2.channel(kChannel));
        QVERIFY(dialog);
        ChannelStaffDialog *staff = dialog->_showChannelStaffDialog();
        QTRY_VERIFY_WITH_TIMEOUT(staff->findChild<QWidget *>("staffFriend_W1OST"), kWaitMs);
        staff->findChild<QWidget *>("staffFriend_W1OST")->findChild<QPushButton *>("staffInvite")->click();
        // The pending row shows that the invitation was registered; the friend row stays, with its
        // button text changed.
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(staff, "staffPending_"), QStringList({"W1OST"}), kWaitMs);
        QCOMPARE(
            staff->findChild<QWidget *>("staffFriend_W1OST")->findChild<QPushButton *>("staffInvite")->text(),
            QString("Invite sent"));

        QTRY_VERIFY_WITH_TIMEOUT(!w1.snapshot().channelStaffNotifications().isEmpty(), kWaitMs);
        const QString invitationId = json::text(json::maps(w1.snapshot().channelStaffNotifications()).first(),
                                                QLatin1StringView("id"));
        w1.gateway->respondChannelAdminInvitation(invitationId, true);

        // The dialog stays open throughout, so the row has to move from pending to member by a
        // live update.
        QTRY_VERIFY_WITH_TIMEOUT(rowTitles(staff, "staffMember_").contains("W1OST"), kWaitMs);
        QVERIFY(rowTitles(staff, "staffPending_").isEmpty());
        QVERIFY(staff->findChild<QWidget *>("staffMember_W1OST")->findChild<QWidget *>("staffMenu"));
        // The channel record is separate from the staff dialog's rows and may be updated later, so
        // it gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(json::strings(k2.channel(kChannel).value("admin_callsigns"))
                                     .contains("W1OST", Qt::CaseInsensitive),
                                 kWaitMs);
    }

    // Requests a weekly link to VE3OBS's channel, has that station approve it, and checks both the
    // list dialog and the editor's summary.
    void approvedScheduledLinkShowsInTheEditor() {
        Station k2(host(), "K2TALK");
        Station ve3(host(), "VE3OBS");
        QVERIFY(k2.signIn());
        QVERIFY(ve3.signIn());
        Editor editor(k2);
        ChannelEditor *dialog = editor.open(k2.channel(kChannel));
        QVERIFY(dialog);
        ScheduledLinksDialog *links = dialog->_showScheduledLinksDialog();
        // Waiting for the empty label makes sure the list has settled with no links before one is
        // added.
        QTRY_VERIFY_WITH_TIMEOUT(links->findChild<QLabel *>("scheduledLinksEmpty"), kWaitMs);
        links->findChild<QPushButton *>("scheduledLinksAdd")->click();
        auto *add = dialog->findChild<ScheduledLinkDialog *>("scheduledLinkDialog");
        QVERIFY(add);
        auto *target = add->findChild<QComboBox *>("scheduledLinkTarget");
        // Selects by channel id, not by position, so the order of the offered targets doesn't
        // matter.
        target->setCurrentIndex(target->findData(kOtherChannel));
        // Index 2 gives Wednesday in the approved text below, so the days count from Monday at 0.
        // The times are left as the dialog offers them.
        add->findChild<QComboBox *>("scheduledLinkDay")->setCurrentIndex(2);
        QTest::keyClicks(add->findChild<QLineEdit *>("scheduledLinkName"), "Lakes Net");
        add->findChild<QPushButton *>("scheduledLinkSend")->click();
        QTRY_VERIFY_WITH_TIMEOUT(DesktopNotice::current(dialog), kWaitMs);
        QVERIFY(DesktopNotice::current(dialog)->text().contains("Ottawa Club Net"));
        // The list rebuilds after a delay on the editor's fake clock, which the test has to
        // advance; real waiting alone doesn't move it.
        editor.clock.advance(ScheduledLinksDialog::kRebuildDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(links, "scheduledLink_"), QStringList({"Lakes Net"}), kWaitMs);

        // VE3OBS approves the request that reached its channel.
        QTRY_VERIFY_WITH_TIMEOUT(!ve3.snapshot().channelLinkNotifications().isEmpty(), kWaitMs);
        const QJsonObject request = json::maps(ve3.snapshot().channelLinkNotifications()).first();
        // Scheduled requests share the notification list with other kinds of link request, so the
        // kind is checked before approving.
        QCOMPARE(json::text(request, QLatin1StringView("kind")), QString("scheduled"));
        ve3.gateway->updateScheduledChannelLink("approve_channel_link",
                                                json::text(request, QLatin1StringView("id")));

        const QString approved = QString("approved · Wednesday · 19:55–22:00 UTC");
        // The emptiness test comes first because first() must not be called on an empty list, and
        // the condition is evaluated again on each poll.
        QTRY_VERIFY_WITH_TIMEOUT(!links->findChildren<QLabel *>("rowSubtitle").isEmpty() &&
                                     links->findChildren<QLabel *>("rowSubtitle").first()->text() == approved,
                                 kWaitMs);
        QVERIFY(links->findChild<QPushButton *>("scheduledLinkAction_disable_channel_link"));
        links->accept();
        dialog->openSection("Scheduled Links");
        // Exactly one entry is expected, since this test created the only link.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QWidget *>("channelScheduledInfo")
                                         ->findChildren<QLabel *>("infoEntry")
                                         .size() == 1,
                                 kWaitMs);
    }
};

QTEST_MAIN(ChannelEditorE2eTest)
#include "tst_channel_editor_e2e.moc"
