/*
 * Drives the friends, profile, avatar and account screens as real widgets and checks what they
 * show and what they send. A typical test feeds in a LiveSnapshot, clicks or types on widgets
 * found by object name, then compares the texts, the notices and the calls recorded by the
 * fixture's gateway. That call list keeps growing during a test, so it is cleared before a step
 * whose calls are to be compared alone. Delays are stepped through by advancing the fake clock,
 * while dialogs and detached tasks need the event loop and are awaited with the QTRY macros. The
 * picture tests build their PNG bytes in memory, some with a header that disagrees with the data.
 */
#include "app/core/unhandled_error.h"
#include "app/screens/account_settings.h"
#include "app/screens/avatar_picture.h"
#include "app/screens/avatar_position_dialog.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/friend_tile.h"
#include "app/screens/friends_page.h"
#include "app/screens/home_state.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/profile_page.h"
#include "app/screens/user_profile_sheet.h"
#include "tests/support/fake_clock.h"
#include "tests/support/people_fixture.h"
#include "tests/support/task_wait.h"

#include <QBuffer>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

// Adds a hand-driven clock to the people fixture. The pages hold pointers to the clock and the
// gateway, so a page must not outlive the fixture it was built from.
struct Fixture : test::PeopleFixture {
    FakeClock clock;

    // The window becomes the page's parent and deletes it at the end, so a test need not do so. A
    // test may still delete the page earlier, because a QObject takes itself off its parent's
    // child list when destroyed.
    FriendsPage *friendsPage() {
        auto *page = new FriendsPage({state.get(), &gateway, &clock, {}}, &window);
        page->resize(window.size());
        page->show();
        return page;
    }
};

// The changes are applied last and therefore win over the defaults: passing a status of offline
// gives an offline snapshot that still has W1OST as its active station. Each call starts from a
// fresh LiveSnapshot, so nothing set for an earlier step, such as a loading flag, carries over to
// the next.
LiveSnapshot connected(LiveSnapshot::Changes changes = {}) {
    return LiveSnapshot()
        .copyWith({.status = LiveStatus::connected, .activeStation = "W1OST"})
        .copyWith(changes);
}

