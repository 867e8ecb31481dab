/*
 * Qt Test cases that drive the channel editor and its dialogs through their own widgets, found by
 * object name, and compare what reaches a recording gateway. Each widget test builds a Fixture
 * with that gateway, a fake clock, a host window and a temporary folder, then opens an editor by
 * running its coroutine to the end. Clicks and typing go in at one side; the gateway's call list,
 * the recorded updates and the notice text are read at the other. Server news is imitated by
 * replacing the gateway's state or publishing a management record, and time by advancing the
 * clock. Save rules, picture conversion and link card texts are also tested directly, without a
 * window.
 */
#include "app/live/account_storage.h"
#include "app/screens/channel_avatar_picture.h"
#include "app/screens/channel_details_editor.h"
#include "app/screens/channel_editor.h"
#include "app/screens/channel_editor_info.h"
#include "app/screens/channel_editor_section_header.h"
#include "app/screens/channel_editor_state.h"
#include "app/screens/channel_manual_links_editor.h"
#include "app/screens/channel_staff_dialog.h"
#include "app/screens/channels_page.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/home_state.h"
#include "app/screens/scheduled_link_dialog.h"
#include "app/screens/scheduled_links_dialog.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_channel_editor_gateway.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using ostrel::test::RecordingChannelEditorGateway;
using ostrel::test::waitTask;

namespace {

// Shared by the sample channel, the expected call strings and the management records. A record
// with another id is expected to be ignored by the open editor.
const QString kId = QStringLiteral("chn_k2talk_net");

// Builds a complete channel record; keys in extra replace the defaults. Some defaults need
// normalising, and the tests depend on that: "Local" must be read as "local", "us" must be sent as
// "US", and the text "yes" must not count as true.
QJsonObject sampleChannel(QJsonObject extra = {}) {
    QJsonObject channel{{"channel_id", kId},
                        {"channel_number", "200200"},
                        {"name", "Hudson Valley Net"},
                        {"owner_callsign", "K2TALK"},
                        {"short_description", "Evening net"},
                        {"welcome_message", "Welcome!"},
                        {"primary_language", "English"},
                        {"location_scope", "Local"},
                        {"city", "Albany"},
                        {"region", "NY"},
                        {"country", "United States"},
                        {"country_code", "us"},
                        {"ptt_override_enabled", true},
                        {"ptt_override_owner", true},
                        {"ptt_override_admins", "yes"}};
    // insert() overwrites a key that is already there, so passing {"country_code", ""} blanks the
    // default "us" instead of adding a second entry.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        channel.insert(it.key(), it.value());
    return channel;
}

// Returns an empty string when no notice is up, so a comparison with the expected text fails
// normally instead of reading through a null pointer.
QString notice(const QWidget *context) {
    const DesktopNotice *shown = DesktopNotice::current(context);
    return shown ? shown->text() : QString();
}

// Encodes a picture in memory. The single colour compresses well, so even a picture with millions
// of pixels stays a small file, and a test can exceed a pixel bound without exceeding a byte
// bound.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A PNG whose header claims a picture far larger than any memory could hold.
QByteArray hugeDeclaredPng() {
    // Starts from a valid 4 by 4 picture, so the signature and the chunk layout are real and the
    // declared size is what changes.
    QByteArray bytes = png(4, 4);
    // IHDR's width and height follow the 8-byte signature, length and type.
    qToBigEndian<quint32>(60000, bytes.data() + 16);
    // The width is at offset 16 (8 + 4 + 4) and the height four bytes later, both big-endian as
    // PNG requires. 60000 by 60000 is 3.6 billion pixels, about 14.4 GB at four bytes each, in a
    // file of a few dozen bytes of picture data.
    qToBigEndian<quint32>(60000, bytes.data() + 20);
    return bytes;
}

// Wraps a ready path in the task type that the picture picker must return. The parameter is taken
// by value so that the coroutine frame owns its own copy.
QCoro::Task<QString> pathTask(QString path) {
    co_return path;
}

// What a widget test needs around an editor. Members are destroyed in reverse order, so the host
// window and the editors under it go before the clock and the gateway they point to.
struct Fixture {
    RecordingChannelEditorGateway gateway;
    FakeClock clock;
    QWidget host;
    QTemporaryDir dir;
    QString pickedPath;

    Fixture() {
        // A connected station that knows three channels: the sample, a named one and one with
        // nothing but an id. The scheduled link test relies on this list, expecting two targets
        // once the own channel is left out and the id as the label of the nameless one.
        gateway.state = LiveSnapshot().copyWith(
            {.status = LiveStatus::connected,
             .channels =
                 QJsonArray{sampleChannel(),
                            QJsonObject{{"channel_id", "chn_ve3obs_club"}, {"name", "Ottawa Club Net"}},
                            QJsonObject{{"channel_id", "chn_nameless"}}},
             .activeStation = "K2TALK"});
        // The editor takes its size from this window, so the window is sized and shown before any
        // editor opens.
        host.resize(800, 760);
        host.show();
    }

    // Hands out plain pointers to the fixture's own members and a lambda that captures this, so
    // the fixture has to outlive every editor opened with the result.
    ChannelEditor::Environment environment() {
        ChannelEditor::Environment environment;
        environment.gateway = &gateway;
        environment.clock = &clock;
        // Replaces the file dialog, which would otherwise wait for a person.
        environment.details.choosePicture = [this](QWidget *) { return pathTask(pickedPath); };
        return environment;
    }

    ChannelEditor *open(const QJsonObject &channel = sampleChannel()) {
        // The task ends once the editor exists, which is after the management and password
        // requests. waitTask keeps the test here until then, so callers can use the widgets on the
        // next line.
        QPointer<ChannelEditor> editor =
            waitTask(ChannelEditor::_showEditDialog(channel, environment(), QPointer<QWidget>(&host)));
        return editor.data();
    }
};

// Searches the whole tree below root, not just its direct children. Callers mostly use the result
// straight away, so the warning puts the missing object name in the log first.
template <typename T> T *child(const QObject *root, const QString &name) {
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning() << "missing" << name;
    return found;
}

// The controls Tab visits from `start`, until it comes back there.
QStringList tabCycle(QWidget *start) {
    // Focus has to be on the start control before the first Tab, because each key press goes to
    // whichever widget holds the focus at that moment.
    start->setFocus(Qt::TabFocusReason);
    QStringList out{start->objectName()};
    // The limit ends the walk if Tab gets caught in a loop that does not contain the start
    // control; the returned list then differs from the expected one and the test fails.
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        if (!focus || focus == start)
            break;
        // Appended after the check above, so the start control is listed once, at the front, and
        // not again when the cycle closes.
        out.append(focus->objectName());
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class ChannelEditorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialStateFromTheChannel() {
        // A protected channel whose password could be looked up: the answer fills both the
        // password and its confirmation, so saving without touching them finds them equal.
        const ChannelEditorState state =
            ChannelEditorState::fromChannel(sampleChannel({{"password_protected", true}}),
                                            QJsonObject{{"password", "secret1"}, {"recoverable", true}});
        QCOMPARE(state.channelId, kId);
        QCOMPARE(state.locationScope, QString("local"));
        QCOMPARE(state.password, QString("secret1"));
        QCOMPARE(state.confirmation, QString("secret1"));
        QVERIFY(state.requirePassword);
        // The owner review text is for a protected channel whose password is not available. Here
        // the lookup returned one, so the text stays away.
        QVERIFY(!state.showsOwnerReviewText());
        // Only the JSON value true switches a rule on.
        QVERIFY(state.pttOverrideEnabled && state.pttOverrideOwner);
        // Two ways to be off: the admins rule holds the text "yes", and the users rule is absent
        // from the record.
        QVERIFY(!state.pttOverrideAdmins && !state.pttOverrideUsers);

        // The fallbacks: no language becomes English, the unknown scope "regional" becomes
        // "worldwide", and without any lookup answer the password stays empty although the channel
        // is protected.
        const ChannelEditorState bare = ChannelEditorState::fromChannel(
            {{"channel_id", "x"}, {"password_protected", true}, {"location_scope", "regional"}},
            std::nullopt);
        QCOMPARE(bare.primaryLanguage, QString("English"));
        QCOMPARE(bare.locationScope, QString("worldwide"));
        QVERIFY(bare.password.isEmpty());
        QVERIFY(bare.showsOwnerReviewText());
    }

    // One row per save rule. The first columns describe the form, lookedUp is the password the
    // server returned (empty for no answer), and the last three are the expected outcome, notice
    // and transmitted password.
    void saveRules_data() {
        QTest::addColumn<bool>("wasProtected");
        QTest::addColumn<bool>("require");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("lookedUp");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("notice");
        // "-" when no "channel_password" is sent.
        QTest::addColumn<QString>("sent");
        // Outcomes travel as int because a column of the enum type would need its own metatype
        // declaration.
        const int ready = int(ChannelEditorState::SaveOutcome::Ready);
        const int refused = int(ChannelEditorState::SaveOutcome::Refused);
        const int ignored = int(ChannelEditorState::SaveOutcome::Ignored);
        const QString differ = ChannelEditorState::passwordsDifferText();
        const QString shortText = ChannelEditorState::passwordTooShortText();
        // Empty fields on a channel that is already protected mean "keep the password": the save
        // goes ahead and the password key is left out.
        QTest::newRow("protected, untouched") << true << true << "Net"
                                              << ""
                                              << ""
                                              << "" << ready << ""
                                              << "-";
        // Here the key is sent with an empty value, which is how protection is removed. That
        // differs from "-", where the key is missing and nothing changes.
        QTest::newRow("protection removed") << true << false << "Net"
                                            << ""
                                            << ""
                                            << "" << ready << ""
                                            << "";
        // The name is checked before the passwords. These are both too short and different, yet
        // the save is dropped without any notice.
        QTest::newRow("blank name") << false << true << "   "
                                    << "ab"
                                    << "cd"
                                    << "" << ignored << ""
                                    << "-";
        // Both entries have four characters, so the length rule is met and the mismatch alone
        // causes the refusal.
        QTest::newRow("differ") << false << true << "Net"
                                << "abcd"
                                << "abce"
                                << "" << refused << differ << "-";
        // Typed text counts as a new password even on a protected channel, so three characters are
        // refused, unlike the untouched empty fields above.
        QTest::newRow("three characters") << true << true << "Net"
                                          << "abc"
                                          << "abc"
                                          << "" << refused << shortText << "-";
        // Four characters is the shortest password accepted.
        QTest::newRow("four characters") << false << true << "Net"
                                         << "abcd"
                                         << "abcd"
                                         << "" << ready << ""
                                         << "abcd";
        // The same empty fields as in the first row, but there is no earlier password to keep, so
        // they count as too short.
        QTest::newRow("new protection, empty") << false << true << "Net"
                                               << ""
                                               << ""
                                               << "" << refused << shortText << "-";
        // The fields still hold what the lookup returned, so nothing has changed and the password
        // is not sent again.
        QTest::newRow("as looked up") << true << true << "Net"
                                      << "secret1"
                                      << "secret1"
                                      << "secret1" << ready << ""
                                      << "-";
        // Spaces in a password are kept, while the name and the city are trimmed.
        QTest::newRow("sent as typed") << false << true << "Net"
                                       << " ab cd "
                                       << " ab cd "
                                       << "" << ready << ""
                                       << " ab cd ";
        // With protection off before and after, the password fields are not examined: "zz" and
        // "yy" are short and different, and the save still goes ahead without a password key.
        QTest::newRow("never protected") << false << false << "Net"
                                         << "zz"
                                         << "yy"
                                         << "" << ready << ""
                                         << "-";
    }
    void saveRules() {
        QFETCH(bool, wasProtected);
        QFETCH(bool, require);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, lookedUp);
        QFETCH(int, outcome);
        QFETCH(QString, notice);
        QFETCH(QString, sent);
        ChannelEditorState state;
        state.name = name;
        state.wasProtected = wasProtected;
        state.requirePassword = require;
        state.password = password;
        state.confirmation = confirmation;
        // An empty cell leaves the lookup unset, as when no answer came, instead of storing an
        // answer with an empty password.
        if (!lookedUp.isEmpty())
            state.passwordLookup = QJsonObject{{"password", lookedUp}};
        const ChannelEditorState::SaveCheck check = state.checkSave();
        QCOMPARE(int(check.outcome), outcome);
        QCOMPARE(check.notice, notice);
        // The fields to send are examined for rows that may be saved; in the other rows the "sent"
        // cell is not read.
        if (check.outcome != ChannelEditorState::SaveOutcome::Ready)
            return;
        const LiveMessage fields = state.updateFields();
        // Presence is tested apart from the value, because a missing key and an empty password
        // mean different things and would both read as an empty string.
        QCOMPARE(fields.contains("channel_password"), sent != "-");
        if (sent != "-")
            QCOMPARE(fields.value("channel_password").toString(), sent);
    }

    // Checks the exact order of the keys, which is not alphabetical, and how the values are
    // cleaned on the way out.
    void updateFieldsInOrder() {
        ChannelEditorState state = ChannelEditorState::fromChannel(sampleChannel(), std::nullopt);
        state.name = "  Hudson Net ";
        state.city = " Troy ";
        // A leading space and small letters: the code must be trimmed and put in capitals, so "
        // us" becomes "US".
        state.countryCode = " us";
        QCOMPARE(
            state.updateFields().keys(),
            QStringList({"name", "short_description", "welcome_message", "primary_language", "location_scope",
                         "city", "region", "country", "country_code", "ptt_override_enabled",
                         "ptt_override_owner", "ptt_override_admins", "ptt_override_users"}));
        QCOMPARE(state.updateFields().value("name").toString(), QString("Hudson Net"));
        QCOMPARE(state.updateFields().value("city").toString(), QString("Troy"));
        QCOMPARE(state.updateFields().value("country_code").toString(), QString("US"));
        // The state still holds " Troy " as its city. Switching the scope must blank the four
        // place fields in the message without the user emptying them.
        state.locationScope = "worldwide";
        const LiveMessage worldwide = state.updateFields();
        for (const char *key : {"city", "region", "country", "country_code"})
            QCOMPARE(worldwide.value(key).toString(), QString());
        QCOMPARE(worldwide.value("location_scope").toString(), QString("worldwide"));
        // Removal is sent as empty strings in both avatar fields, the small picture and the full
        // one.
        state.avatarRemoved = true;
        QCOMPARE(state.updateFields().value("avatar_data").toString(), QString(""));
        // isString() is needed here because toString() on a missing value gives an empty string
        // too, and would not show that the key was sent.
        QVERIFY(state.updateFields().value("avatar_full_data").isString());
    }