// Encodes in memory through a QBuffer that writes straight into the byte array. The format must be
// named because there is no file suffix to derive it from.
QByteArray png(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The bitwise form of the checksum PNG puts after each chunk. It needs no table, which is fast
// enough for the 17 bytes it is used on.
quint32 crc32(const char *data, int size) {
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        // Subtracting the low bit from zero gives a mask of all ones when the bit is set and zero
        // when it is not, so the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The register starts as all ones and is inverted at the end; both are part of the PNG
    // checksum, and a decoder would reject the chunk without either.
    return ~crc;
}

// A well-formed PNG whose header claims `width` × `height` pixels but carries
// the data of an 8 × 8 picture.
QByteArray claimingPng(quint32 width, quint32 height) {
    // The offsets below follow from the PNG layout: 8 bytes of signature, 4 of chunk length, 4 of
    // chunk type at 12, then width at 16 and height at 20, both big-endian. With the 13 bytes of
    // header data the checksummed part is 17 bytes long, which puts the checksum at 29. It must be
    // recomputed, or the file would be refused for a bad checksum and not for its size.
    QByteArray bytes = png(QImage(8, 8, QImage::Format_RGB32));
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    // The header chunk's type and data, then its checksum.
    qToBigEndian(crc32(bytes.constData() + 12, 17), bytes.data() + 29);
    return bytes;
}

// Stands in for the file picker. The path is taken by value because a coroutine keeps its own copy
// of value parameters, whereas a reference could dangle once the caller has returned.
QCoro::Task<QString> pickFixed(QString path) {
    co_return path;
}

// Red, green and blue thirds side by side.
QImage panorama(int width, int height) {
    // At 600 × 200 the bands cover columns 0–199, 200–399 and 400–599. The colour of a single
    // pixel then tells which part of the picture a crop or a tile shows, and the centre is green.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 3, height, Qt::red);
    painter.fillRect(width / 3, 0, width / 3, height, Qt::green);
    // The last band takes its width from what is left, so blue reaches the right edge even when
    // the width does not divide by three.
    painter.fillRect(2 * width / 3, 0, width - 2 * width / 3, height, Qt::blue);
    return image;
}

// The two records differ on purpose. W1OST is complete apart from a blank public e-mail and names
// a country outside the built-in list; W1OST-L has no city at all, which makes saving it fail on a
// required field.
QJsonArray identities() {
    return {QJsonObject{{"callsign", "W1OST"},
                        {"display_name", "Ann"},
                        {"city_state", "Boston, MA"},
                        {"country", "Atlantis"},
                        {"public_email", ""}},
            QJsonObject{{"callsign", "W1OST-L"}, {"display_name", "Link"}, {"country", "Canada"}}};
}

// Searches the whole tree below root and returns the first match. Names such as friendResultAction
// occur once per tile, so callers look up the tile first and search inside it. A failed lookup is
// logged by name before null is returned, so the log tells which widget a failing test was after.
template <typename T> T *child(const QObject *root, const QString &name) {
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning() << "missing" << name;
    return found;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot of the same name without the ending then runs once per row, reading the row with QFETCH or
// QTEST.
class TestPeopleScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void searchWaitsForTheLastKeystroke() {
        Fixture f;
        f.state->handleSnapshot(connected());
        FriendsPage *page = f.friendsPage();
        page->findChild<QPushButton *>("friendsSearchToggle")->click();
        QVERIFY(page->searching());
        // Opening the search sends a blank query at once, without the typing delay; hence the
        // trailing space in the recorded call.
        QCOMPARE(f.gateway.calls, QStringList{"searchUsers "});
        QCOMPARE(page->findChild<QPushButton *>("friendsSearchToggle")->text(), QStringLiteral("Back"));
        f.gateway.calls.clear();
        for (const char *key : {"k", "2", "t"}) {
            QTest::keyClicks(page->searchField(), key);
            // Each key restarts the delay. 450 ms pass in all, yet never more than 150 after a
            // key, so nothing may have been sent by the end of the loop.
            f.clock.advance(150);
        }
        QVERIFY(f.gateway.calls.isEmpty());
        // 150 + 69 is 219 ms after the last key, still too early. One more millisecond makes 220,
        // and a single query goes out with the whole text.
        f.clock.advance(69);
        QVERIFY(f.gateway.calls.isEmpty());
        f.clock.advance(1);
        QCOMPARE(f.gateway.calls, QStringList{"searchUsers k2t"});

        // Leaving the search, or the page, before the delay sends nothing.
        f.gateway.calls.clear();
        QTest::keyClicks(page->searchField(), "a");
        // The same button now reads Back and leaves the search while the delay for "a" is still
        // running.
        page->findChild<QPushButton *>("friendsSearchToggle")->click();
        QVERIFY(!page->searching());
        f.clock.advance(1000);
        QVERIFY(f.gateway.calls.isEmpty());
        page->setSearching(true);
        // Clears whatever reopening the search has sent, so that only the pending "b" could show
        // up below.
        f.gateway.calls.clear();
        QTest::keyClicks(page->searchField(), "b");
        // The clock belongs to the fixture and lives on. Advancing it afterwards would run a
        // callback into the deleted page if the pending search were not cancelled with it.
        delete page;
        f.clock.advance(1000);
        QVERIFY(f.gateway.calls.isEmpty());
    }

    void searchResultActions_data() {
        QTest::addColumn<QJsonValue>("friendship");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        // The capital letter matters: the value must be matched regardless of case, or this row
        // would fall through to the label for unknown values.
        QTest::newRow("friends") << QJsonValue("Friends") << "Friends" << false;
        QTest::newRow("sent") << QJsonValue("sent") << "Request Sent" << false;
        QTest::newRow("received") << QJsonValue("received") << "Review Request" << true;
        QTest::newRow("none") << QJsonValue("none") << "Add Friend" << true;
        // A null value means that the test leaves the key out of the result altogether, as for a
        // user with no known relation.
        QTest::newRow("absent") << QJsonValue() << "Add Friend" << true;
        // An unrecognised value keeps the Add Friend label but disables the button, so no request
        // can be sent on a state the page does not understand.
        QTest::newRow("unknown") << QJsonValue("blocked") << "Add Friend" << false;
    }
    void searchResultActions() {
        QFETCH(QJsonValue, friendship);
        QJsonObject result{{"callsign", "K2TALK"}};
        if (!friendship.isNull())
            result.insert("friendship", friendship);
        const FriendsPage::ResultAction action = FriendsPage::resultAction(result);
        QTEST(action.label, "label");
        QTEST(action.enabled, "enabled");
    }

    void searchStatesAndResults() {
        Fixture f;
        // Only the status is overridden here. Being offline takes the place of the results, even
        // though the search itself is open.
        f.state->handleSnapshot(connected({.status = LiveStatus::offline}));
        FriendsPage *page = f.friendsPage();
        page->setSearching(true);
        QCOMPARE(child<QLabel>(page, "friendsSearchOffline")->text(),
                 QStringLiteral("Connect to the live network to search users."));
        f.state->handleSnapshot(connected({.userSearchLoading = true}));
        // Rendering again after each snapshot makes the lookups that follow see widgets built from
        // the new state.
        page->render();
        QVERIFY(page->findChild<QWidget *>("friendsSearchProgress"));
        f.state->handleSnapshot(connected({.userSearchError = "Search is busy."}));
        page->render();
        QCOMPARE(child<QLabel>(page, "friendsSearchError")->text(), QStringLiteral("Search is busy."));
        // Connected, not loading, no error and no results: only this combination shows the text
        // for an empty result.
        f.state->handleSnapshot(connected());
        page->render();
        QCOMPARE(child<QLabel>(page, "friendsSearchEmpty")->text(),
                 QStringLiteral("No matching verified users."));

        f.state->handleSnapshot(connected(
            {.userResults = QJsonArray{QJsonObject{{"callsign", "K2TALK"}, {"friendship", "none"}},
                                       QJsonObject{{"callsign", "VE3OBS"}, {"friendship", "received"}}}}));
        page->render();
        f.gateway.calls.clear();
        child<QPushButton>(child<QWidget>(page, "friendTile_K2TALK"), "friendResultAction")->click();
        QCOMPARE(f.gateway.calls, QStringList{"addFriend K2TALK"});
        auto *review = child<QPushButton>(child<QWidget>(page, "friendTile_VE3OBS"), "friendResultAction");
        QCOMPARE(review->text(), QStringLiteral("Review Request"));
        // Reviewing answers nothing by itself. It leaves the search, and the call list must still
        // hold just the earlier addFriend.
        review->click();
        QVERIFY(!page->searching());
        QCOMPARE(f.gateway.calls, QStringList{"addFriend K2TALK"});
    }

    void friendListAndRequests() {
        Fixture f;
        f.state->handleSnapshot(connected());
        FriendsPage *page = f.friendsPage();
        QCOMPARE(child<QLabel>(page, "friendsEmpty")->text(),
                 QStringLiteral("You have not added friends yet."));
        QVERIFY(!page->findChild<QLabel *>("friendRequestsHeading"));

        f.state->handleSnapshot(
            connected({.friends = QJsonArray{QJsonObject{{"name", "K2TALK"},
                                                         {"status", "busy"},
                                                         {"display_name", "Kim"},
                                                         {"location", "Albany"},
                                                         {"country", "United States"}}},
                       .pendingFriends = QJsonArray{QJsonObject{{"request_id", 41}, {"name", "VE3OBS"}}}}));
        page->render();
        QVERIFY(page->findChild<QLabel *>("friendRequestsHeading"));
        // Both buttons are clicked on the same tile, since nothing renders in between. Each answer
        // carries the request id 41, not the callsign; the second argument tells accept from deny.
        QWidget *request = child<QWidget>(page, "friendRequestTile_VE3OBS");
        child<QToolButton>(request, "friendRequestAccept")->click();
        child<QToolButton>(request, "friendRequestDeny")->click();
        // The list was never cleared, so this also shows that opening and rendering the friends
        // list sends nothing by itself.
        QCOMPARE(f.gateway.calls, QStringList({"respondFriend 41 true", "respondFriend 41 false"}));

        QWidget *tile = child<QWidget>(page, "friendTile_K2TALK");
        // The details end in a separator because the country follows in a label of its own, next
        // to its flag.
        QCOMPARE(child<QLabel>(tile, "friendDetails")->text(), QStringLiteral("Kim · Albany · "));
        QCOMPARE(child<QLabel>(tile, "friendCountry")->text(), QStringLiteral("United States"));
        QCOMPARE(child<QLabel>(tile, "friendFlag")->accessibleName(), QStringLiteral("United States flag"));
        auto *chat = child<QToolButton>(tile, "friendChat");
        QCOMPARE(chat->toolTip(), QStringLiteral("Chat with K2TALK"));
        // The spy has to exist before the click, as it records only signals emitted after its
        // creation.
        QSignalSpy opened(f.state.get(), &HomeState::openPrivateChatRequested);
        chat->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), QStringLiteral("K2TALK"));

        // Right click: the friend's actions; deleting asks first.
        DesktopBottomSheet *sheet = page->_showFriendActions("K2TALK");
        child<QPushButton>(sheet, "friendActionDelete")->click();
        // The dialog is not handed back by the click, so it is picked up as the active modal
        // widget. The condition both assigns and tests the pointer, and is retried while events
        // are processed until the dialog appears.
        QDialog *confirm = nullptr;
        QTRY_VERIFY((confirm = qobject_cast<QDialog *>(QApplication::activeModalWidget())) &&
                    confirm->objectName() == "deleteFriendDialog");
        QCOMPARE(child<QLabel>(confirm, "deleteFriendText")->text(),
                 QStringLiteral(
                     "Delete K2TALK from your friends?\n\nYou will need to send a new friend request to "
                     "add them again."));
        // Still the two answers from above: until the confirmation is clicked, nothing has been
        // removed.
        QCOMPARE(f.gateway.calls.size(), 2);
        child<QPushButton>(confirm, "deleteFriendConfirm")->click();
        QCOMPARE(f.gateway.calls.last(), QStringLiteral("removeFriend K2TALK"));
    }

    void friendTilePresence_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("dot");
        // The spaces here and the capitals in the "online" row show that the status is trimmed and
        // compared without regard to case. Several words share a dot: away counts as busy, online
        // as available, and a blank status as offline.
        QTest::newRow("busy") << " Busy "
                              << "busy";
        QTest::newRow("away") << "away"
                              << "busy";
        QTest::newRow("available") << "available"
                                   << "available";
        QTest::newRow("online") << "ONLINE"
                                << "available";
        QTest::newRow("offline") << "offline"
                                 << "offline";
        QTest::newRow("missing") << ""
                                 << "offline";
    }
    void friendTilePresence() {
        QFETCH(QString, status);
        QTEST(FriendTile::presence(QJsonObject{{"status", status}}), "dot");
    }

    void avatarUnderTheBaseCallsignServesEveryIdentity() {
        const LiveSnapshot snapshot =
            connected({.avatars = LiveStringMap{{"W1OST", "base"}, {"K2TALK-L", "link"}}});
        // The name is trimmed and upper-cased to W1OST-L, which has no entry, so the part before
        // the suffix, W1OST, supplies the picture.
        QCOMPARE(IdentityAvatar::imageDataFor(snapshot, " w1ost-l "), QStringLiteral("base"));
        QCOMPARE(IdentityAvatar::imageDataFor(snapshot, "W1OST-R"), QStringLiteral("base"));
        QCOMPARE(IdentityAvatar::imageDataFor(snapshot, "k2talk-l"), QStringLiteral("link"));
        // The fallback works one way only: a base callsign does not borrow the picture stored
        // under K2TALK-L. No match gives an empty string.
        QCOMPARE(IdentityAvatar::imageDataFor(snapshot, "K2TALK"), QString());
        QCOMPARE(IdentityAvatar::imageDataFor(snapshot, ""), QString());
    }

    void profileSheetValuesAndActions() {
        const QJsonObject record{{"station", " K2TALK-L "},
                                 {"name", "Kim"},
                                 {"location", "Albany"},
                                 {"country", ""},
                                 {"email", "kim@example.org"}};
        // The station is trimmed but keeps its suffix, and the blank country stays blank at this
        // level; the dash for it appears only in the sheet.
        QCOMPARE(UserProfileSheet::values(record),
                 (UserProfileSheet::Values{"K2TALK-L", "Kim", "Albany", "", "kim@example.org"}));
        // Checks both limits: 360 with 1.25 still fits side by side, 359 fails even at 1.0, and
        // 1.3 fails even at 500.
        QVERIFY(ProfileDetail::sideBySide(360, 1.25));
        QVERIFY(!ProfileDetail::sideBySide(359, 1.0));
        QVERIFY(!ProfileDetail::sideBySide(500, 1.3));

        QWidget window;
        window.resize(480, 720);
        window.show();
        bool added = false;
        // onPrivateChat is left unset, which is what disables the chat button and brings up the
        // hint below.
        UserProfileOptions options;
        options.showChatActions = true;
        options.onAddFriend = [&added] { added = true; };
        QPointer<DesktopBottomSheet> sheet = showUserProfileSheet(&window, connected(), record, options);
        // The heading shows the base callsign, without the -L suffix that the values keep.
        QCOMPARE(child<QLabel>(sheet, "userProfileCallsign")->text(), QStringLiteral("K2TALK"));
        QVERIFY(!child<QPushButton>(sheet, "userProfilePrivateChat")->isEnabled());
        QVERIFY(sheet->findChild<QLabel *>("userProfileChatHint"));
        QStringList values;
        for (const QLabel *value : sheet->findChildren<QLabel *>("profileDetailValue"))
            values.append(value->text());
        QCOMPARE(values, QStringList({"Kim", "Albany", "—", "kim@example.org"}));
        child<QPushButton>(sheet, "userProfileFriendAction")->click();
        QVERIFY(added);
        // The QPointer turns null when the sheet is destroyed. That happens through the event loop
        // after the action, so it is awaited and not checked at once.
        QTRY_VERIFY(!sheet);

        bool chatted = false;
        // Resetting the options also drops onAddFriend, and without that callback the sheet has no
        // friend button at all.
        options = {};
        options.showChatActions = true;
        options.onPrivateChat = [&chatted] { chatted = true; };
        sheet = showUserProfileSheet(&window, connected(), QJsonObject{{"callsign", "VE3OBS"}}, options);
        QVERIFY(!sheet->findChild<QPushButton *>("userProfileFriendAction"));
        QVERIFY(!sheet->findChild<QLabel *>("userProfileChatHint"));
        // This record holds nothing but a callsign, and the sheet shows three values where the
        // fuller record gave four.
        QCOMPARE(sheet->findChildren<QLabel *>("profileDetailValue").size(), 3);
        child<QPushButton>(sheet, "userProfilePrivateChat")->click();
        QVERIFY(chatted);
    }

    void countriesFromTheServerAreSortedIn() {
        // A country from the server that is not in the list is added at its sorted place, so 24
        // become 25 with Atlantis first. Canada is already there and must not appear twice.
        QCOMPARE(ProfilePage::countries().size(), 24);
        const QStringList choices = ProfilePage::countryChoices("Atlantis");
        QCOMPARE(choices.size(), 25);
        QCOMPARE(choices.first(), QStringLiteral("Atlantis"));
        QCOMPARE(ProfilePage::countryChoices("Canada").size(), 24);
        QVERIFY(std::is_sorted(choices.cbegin(), choices.cend()));
    }

    void emailValidation_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("error");
        // An empty error means the value is accepted. A value of spaces counts as blank, and blank
        // is an error only when the field is required; the format is checked for optional fields
        // too.
        QTest::newRow("blank required") << "  " << true << "This field is required.";
        QTest::newRow("blank optional") << "" << false << "";
        QTest::newRow("valid") << " ann@example.org " << true << "";
        QTest::newRow("no dot") << "ann@example" << false << "Enter a valid email address.";
        QTest::newRow("two at signs") << "a@b@c.org" << true << "Enter a valid email address.";
        QTest::newRow("space inside") << "a n@b.org" << true << "Enter a valid email address.";
        // Whitespace inside an address includes the Unicode kinds, not just the ASCII space, while
        // spaces around the address, as in the "valid" row, are tolerated.
        QTest::newRow("no-break space inside")
            << QStringLiteral("a\u00a0n@b.org") << true << "Enter a valid email address.";
        QTest::newRow("ideographic space in the domain")
            << QStringLiteral("an@b\u3000c.org") << true << "Enter a valid email address.";
    }
    void emailValidation() {
        QFETCH(QString, value);
        QFETCH(bool, required);
        QTEST(ProfilePage::emailError(value, required), "error");
    }

    void profilePageSavesTheSelectedIdentity() {
        Fixture f;
        // The page is a local variable with the fixture's window as parent. It must be declared
        // after the fixture so that it is destroyed first; otherwise the window would try to
        // delete an object on the stack.
        ProfilePage page(
            {&f.gateway, &f.clock, {}},
            connected({.identities = identities(), .activeStation = "w1ost", .accountEmail = "ann@x.org"}),
            &f.window);
        page.show();
        // The active station is given in lower case and still selects its identity.
        QCOMPARE(page.selectedCallsign(), QStringLiteral("W1OST"));
        auto *country = child<QComboBox>(&page, "profileCountry");
        QCOMPARE(country->currentText(), QStringLiteral("Atlantis"));
        // Atlantis is at index 1, not 0, because the first entry is the one that stands for no
        // choice.
        QCOMPARE(country->itemText(1), QStringLiteral("Atlantis"));
        QCOMPARE(child<QLineEdit>(&page, "profileAccountEmail")->text(), QStringLiteral("ann@x.org"));
        QVERIFY(child<QLineEdit>(&page, "profileCallsign")->isReadOnly());

        QVERIFY(page.save());
        // The recorded fields are account e-mail, callsign, city, country, display name and public
        // e-mail. The last is blank, which is allowed, so the call ends in a bar.
        QCOMPARE(f.gateway.calls, QStringList{"saveProfile ann@x.org|W1OST|Boston, MA|Atlantis|Ann|"});
        QCOMPARE(f.notice(), QStringLiteral("W1OST profile submitted."));
        QVERIFY(page.saving());
        QVERIFY(!child<QPushButton>(&page, "profileSave")->isEnabled());
        // The page stays in the saving state for 700 ms after a submission: still set at 699,
        // cleared one millisecond later.
        f.clock.advance(699);
        QVERIFY(page.saving());
        f.clock.advance(1);
        QVERIFY(!page.saving());

        // The link identity has no city: nothing is sent, the errors show by the fields.
        f.gateway.calls.clear();
        child<QPushButton>(&page, "profileIdentity_W1OST-L")->click();
        QCOMPARE(page.selectedCallsign(), QStringLiteral("W1OST-L"));
        QCOMPARE(child<QLineEdit>(&page, "profileDisplayName")->text(), QStringLiteral("Link"));
        child<QLineEdit>(&page, "profilePublicEmail")->setText("not-an-address");
        // The fields are checked before anything is sent, and the errors appear together: the
        // empty city and the malformed public e-mail are both marked, while Canada leaves the
        // country without an error.
        QVERIFY(!page.save());
        QVERIFY(f.gateway.calls.isEmpty());
        QCOMPARE(child<QLabel>(&page, "profileCityStateError")->text(),
                 QStringLiteral("This field is required."));
        QCOMPARE(child<QLabel>(&page, "profilePublicEmailError")->text(),
                 QStringLiteral("Enter a valid email address."));
        QVERIFY(!child<QLabel>(&page, "profileCountryError")->isVisibleTo(&page));

        child<QPushButton>(&page, "profileIdentity_W1OST")->click();
        QCOMPARE(child<QLineEdit>(&page, "profileCityState")->text(), QStringLiteral("Boston, MA"));
        // Changing the index from code does not emit activated(), which Qt reserves for a choice
        // by the user, so the test emits it itself.
        country->setCurrentIndex(0);
        Q_EMIT country->activated(0);
        QVERIFY(!page.save());
        QCOMPARE(child<QLabel>(&page, "profileCountryError")->text(), QStringLiteral("Select a country."));
    }

    void profilePageWithoutIdentities() {
        Fixture f;
        ProfilePage page({&f.gateway, &f.clock, {}}, connected(), &f.window);
        QCOMPARE(child<QLabel>(&page, "profileNoIdentities")->text(),
                 QStringLiteral("No station identities are available."));
        // With no identity to select there is nothing to submit, and save() reports failure.
        QVERIFY(!page.save());
    }

    void pickedAvatarIsPositionedAndUploadedWithTheProfile() {
        Fixture f;
        const QString path = f.dir.filePath("wide.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(panorama(600, 200)));
        file.close();
        ProfilePage::Environment environment{&f.gateway, &f.clock,
                                             [path](QWidget *) { return pickFixed(path); }};
        // W1OST-R is not among the identities, so the page settles on W1OST. The snapshot also
        // lacks an account e-mail, which is why one is typed in before saving.
        ProfilePage page(environment, connected({.identities = identities(), .activeStation = "W1OST-R"}),
                         &f.window);
        page.show();
        QCOMPARE(page.selectedCallsign(), QStringLiteral("W1OST"));
        // The task runs detached because it waits for the dialog. Awaiting it here would block the
        // test before it could press the dialog's button.
        runDetached(page.editAvatar(), "test");
        AvatarPositionDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<AvatarPositionDialog *>(QApplication::activeModalWidget())));
        QVERIFY(page.preparingAvatar());
        QVERIFY(!child<QPushButton>(&page, "profileEditAvatar")->isEnabled());
        child<QPushButton>(dialog, "avatarUse")->click();
        // The avatar is stored under the callsign it was chosen for and stays pending; nothing is
        // uploaded until the profile is saved.
        QTRY_VERIFY(page.pendingAvatars().contains("W1OST"));
        QVERIFY(!page.preparingAvatar());
        QCOMPARE(f.notice(), QStringLiteral("Avatar positioned. Tap Save Profile to upload it."));

        child<QLineEdit>(&page, "profileAccountEmail")->setText("ann@example.org");
        QVERIFY(page.save());
        QCOMPARE(f.gateway.calls, QStringList({"saveProfile ann@example.org|W1OST|Boston, MA|Atlantis|Ann|",
                                               "uploadAvatar W1OST"}));
        QCOMPARE(f.notice(), QStringLiteral("W1OST profile and avatar submitted."));
        QVERIFY(page.pendingAvatars().isEmpty());
        const QImage uploaded =
            QImage::fromData(QByteArray::fromBase64(f.gateway.lastAvatar.toLatin1()), "PNG");
        QCOMPARE(uploaded.size(), QSize(512, 512));
        // The centre of the 600 × 200 picture is column 300, inside the green band of columns
        // 200–399, so a centred crop has green in its middle.
        QCOMPARE(uploaded.pixelColor(256, 256), QColor(Qt::green));

        // A file that claims a huge picture is refused with the reason.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The picker returns a fixed path, so overwriting that file is enough to offer the second
        // picture.
        file.write(claimingPng(60000, 60000));
        file.close();
        runDetached(page.editAvatar(), "test");
        QTRY_COMPARE(f.notice(), QStringLiteral("Profile photo could not be prepared: Unsupported image."));
        QTRY_VERIFY(!page.preparingAvatar());
        // The refusal comes before the positioning step, so no dialog may have opened.
        QVERIFY(!qobject_cast<AvatarPositionDialog *>(QApplication::activeModalWidget()));
    }

    void hostilePicturesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("hello, world");
        QTest::newRow("claims 60000 x 60000") << claimingPng(60000, 60000);
        // One side is only 1001, yet the product is 40,040,000 pixels, so looking at the shorter
        // side alone would not catch it.
        QTest::newRow("claims 40000 x 1001") << claimingPng(40000, 1001);
        // The signature and header chunk end at byte 33, so 60 bytes leave a valid header and size
        // while the picture data breaks off. The refusal must therefore also cover a failure
        // during decoding.
        QTest::newRow("cut short") << png(panorama(90, 30)).left(60);
    }
    void hostilePicturesAreRefused() {
        QFETCH(QByteArray, bytes);
        try {
            loadAvatarPicture(bytes);
            QFAIL("accepted");
        } catch (const AvatarPictureError &error) {
            QCOMPARE(error.message(), QStringLiteral("Unsupported image."));
        }
    }

    // A pipe (or a device such as /dev/zero) reports no size; it is read no
    // further than a picture may be long.
    void endlessFileIsNotReadToItsEnd() {
        QTemporaryDir dir;
        const QString path = dir.filePath("endless.png");
        // SIGPIPE is ignored because the reader closes the pipe early. The writer's next write
        // then returns an error and ends its loop, where the signal's default action would kill
        // the whole test process.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        ::signal(SIGPIPE, SIG_IGN);
        constexpr qint64 kOffered = 96 * 1024 * 1024;
        std::atomic<qint64> written = 0;
        // The writer needs its own thread: opening a pipe for writing blocks until someone opens
        // it for reading, which prepareAvatarPicture does below.
        std::thread writer([&path, &written] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
            if (fd < 0)
                return;
            // The stream begins with a valid PNG, so its first bytes give no reason for refusal;
            // zeros pad each chunk to 64 KiB.
            const QByteArray chunk = png(panorama(90, 30)).leftJustified(64 * 1024, '\0');
            while (written < kOffered) {
                // A write blocks while the pipe is full, so the count follows what the reader has
                // taken, plus what the pipe itself buffers.
                const ssize_t sent = ::write(fd, chunk.constData(), size_t(chunk.size()));
                if (sent <= 0)
                    break;
                written += sent;
            }
            ::close(fd);
        });
        QString error;
        try {
            test::waitTask(prepareAvatarPicture(path), 60000);
        } catch (const AvatarPictureError &refused) {
            error = refused.message();
        }
        // Joining first makes the count final and keeps the thread from using path and written
        // after they are gone. Destroying a thread that is still joinable would end the program.
        writer.join();
        QCOMPARE(error, QStringLiteral("Unsupported image."));
        // The 4 MiB on top of the limit allow for data buffered in the pipe or read ahead. Reading
        // to the end would bring the count to 96 MiB.
        QVERIFY2(written < AvatarPictureLimits::kMaxFileBytes + 4 * 1024 * 1024,
                 qPrintable(QString::number(written)));
    }

    void largePicturesComeWithin2048() {
        const QImage loaded = loadAvatarPicture(png(panorama(6000, 1500)));
        // The longer side is brought down to 2048 and the ratio of 4:1 is kept: 1500 × 2048 / 6000
        // = 512.
        QCOMPARE(loaded.size(), QSize(2048, 512));
    }

    // Station and channel pictures come from other stations: a picture that
    // claims too many pixels is refused unread, a large one comes small.
    void networkPicturesAreDecodedWithinBounds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        const auto url = [](const QByteArray &bytes) {
            return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
        };
        QTest::newRow("small") << url(png(panorama(90, 30))) << QSize(90, 30);
        QTest::newRow("bare base64") << QString::fromLatin1(png(panorama(90, 30)).toBase64())
                                     << QSize(90, 30);
        QTest::newRow("large, within 512") << url(png(panorama(2000, 500))) << QSize(512, 128);
        // One column more than 2048 × 2048, which makes 4,196,352 pixels. An invalid QSize in this
        // column marks a picture that must be refused.
        QTest::newRow("more pixels than allowed") << url(png(panorama(2049, 2048))) << QSize();
        QTest::newRow("claims 6000 x 6000") << url(claimingPng(6000, 6000)) << QSize();
        QTest::newRow("not a picture") << url("hello, world") << QSize();
        QTest::newRow("blank") << QStringLiteral("  ") << QSize();
    }
    void networkPicturesAreDecodedWithinBounds() {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        const QImage image = IdentityAvatar::decodeImageData(text);
        // A null image reports a size of 0 × 0, which differs from the invalid QSize() in the
        // table, so it is translated before the comparison.
        QCOMPARE(image.isNull() ? QSize() : image.size(), size);
        // The same picture again is the decoded one, not a second decoding.
        if (!image.isNull())
            QCOMPARE(IdentityAvatar::decodeImageData(text).cacheKey(), image.cacheKey());
        // A channel's picture that is refused leaves its initial on the tile.
        const QPixmap tile =
            channels::_channelAvatar(QJsonObject{{"name", "Net"}, {"avatar_data", text}}, 0, 40);
        // The accepted pictures are all panoramas with red on the left, so pixel (2, 2) is pure
        // red exactly when the picture was drawn.
        QCOMPARE(tile.toImage().pixelColor(2, 2) == QColor(Qt::red), size.isValid());
    }

    void panoramaWithoutMovingGivesTheCentredSquare() {
        AvatarViewport viewport(QSize(3000, 1000), 1280);
        QCOMPARE(viewport.side(), 260.0);
        QCOMPARE(viewport.zoom(), 1.12);
        const QRect crop = viewport.crop();
        // At zoom 1 the square spans the full height of 1000 pixels; at the starting zoom of 1.12
        // it spans 1000 / 1.12, rounded to 893.
        QCOMPARE(crop.width(), qRound(1000 / 1.12));
        QCOMPARE(crop.height(), crop.width());
        // The one pixel of tolerance covers the rounding of the crop and of QRect::center(), which
        // works in whole numbers.
        QVERIFY(qAbs(crop.center().x() - 1500) <= 1);
        QVERIFY(qAbs(crop.center().y() - 500) <= 1);
        QCOMPARE(AvatarViewport::sideFor(150), 96.0);
        QCOMPARE(AvatarViewport::sideFor(300), 196.0);
    }

    void viewportKeepsTheCircleCovered() {
        AvatarViewport viewport(QSize(3000, 1000), 1280);
        viewport.beginGesture(QPointF(100, 100));
        // Far more than the picture can move. The offset is held where the picture's edge meets
        // the square: the scale is 260 × 1.12 / 1000 = 0.2912, so the limits are (873.6 − 260) / 2
        // = 306.8 across and (291.2 − 260) / 2 = 15.6 down. A positive offset moves the picture
        // right and down, so the crop ends in its top left corner.
        viewport.updateGesture(QPointF(100000, 100000));
        const double k = viewport.scale();
        QCOMPARE(viewport.offset(), QPointF((3000 * k - 260) / 2, (1000 * k - 260) / 2));
        QCOMPARE(viewport.crop().topLeft(), QPoint(0, 0));
        viewport.beginGesture(QPointF(0, 0));
        // The factor multiplies the zoom held when the gesture began, 1.12 × 10 = 11.2, which is
        // capped at 3. The lower bound checked next is the starting zoom itself.
        viewport.updateGesture(QPointF(0, 0), 10);
        QCOMPARE(viewport.zoom(), 3.0);
        viewport.setZoom(0.5);
        QCOMPARE(viewport.zoom(), 1.12);
        viewport.setOffset(QPointF(-1e6, 0));
        // QRect::right() is the last column inside the rectangle, so 2999 means the crop touches
        // the right edge of a picture 3000 wide.
        QCOMPARE(viewport.crop().right(), 2999);
    }

    void accountDeletionOpensTheWebsite() {
        QWidget window;
        window.resize(480, 600);
        window.show();
        QList<QUrl> opened;
        // Captured by reference in the opener below, so the test can switch the outcome between
        // the two attempts.
        bool succeeds = false;
        const QUrl page("https://ostrel.example/account/delete");
        AccountSettingsPage settings(
            [&](const QUrl &url) {
                opened.append(url);
                return succeeds;
            },
            page, &window);
        settings.show();
        // Uses the keyboard, not the mouse, so it also shows that the card reacts to the Space
        // key.
        QTest::keyClick(child<QWidget>(&settings, "deleteAccountCard"), Qt::Key_Space);
        QCOMPARE(opened, QList<QUrl>{page});
        const DesktopNotice *notice = DesktopNotice::current(&window);
        QVERIFY(notice);
        QCOMPARE(notice->text(), QStringLiteral("Could not open the deletion page. Visit "
                                                "https://ostrel.example/account/delete."));
        succeeds = true;
        // Removes the notice of the failed attempt; otherwise the last check could not tell it
        // from a new one.
        delete DesktopNotice::current(&window);
        settings.deleteAccount();
        QCOMPARE(opened.size(), 2);
        QVERIFY(!DesktopNotice::current(&window));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestPeopleScreens)
#include "tst_people_screens.moc"