    // Changes a few controls in different sections and expects them to arrive together in a single
    // update, along with the untouched fields.
    void editorSavesOneUpdate() {
        Fixture f;
        ChannelEditor *editor = f.open();
        QVERIFY(editor && editor->isVisible());
        // Opening asks for the management record first and the password second, and makes no other
        // request.
        QCOMPARE(f.gateway.calls, QStringList({"getChannelManagement " + kId, "getChannelPassword " + kId}));
        // It covers the window it was opened from.
        QCOMPARE(editor->size(), f.host.window()->size());

        auto *name = child<QLineEdit>(editor, "channelName");
        QCOMPARE(name->maxLength(), 40);
        name->clear();
        QTest::keyClicks(name, "Catskill Net");
        // Positioning just shows a notice. The check below that "avatar_data" is missing confirms
        // that it does not count as a picture change.
        QTest::mouseClick(child<QPushButton>(editor, "channelAvatarPosition"), Qt::LeftButton);
        QCOMPARE(notice(editor), QString("Avatar positioning will use the current channel image."));
        editor->openSection("PTT & Queue");
        // The users role is ticked before the main switch goes off. In the other order the box
        // would be disabled, and click() on a disabled button does nothing.
        child<QCheckBox>(editor, "pttOverrideUsers")->click();
        child<QCheckBox>(editor, "pttOverrideEnabled")->click();
        // With the switch off the roles keep their values and cannot change.
        QVERIFY(!child<QCheckBox>(editor, "pttOverrideOwner")->isEnabled());
        child<QPushButton>(editor, "channelEditorSave")->click();

        QCOMPARE(f.gateway.calls.last(), "updateChannel " + kId);
        QCOMPARE(f.gateway.updates.size(), 1);
        const LiveMessage sent = f.gateway.updates.first();
        QCOMPARE(sent.value("name").toString(), QString("Catskill Net"));
        // The switch is off, yet the owner and users roles are still sent as true, so turning the
        // switch on again later brings back the same choice.
        QCOMPARE(sent.value("ptt_override_enabled"), QJsonValue(false));
        QCOMPARE(sent.value("ptt_override_owner"), QJsonValue(true));
        QCOMPARE(sent.value("ptt_override_users"), QJsonValue(true));
        QCOMPARE(sent.value("country_code").toString(), QString("US"));
        // Neither the picture nor the password was changed, so their keys are left out and the
        // server keeps what it has.
        QVERIFY(!sent.contains("avatar_data"));
        QVERIFY(!sent.contains("channel_password"));
        QTRY_VERIFY(!editor || !editor->isVisible());
    }

    // Goes from one refusal to the next without retyping: "abc" twice is too short, "abcd" against
    // "abc" differs, and "abcd" twice is sent.
    void refusedSaveKeepsTheEditorOpen() {
        Fixture f;
        ChannelEditor *editor = f.open();
        child<QCheckBox>(editor, "channelRequirePassword")->click();
        QVERIFY(child<QLineEdit>(editor, "channelPassword")->isEnabled());
        QTest::keyClicks(child<QLineEdit>(editor, "channelPassword"), "abc");
        QTest::keyClicks(child<QLineEdit>(editor, "channelPasswordConfirm"), "abc");
        child<QPushButton>(editor, "channelEditorSave")->click();
        QCOMPARE(notice(editor), ChannelEditorState::passwordTooShortText());
        QVERIFY(editor->isVisible());
        QVERIFY(f.gateway.updates.isEmpty());
        // The refusal left the typed text in place, which the next step needs: a single "d" turns
        // it into "abcd".
        QCOMPARE(child<QLineEdit>(editor, "channelPassword")->text(), QString("abc"));
        QTest::keyClicks(child<QLineEdit>(editor, "channelPassword"), "d");
        child<QPushButton>(editor, "channelEditorSave")->click();
        QCOMPARE(notice(editor), ChannelEditorState::passwordsDifferText());
        QTest::keyClicks(child<QLineEdit>(editor, "channelPasswordConfirm"), "d");
        child<QPushButton>(editor, "channelEditorSave")->click();
        QCOMPARE(f.gateway.updates.size(), 1);
        QCOMPARE(f.gateway.updates.first().value("channel_password").toString(), QString("abcd"));
    }

    // Unticking the password box of a protected channel must go through a confirmation, and the
    // tick may not disappear before the answer.
    void removingThePasswordAsksFirst() {
        Fixture f;
        // The server knows the channel is protected but cannot give the password back, which is
        // the case where the review label appears.
        f.gateway.passwordAnswer = QJsonObject{{"password", ""}, {"recoverable", false}};
        ChannelEditor *editor = f.open(sampleChannel({{"password_protected", true}}));
        QVERIFY(child<QLabel>(editor, "channelPasswordReview")->isVisibleTo(editor));
        auto *require = child<QCheckBox>(editor, "channelRequirePassword");
        QVERIFY(require->isChecked());
        auto *visibility = child<QToolButton>(editor, "channelPasswordVisibility");
        // The accessible name tells what the next press will do, so it changes from Show to Hide
        // once the text is readable.
        QCOMPARE(visibility->accessibleName(), QString("Show channel password"));
        visibility->click();
        QCOMPARE(visibility->accessibleName(), QString("Hide channel password"));
        QCOMPARE(child<QLineEdit>(editor, "channelPassword")->echoMode(), QLineEdit::Normal);

        require->click();
        QDialog *ask = child<QDialog>(editor, "removePasswordDialog");
        // The box is still ticked while the question is open. Were it cleared at once, a save at
        // this point could remove the password unconfirmed.
        QVERIFY(ask && require->isChecked());
        child<QPushButton>(ask, "removePasswordCancel")->click();
        QVERIFY(require->isChecked());
        require->click();
        // The cancelled one is on its way out.
        const auto open = [editor] {
            // Both dialogs carry the same object name and the dismissed one may still be a child
            // of the editor, so the visible one is picked instead of the first match.
            for (QDialog *dialog : editor->findChildren<QDialog *>("removePasswordDialog"))
                if (dialog->isVisible())
                    return dialog;
            return static_cast<QDialog *>(nullptr);
        };
        QTRY_VERIFY(open());
        ask = open();
        child<QPushButton>(ask, "removePasswordConfirm")->click();
        QVERIFY(!require->isChecked());
        QVERIFY(!child<QLineEdit>(editor, "channelPassword")->isEnabled());
        child<QPushButton>(editor, "channelEditorSave")->click();
        QCOMPARE(f.gateway.updates.size(), 1);
        // The value must be an empty string and not a missing key, since an absent password would
        // leave the protection as it was.
        QCOMPARE(f.gateway.updates.first().value("channel_password"), QJsonValue(QString()));
    }

    // Covers the whole way of a picture: the picker's path, reading the file, the preview and the
    // state, then its removal before saving.
    void avatarChosenAndRemoved() {
        Fixture f;
        f.pickedPath = f.dir.filePath("picture.png");
        QFile file(f.pickedPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(900, 600));
        // Closing flushes the bytes to disk; the editor opens the same path on its own later.
        file.close();
        ChannelEditor *editor = f.open();
        auto *preview = child<QLabel>(editor, "channelEditorAvatar");
        QVERIFY(!preview->property("showsPicture").toBool());
        waitTask(editor->details()->choosePicture());
        QVERIFY(preview->property("showsPicture").toBool());
        QVERIFY(!editor->state().chosenAvatarData.isEmpty());
        child<QPushButton>(editor, "channelAvatarRemove")->click();
        QVERIFY(!preview->property("showsPicture").toBool());
        child<QPushButton>(editor, "channelEditorSave")->click();
        // Removal wins over the picture chosen just before. Both fields are sent empty even though
        // the sample channel had no picture to begin with.
        QCOMPARE(f.gateway.updates.first().value("avatar_data"), QJsonValue(QString()));
        QCOMPARE(f.gateway.updates.first().value("avatar_full_data"), QJsonValue(QString()));
    }

    // The channel's own picture comes from the network: it is shown only within
    // the bounds of every other network picture.
    void networkPictureIsShownWithinBounds_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<bool>("shown");
        QTest::newRow("small") << png(64, 64) << true;
        // 2049 by 2048 is 4,196,352 pixels, one column of 2,048 more than a square of 2048. The
        // file itself is valid, so its dimensions are the reason for refusing it.
        QTest::newRow("over the pixel bound") << png(2049, 2048) << false;
        QTest::newRow("huge declared size") << hugeDeclaredPng() << false;
        QTest::newRow("not a picture") << QByteArray("plain text") << false;
    }
    void networkPictureIsShownWithinBounds() {
        QFETCH(QByteArray, picture);
        QFETCH(bool, shown);
        Fixture f;
        QJsonObject channel = sampleChannel();
        // A channel's picture arrives inside its record as base64 text. The preview is checked
        // straight after opening, with no further request.
        channel.insert("avatar_data", QString::fromLatin1(picture.toBase64()));
        ChannelEditor *editor = f.open(channel);
        QCOMPARE(child<QLabel>(editor, "channelEditorAvatar")->property("showsPicture").toBool(), shown);
    }

    // A wide picture of 1600 by 900 must come out as two square JPEGs, one full and one small,
    // each with its exact side length.
    void avatarPictureIsSquareAndBounded() {
        const ChannelAvatarPicture picture = ChannelAvatarPicture::fromFile(png(1600, 900));
        QImage full;
        QVERIFY(full.loadFromData(QByteArray::fromBase64(picture.avatarFullData.toLatin1()), "JPEG"));
        QCOMPARE(full.size(), QSize(ChannelAvatarPicture::kFullSide, ChannelAvatarPicture::kFullSide));
        QImage small;
        QVERIFY(small.loadFromData(QByteArray::fromBase64(picture.avatarData.toLatin1()), "JPEG"));
        QCOMPARE(small.size(), QSize(ChannelAvatarPicture::kSmallSide, ChannelAvatarPicture::kSmallSide));
        // Measured after undoing the base64, which adds about a third to the length, so the limit
        // applies to the JPEG bytes themselves.
        QVERIFY(QByteArray::fromBase64(picture.avatarFullData.toLatin1()).size() <=
                ChannelAvatarPicture::kMaxEncodedBytes);
    }

    // A named pipe with a picture's file name. It must be turned down without being read, even
    // though valid picture bytes are waiting behind it.
    void pictureFromAPipeIsRefused() {
        Fixture f;
        f.pickedPath = f.dir.filePath("picture.png");
        QVERIFY(mkfifo(QFile::encodeName(f.pickedPath).constData(), 0600) == 0);
        // A writer that would hand over a valid picture once somebody reads.
        std::thread writer([path = f.pickedPath] {
            QFile pipe(path);
            // Opening a pipe for writing blocks until a reader appears, which is why this runs in
            // a thread of its own. The small picture fits the pipe's buffer, so the write does not
            // wait for anyone to read it.
            if (pipe.open(QIODevice::WriteOnly))
                pipe.write(png(64, 64));
        });
        ChannelEditor *editor = f.open();
        waitTask(editor->details()->choosePicture());
        // Release the writer when the pipe was never opened.
        const int reader = ::open(QFile::encodeName(f.pickedPath).constData(), O_RDONLY | O_NONBLOCK);
        // The reader was opened with O_NONBLOCK so that the open returns even if no writer is
        // left. It must stay open until the thread has ended: writing to a pipe without a reader
        // raises SIGPIPE, which by default ends the process.
        writer.join();
        ::close(reader);
        QVERIFY(editor->state().chosenAvatarData.isEmpty());
        QCOMPARE(notice(editor), ChannelAvatarPicture::unsupportedText());
    }

    void hostilePicturesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("huge declared size") << hugeDeclaredPng() << ChannelAvatarPicture::unsupportedText();
        QTest::newRow("not a picture")
            << QByteArray("plain text, no picture") << ChannelAvatarPicture::unsupportedText();
        // Empty input gets the same message as oversized input, not the one for an unsupported
        // format.
        QTest::newRow("empty") << QByteArray() << ChannelAvatarPicture::tooLargeText();
        // One byte over the limit. The bytes are no picture either, so getting the size message
        // shows that the length is checked before any decoding.
        QTest::newRow("too big") << QByteArray(ChannelAvatarPicture::kMaxInputBytes + 1, 'x')
                                 << ChannelAvatarPicture::tooLargeText();
    }
    void hostilePicturesAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // Refusal is reported by throwing an error that carries the text for the user. Reaching
        // QFAIL means the input was accepted.
        try {
            ChannelAvatarPicture::fromFile(bytes);
            QFAIL("accepted");
        } catch (const ChannelAvatarError &error) {
            QCOMPARE(error.message(), text);
        }
    }

    void oneSectionOpenAndEscapeCloses() {
        Fixture f;
        ChannelEditor *editor = f.open();
        const QStringList titles = ChannelEditor::sectionTitles();
        // The order matters beyond the display: header object names end in the index, so
        // channelEditorSection_1 is Staff and channelEditorSection_3 is Manual Links.
        QCOMPARE(titles, QStringList({"Details", "Staff", "Scheduled Links", "Manual Links", "Moderation",
                                      "PTT & Queue"}));
        auto *staffHeader = child<ChannelEditorSectionHeader>(editor, "channelEditorSection_1");
        staffHeader->click();
        // The second click lands on a section that is already open. It must stay open, so a header
        // selects its section and does not toggle it.
        staffHeader->click();
        QVERIFY(staffHeader->isOpen());
        int open = 0;
        for (auto *header : editor->findChildren<ChannelEditorSectionHeader *>())
            open += header->isOpen() ? 1 : 0;
        QCOMPARE(open, 1);
        // isVisibleTo() asks whether the widget would show if the editor does, so the answer
        // depends on the sections and not on the state of the window itself.
        QVERIFY(child<QWidget>(editor, "channelStaffInfo")->isVisibleTo(editor));
        QVERIFY(!child<QWidget>(editor, "channelDetailsEditor")->isVisibleTo(editor));
        QCOMPARE(child<ChannelEditorInfo>(editor, "channelModerationInfo")
                     ->findChild<QLabel *>("infoEmpty")
                     ->text(),
                 QString("No channel moderation configured."));
        // Every control can be reached and named.
        for (QWidget *control : editor->findChildren<QWidget *>()) {
            // Looks at the visible controls that Tab can reach, leaving out text fields. Among
            // these a button must have an accessible name or a caption; other kinds of control
            // pass. The object name is printed when one fails.
            if ((control->focusPolicy() & Qt::TabFocus) && control->isVisibleTo(editor) &&
                !qobject_cast<QLineEdit *>(control) && !qobject_cast<QPlainTextEdit *>(control))
                QVERIFY2(!control->accessibleName().isEmpty() || !qobject_cast<QAbstractButton *>(control) ||
                             !static_cast<QAbstractButton *>(control)->text().isEmpty(),
                         qPrintable(control->objectName()));
        }
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!editor || !editor->isVisible());
        // Escape leaves without saving.
        QVERIFY(f.gateway.updates.isEmpty());
    }

    // Follows the staff dialog through a pushed record, the friend search and every action,
    // checking the exact request each one makes.
    void staffDialog() {
        Fixture f;
        // One friend has a display name and a location, the other just a status, so the subtitle
        // has to use whatever is there.
        f.gateway.state = f.gateway.state.copyWith(
            {.friends =
                 QJsonArray{QJsonObject{{"name", "W1OST"}, {"display_name", "Ann"}, {"location", "Boston"}},
                            QJsonObject{{"name", "VE3OBS"}, {"status", "online"}}}});
        ChannelEditor *editor = f.open();
        ChannelStaffDialog *dialog = editor->_showChannelStaffDialog();
        QCOMPARE(f.gateway.calls.last(), "getChannelManagement " + kId);
        // No management record has arrived yet, so both friends can still be invited.
        QCOMPARE(dialog->findChildren<QPushButton *>("staffInvite").size(), 2);
        // The pending invitations are uneven in three ways: "w1ost" is in small letters, the
        // second uses "invited_callsign" in place of "callsign", and its id is text where the
        // first has a number.
        f.gateway.publishManagement(
            {{"channel_id", kId},
             {"staff", QJsonArray{QJsonObject{{"callsign", "K2TALK"},
                                              {"display_name", "Kay"},
                                              {"role", "owner"},
                                              {"account_id", "acct_k"}},
                                  QJsonObject{{"callsign", "N0ADM"},
                                              {"display_name", "Ed"},
                                              {"role", "admin"},
                                              {"account_id", "acct_n"}}}},
             {"pending_admin_invitations",
              QJsonArray{QJsonObject{{"callsign", "w1ost"}, {"invitation_id", 7}},
                         QJsonObject{{"invited_callsign", "KB1XYZ"}, {"invitation_id", "abc"}}}}});
        auto *ann = child<QWidget>(dialog, "staffFriend_W1OST");
        auto *invited = ann->findChild<QPushButton *>("staffInvite");
        // The invitation for "w1ost" is matched to the friend W1OST regardless of case, which
        // blocks a second invitation.
        QCOMPARE(invited->text(), QString("Invite sent"));
        QVERIFY(!invited->isEnabled());
        QCOMPARE(child<QWidget>(dialog, "staffFriend_VE3OBS")->findChild<QLabel *>("rowSubtitle")->text(),
                 QString("online"));
        QCOMPARE(child<QWidget>(dialog, "staffMember_N0ADM")->findChild<QLabel *>("rowSubtitle")->text(),
                 QString("Ed · admin"));
        // The owner's row has no menu, so ownership cannot be removed or transferred to its
        // present holder from there.
        QVERIFY(!child<QWidget>(dialog, "staffMember_K2TALK")->findChild<QToolButton *>("staffMenu"));
        // The editor's staff section lists them too.
        QCOMPARE(child<ChannelEditorInfo>(editor, "channelStaffInfo")->entries(),
                 QStringList({"K2TALK · owner", "N0ADM · admin"}));

        auto *search = child<QLineEdit>(dialog, "staffSearch");
        QTest::keyClicks(search, "ve3");
        QCOMPARE(search->text(), QString("VE3"));
        // The pattern counts friend rows alone, leaving out rows for members and pending
        // invitations. Of the two friends, VE3OBS matches the search.
        QCOMPARE(dialog->findChildren<QWidget *>(QRegularExpression("^staffFriend_")).size(), 1);
        child<QWidget>(dialog, "staffFriend_VE3OBS")->findChild<QPushButton *>("staffInvite")->click();
        // An invitation names the callsign, whereas removal and transfer below use the account id
        // from the staff record.
        QCOMPARE(f.gateway.calls.last(), "addChannelAdmin " + kId + " VE3OBS");

        QMenu *menu = child<QWidget>(dialog, "staffMember_N0ADM")->findChild<QMenu *>("staffActions");
        menu->findChild<QAction *>("staffRemoveAdmin")->trigger();
        QCOMPARE(f.gateway.calls.last(), "removeChannelAdmin " + kId + " acct_n");
        // Removing an admin was sent at once; a transfer first opens a dialog, and its request
        // goes out on the confirm button.
        menu->findChild<QAction *>("staffTransfer")->trigger();
        QDialog *transfer = child<QDialog>(dialog, "transferDialog");
        QCOMPARE(
            transfer->findChild<QLabel *>("transferText")->text(),
            QString("Transfer ownership to N0ADM? They will become the channel owner and receive an in-app "
                    "notification and email. You will remain a channel administrator."));
        child<QPushButton>(transfer, "transferConfirm")->click();
        QCOMPARE(f.gateway.calls.last(), "transferChannelOwnership " + kId + " acct_n");

        const QList<QPushButton *> cancels = dialog->findChildren<QPushButton *>("staffCancelInvitation");
        QCOMPARE(cancels.size(), 2);
        // The second button belongs to the invitation with the id "abc". That is not a number, so
        // the request carries 0.
        cancels.at(1)->click();
        QCOMPARE(f.gateway.calls.last(), "cancelChannelAdminInvitation " + kId + " 0");
        QCOMPARE(child<QWidget>(dialog, "staffPending_KB1XYZ")->findChild<QLabel *>("rowTitle")->text(),
                 QString("KB1XYZ"));

        // One rebuild follows each action after 350 ms; the dialog's own timer.
        QVERIFY(f.clock.nextDeadlineIn() <= ChannelStaffDialog::kRebuildDelayMs);
        // Turns null when the dialog is deleted, which the wait below needs to see.
        QPointer<ChannelStaffDialog> guard(dialog);
        child<QPushButton>(dialog, "staffClose")->click();
        QTRY_VERIFY(!guard);
        // The rebuild was still pending when the dialog closed. Letting its delay pass now would
        // run the callback against a deleted dialog, had the timer outlived it.
        f.clock.advance(ChannelStaffDialog::kRebuildDelayMs);
    }

    // Covers the list of scheduled links, the actions on its rows and the form that adds one, for
    // both success and failure.
    void scheduledLinks() {
        Fixture f;
        ChannelEditor *editor = f.open();
        ScheduledLinksDialog *dialog = editor->_showScheduledLinksDialog();
        QCOMPARE(child<QLabel>(dialog, "scheduledLinksEmpty")->text(), QString("No scheduled links."));
        // The first link is complete. The second has just an id and the weekday 9, outside the
        // range, so every other part of its row has to come from a fallback.
        f.gateway.publishManagement(
            {{"channel_id", kId},
             {"scheduled_links", QJsonArray{QJsonObject{{"link_id", "l1"},
                                                        {"link_name", "Tuesday Net"},
                                                        {"status", "declined"},
                                                        {"weekday", 1},
                                                        {"start_time", "19:55"},
                                                        {"end_time", "22:00"},
                                                        {"timezone_name", "UTC"}},
                                            QJsonObject{{"link_id", "l2"}, {"weekday", 9}}}}});
        auto *first = child<QWidget>(dialog, "scheduledLink_l1");
        // Days count from Monday as 0, so 1 is Tuesday, and the server's "declined" is shown as
        // "cancelled".
        QCOMPARE(first->findChild<QLabel *>("rowSubtitle")->text(),
                 QString("cancelled · Tuesday · 19:55–22:00 UTC"));
        auto *second = child<QWidget>(dialog, "scheduledLink_l2");
        QCOMPARE(second->findChild<QLabel *>("rowTitle")->text(), QString("Scheduled Link"));
        // A missing status reads as pending and an impossible day as Weekly. The times and the
        // zone are empty, leaving just the dash and the space between them.
        QCOMPARE(second->findChild<QLabel *>("rowSubtitle")->text(), QString("pending · Weekly · – "));
        second->findChild<QPushButton *>("scheduledLinkAction_cancel_channel_link")->click();
        // An action is followed by a fresh request for the management record, so the last two
        // calls are compared together.
        QCOMPARE(f.gateway.calls.mid(f.gateway.calls.size() - 2),
                 QStringList(
                     {"updateScheduledChannelLink cancel_channel_link l2", "getChannelManagement " + kId}));
        first->findChild<QPushButton *>("scheduledLinkAction_disable_channel_link")->click();
        QCOMPARE(f.gateway.calls.at(f.gateway.calls.size() - 2),
                 QString("updateScheduledChannelLink disable_channel_link l1"));

        child<QPushButton>(dialog, "scheduledLinksAdd")->click();
        auto *add = child<ScheduledLinkDialog>(dialog, "scheduledLinkDialog");
        QVERIFY(add);
        auto *target = child<QComboBox>(add, "scheduledLinkTarget");
        // Three channels are known and the own one is not offered as a target, which leaves two.
        // The last has no name and is listed by its id.
        QCOMPARE(target->count(), 2);
        QCOMPARE(target->itemText(1), QString("chn_nameless"));
        auto *day = child<QComboBox>(add, "scheduledLinkDay");
        // The form proposes the day of the injected clock. Qt numbers Monday as 1 and the list
        // starts at 0, so a Tuesday, day 2, is index 1.
        QCOMPARE(day->currentIndex(), QDateTime::fromMSecsSinceEpoch(f.clock.nowMs()).date().dayOfWeek() - 1);
        // Set explicitly so that the weekday in the JSON below does not depend on the clock's
        // date.
        day->setCurrentIndex(1);
        QCOMPARE(child<QTimeEdit>(add, "scheduledLinkStart")->time(), QTime(19, 55));
        // No name has been entered yet, so this press must send nothing and leave the form open.
        child<QPushButton>(add, "scheduledLinkSend")->click();
        QVERIFY(add->isVisible());
        QVERIFY(f.gateway.linkCreations.isEmpty());
        QTest::keyClicks(child<QLineEdit>(add, "scheduledLinkName"), "  Club Net ");
        // An emptied time zone is sent as "UTC".
        child<QLineEdit>(add, "scheduledLinkZone")->clear();
        // An end earlier than the start is accepted, here 19:55 to 07:05, and the hour is sent
        // with its leading zero.
        child<QTimeEdit>(add, "scheduledLinkEnd")->setTime(QTime(7, 5));
        child<QPushButton>(add, "scheduledLinkSend")->click();
        QCOMPARE(f.gateway.linkCreations.size(), 1);
        const LiveMessage fields = f.gateway.linkCreations.first();
        QCOMPARE(fields.keys(),
                 QStringList({"source_channel_id", "target_channel_id", "link_name", "schedule_type",
                              "weekday", "start_time", "end_time", "timezone_name", "link_mode"}));
        // Compares the exact text, which fixes the key order, the trimmed name and the weekday as
        // a number instead of a string.
        QCOMPARE(
            fields.toJson(),
            QByteArray(R"({"source_channel_id":"chn_k2talk_net","target_channel_id":"chn_ve3obs_club",)"
                       R"("link_name":"Club Net","schedule_type":"weekly","weekday":1,"start_time":"19:55",)"
                       R"("end_time":"07:05","timezone_name":"UTC","link_mode":"two_way"})"));
        // The gateway's answer comes back through the event loop, so the notice is waited for.
        QTRY_COMPARE(notice(editor), f.gateway.linkAnswer);

        // From here the gateway reports a failure. Its text must reach the user through the same
        // notice as a success.
        f.gateway.linkFails = true;
        f.gateway.linkAnswer = "The request could not be sent.";
        ScheduledLinkDialog *again = editor->_showScheduledLinkDialog();
        // A name is needed for the request to be made at all, as the earlier press without one
        // showed.
        QTest::keyClicks(child<QLineEdit>(again, "scheduledLinkName"), "Second");
        child<QPushButton>(again, "scheduledLinkSend")->click();
        QTRY_COMPARE(notice(editor), QString("The request could not be sent."));
    }

    // Each row gives a link record and the editor's own channel name, then the title, the line,
    // the question and the notice expected from them.
    void manualLinkCards_data() {
        QTest::addColumn<QJsonObject>("link");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("done");
        // The spaces around " Hudson " must not show up in any text.
        QTest::newRow("we are the source")
            << QJsonObject{{"source_channel_id", kId},
                           {"source_channel_name", "Hudson"},
                           {"target_channel_id", "chn_b"},
                           {"target_channel_name", "Ottawa"}}
            << " Hudson "
            << "Hudson ↔ Ottawa"
            << "Hudson is actively linked to Ottawa"
            << "Unlink Hudson from Ottawa? This will immediately disconnect the linked channels."
            << "Hudson unlinked from Ottawa.";
        // Without names the ids step in. The title keeps the order source, then target, although
        // the editor's channel is the target here. The channel itself becomes "This channel",
        // "this channel" or "Channel", depending on its place in the sentence.
        QTest::newRow("we are the target, names missing")
            << QJsonObject{{"source_channel_id", "chn_a"}, {"target_channel_id", kId}} << ""
            << "chn_a ↔ " + kId << "This channel is actively linked to chn_a"
            << "Unlink this channel from chn_a? This will immediately disconnect the linked channels."
            << "Channel unlinked from chn_a.";
    }
    void manualLinkCards() {
        QFETCH(QJsonObject, link);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, line);
        QFETCH(QString, confirm);
        QFETCH(QString, done);
        const ManualLinkCard card = ManualLinkCard::of(link, kId, name);
        QCOMPARE(card.title, title);
        QCOMPARE(card.line, line);
        QCOMPARE(card.unlinkLabel, "Unlink " + card.otherName);
        QCOMPARE(card.confirmText, confirm);
        QCOMPARE(card.unlinkedNotice, done);
    }

    // The section reads the gateway's state on a timer, and that timer runs while the section is
    // open.
    void manualLinksFollowTheGateway() {
        Fixture f;
        ChannelEditor *editor = f.open();
        auto *links = child<ChannelManualLinksEditor>(editor, "channelManualLinksEditor");
        QVERIFY(!links->isPolling());
        editor->openSection("Manual Links");
        QVERIFY(links->isPolling());
        QCOMPARE(child<QLabel>(links, "manualLinksEmpty")->text(),
                 QString("No active manual channel links."));
        // Another channel's record is not ours.
        f.gateway.state = f.gateway.state.copyWith(
            {.channelManagement = QJsonObject{
                 {"channel_id", "chn_other"},
                 {"active_manual_links", QJsonArray{QJsonObject{{"source_channel_id", "chn_other"},
                                                                {"target_channel_id", "chn_b"}}}}}});
        // Replacing the state alone changes nothing on screen; the next tick picks it up. A whole
        // interval is advanced so that the foreign record has been seen and rejected.
        f.clock.advance(ChannelManualLinksEditor::kRefreshMs);
        QVERIFY(links->findChildren<QPushButton *>("manualLinkUnlink").isEmpty());
        f.gateway.state = f.gateway.state.copyWith(
            {.channelManagement =
                 QJsonObject{{"channel_id", kId},
                             {"active_manual_links",
                              QJsonArray{QJsonObject{{"source_channel_id", kId},
                                                     {"target_channel_id", "chn_ve3obs_club"},
                                                     {"target_channel_name", "Ottawa Club Net"}}}}}});
        // One millisecond short of the next tick, the new link must not show yet. The single step
        // after it completes the interval, which pins the refresh time exactly.
        f.clock.advance(ChannelManualLinksEditor::kRefreshMs - 1);
        QVERIFY(links->findChildren<QPushButton *>("manualLinkUnlink").isEmpty());
        f.clock.advance(1);
        auto *unlink = links->findChild<QPushButton *>("manualLinkUnlink");
        QVERIFY(unlink);
        QCOMPARE(unlink->text(), QString("Unlink Ottawa Club Net"));
        unlink->click();
        QDialog *ask = child<QDialog>(editor, "unlinkDialog");
        child<QPushButton>(ask, "unlinkConfirm")->click();
        QCOMPARE(f.gateway.calls.last(), "disconnectChannelLink " + kId + " chn_ve3obs_club");
        // The link record has no name for the source, so the first name in this text comes from
        // the channel being edited.
        QCOMPARE(notice(editor), QString("Hudson Valley Net unlinked from Ottawa Club Net."));
        // Opening another section stops the timer, so the links are not refreshed while nobody
        // sees them.
        editor->openSection("Details");
        QVERIFY(!links->isPolling());
    }

    // Opens the editor from the channels page and checks that repeated requests do not stack up
    // editors.
    void editMyChannelOpensTheEditor() {
        Fixture f;
        QTemporaryDir dir;
        QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
        // The storage, the state and the page hold pointers to what is declared above them. The
        // page comes last, so it is destroyed first and leaves its parent window while that still
        // exists.
        AccountScopedStorage storage(test::w1ostAccount(), {[&settings] { return &settings; }});
        test::RecordingHomeGateway home;
        HomeState state(test::w1ostHandOver(), HomeState::Environment{&home, &storage, &settings, {}});
        // The active station is K2TALK-L while the channel's owner is K2TALK; the editor is still
        // expected to open.
        state.handleSnapshot(f.gateway.state.copyWith({.activeStation = "K2TALK-L"}));
        ChannelsPage page({&state, &home, &storage, &f.gateway}, &f.host);
        page._showEditDialog(sampleChannel());
        ChannelEditor *editor = nullptr;
        // The page starts the opening and returns before the editor is there, so the search is
        // repeated until it is found and visible.
        QTRY_VERIFY((editor = f.host.findChild<ChannelEditor *>("channelEditor")) && editor->isVisible());
        QCOMPARE(editor->state().name, QString("Hudson Valley Net"));
        QCOMPARE(f.gateway.calls, QStringList({"getChannelManagement " + kId, "getChannelPassword " + kId}));
        editor->reject();

        // Nothing shows until the password lookup is answered; asking again
        // meanwhile opens no second editor.
        QTRY_VERIFY(f.host.findChildren<ChannelEditor *>().isEmpty());
        f.gateway.calls.clear();
        // Keeps the password request unanswered, which holds the opening in its middle while the
        // second request is made.
        f.gateway.holdPasswordLookups = true;
        page._showEditDialog(sampleChannel());
        page._showEditDialog(sampleChannel());
        // Two requests, one pair of calls: the second returned without asking the gateway for
        // anything.
        QCOMPARE(f.gateway.calls, QStringList({"getChannelManagement " + kId, "getChannelPassword " + kId}));
        f.gateway.releasePasswordLookups();
        QTRY_COMPARE(f.host.findChildren<ChannelEditor *>().size(), 1);
        // Once it is open, the next editor can come.
        f.gateway.holdPasswordLookups = false;
        f.host.findChild<ChannelEditor *>()->reject();
        page._showEditDialog(sampleChannel());
        // Two calls from the held opening and two from this one. A total of 2 would mean that the
        // page still believed an editor was being opened.
        QCOMPARE(f.gateway.calls.size(), 4);
    }

    // The editor and the dialogs it opened must go away when their gateway does, since they hold a
    // pointer to it.
    void editorClosesWithItsSession() {
        Fixture f;
        // Held by a unique_ptr so that the test can destroy it while the fixture, with its own
        // gateway, lives on.
        auto gateway = std::make_unique<RecordingChannelEditorGateway>();
        gateway->state = f.gateway.state;
        ChannelEditor::Environment environment = f.environment();
        environment.gateway = gateway.get();
        QPointer<ChannelEditor> editor = waitTask(
            ChannelEditor::_showEditDialog(sampleChannel(), environment, QPointer<QWidget>(&f.host)));
        QVERIFY(editor);
        QPointer<ScheduledLinksDialog> links = editor->_showScheduledLinksDialog();
        // Signed out, or the session was taken over on another device.
        gateway.reset();
        // The closing passes through the event loop and is waited for. The links dialog is checked
        // without a wait, because it has to be gone together with the editor.
        QTRY_VERIFY(!editor);
        QVERIFY(!links);
    }

    // An empty dialog name stands for the editor itself. The other rows name a dialog to open on
    // top of it and the field to type in.
    void enterPressesOnlyTheFocusedButton_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("editor field") << ""
                                      << "channelName"
                                      << "Catskill";
        QTest::newRow("staff search") << "channelStaffDialog"
                                      << "staffSearch"
                                      << "W1";
        QTest::newRow("add link name") << "scheduledLinkDialog"
                                       << "scheduledLinkName"
                                       << "Club Net";
    }
    // Push buttons inside a QDialog are auto-default unless told otherwise, so Enter in a text
    // field would press one of them. This guards against that in three places.
    void enterPressesOnlyTheFocusedButton() {
        QFETCH(QString, dialog);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        Fixture f;
        // Searching for "W1" leaves this friend's row and its invite button in the dialog, so an
        // unwanted press would show up as a request.
        f.gateway.state = f.gateway.state.copyWith({.friends = QJsonArray{QJsonObject{{"name", "W1OST"}}}});
        ChannelEditor *editor = f.open();
        QDialog *shown = editor;
        if (dialog == "channelStaffDialog")
            shown = editor->_showChannelStaffDialog();
        else if (dialog == "scheduledLinkDialog")
            shown = editor->_showScheduledLinkDialog();
        // Keyboard focus belongs to the active window, so the dialog must be active before a field
        // in it can take the focus.
        QApplication::setActiveWindow(shown);
        QTRY_VERIFY(shown->isActiveWindow());
        // Copied after opening, because opening makes requests of its own.
        const QStringList calls = f.gateway.calls;
        auto *edit = child<QLineEdit>(shown, field);
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        // Nothing was pressed for the user: no back, no invitation, no request.
        QVERIFY(shown->isVisible());
        QCOMPARE(f.gateway.calls, calls);
        QVERIFY(f.gateway.linkCreations.isEmpty());
        // The rest uses the Save button, which belongs to the editor and not to the other dialogs.
        if (shown != editor)
            return;
        // On a button, Enter presses it, Save included.
        auto *save = child<QPushButton>(editor, "channelEditorSave");
        save->setFocus();
        QTest::keyClick(save, Qt::Key_Return);
        QCOMPARE(f.gateway.updates.size(), 1);
        // The typing went in after the existing text. 17 and 8 characters make 25, within the
        // limit of 40, so nothing was cut off.
        QCOMPARE(f.gateway.updates.first().value("name").toString(), QString("Hudson Valley NetCatskill"));
    }

    // Tab must follow the order seen on the page, including buttons that are created later than
    // their neighbours.
    void tabFollowsThePage() {
        Fixture f;
        // One active link and one pending schedule, so that both the section and the dialog have a
        // button to visit.
        f.gateway.state = f.gateway.state.copyWith(
            {.channelManagement = QJsonObject{
                 {"channel_id", kId},
                 {"active_manual_links", QJsonArray{QJsonObject{{"source_channel_id", kId},
                                                                {"target_channel_id", "chn_ve3obs_club"}}}},
                 {"scheduled_links", QJsonArray{QJsonObject{{"link_id", "l1"}, {"status", "pending"}}}}}});
        ChannelEditor *editor = f.open();
        QApplication::setActiveWindow(editor);
        QTRY_VERIFY(editor->isActiveWindow());
        const QStringList headers{"channelEditorSection_0", "channelEditorSection_1",
                                  "channelEditorSection_2", "channelEditorSection_3",
                                  "channelEditorSection_4", "channelEditorSection_5"};
        const QStringList ends{"channelEditorCancel", "channelEditorSave"};
        // The password fields are missing from this list because protection is off, and disabled
        // controls are skipped by Tab.
        const QStringList details{"channelAvatarChoose",    "channelAvatarPosition",
                                  "channelAvatarRemove",    "channelName",
                                  "channelRequirePassword", "channelShortDescription",
                                  "channelLocationScope",   "channelCity",
                                  "channelRegion",          "channelCountry",
                                  "channelCountryCode",     "channelPrimaryLanguage",
                                  "channelWelcomeMessage"};
        auto *back = child<QWidget>(editor, "channelEditorBack");
        // Details is the section open at the start, so its fields come between the first header
        // and the remaining five.
        QCOMPARE(tabCycle(back), QStringList({"channelEditorBack", "channelEditorClose", headers.at(0)}) +
                                     details + headers.mid(1) + ends);
        // The link cards are made after the page; their buttons still sit under their header.
        editor->openSection("Manual Links");
        // Headers 0 to 3 end with Manual Links, followed by its button and then headers 4 and 5.
        // The fields of Details are hidden now and drop out of the cycle.
        QCOMPARE(tabCycle(back), QStringList({"channelEditorBack", "channelEditorClose"}) +
                                     headers.mid(0, 4) + QStringList{"manualLinkUnlink"} + headers.mid(4) +
                                     ends);

        ScheduledLinksDialog *links = editor->_showScheduledLinksDialog();
        QApplication::setActiveWindow(links);
        QTRY_VERIFY(links->isActiveWindow());
        // The cycle is entered at the link's own button, so the list begins there and the back
        // button follows where Tab goes next.
        QCOMPARE(tabCycle(child<QWidget>(links, "scheduledLinkAction_cancel_channel_link")),
                 QStringList({"scheduledLinkAction_cancel_channel_link", "desktopModalBackButton",
                              "scheduledLinksAdd", "scheduledLinksClose"}));
    }

    // Checks limits applied while typing and how the scope hides the place fields.
    void countryCodeTypedInCapitals() {
        Fixture f;
        ChannelEditor *editor = f.open(sampleChannel({{"country_code", ""}}));
        auto *code = child<QLineEdit>(editor, "channelCountryCode");
        QTest::keyClicks(code, "gbr");
        // Three small letters are typed: they turn into capitals and the third is refused, because
        // the field holds two.
        QCOMPARE(code->text(), QString("GB"));
        auto *scope = child<QComboBox>(editor, "channelLocationScope");
        // Index 0 is the worldwide scope, for which a country code has no use.
        scope->setCurrentIndex(0);
        QVERIFY(!code->isVisibleTo(editor));
        QCOMPARE(editor->state().locationScope, QString("worldwide"));
        auto *welcome = child<QPlainTextEdit>(editor, "channelWelcomeMessage");
        welcome->setPlainText(QString(600, 'w'));
        // Of the 600 characters put in, the state keeps 500. The text is set from code, so the
        // limit does not depend on key presses.
        QCOMPARE(editor->state().welcomeMessage.size(), 500);
    }
};

// Supplies main() with an application object and runs the test class. The moc file is included
// below because a class with Q_OBJECT defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(ChannelEditorTest)
#include "tst_channel_editor.moc"
