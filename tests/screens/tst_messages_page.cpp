/*
 * Exercises the messages page and its helpers: thread keys, text limits, unread counts, sending,
 * photos, reactions and stored history. Fixture feeds a LiveSnapshot to a real HomeState and
 * renders the page from it; the unread total travels back through a callback into the same state.
 * Outgoing calls end in a gateway that writes them down as text, so a test compares them without a
 * network. Chat history is optional, since it brings a store with its own worker thread and has to
 * be opened before the page and closed after it. Results that arrive through tasks or that thread
 * are polled with the QTRY macros.
 */
#include "app/history/chat_history.h"
#include "app/history/chat_photo.h"
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/live/account_storage.h"
#include "app/screens/chat_history_widgets.h"
#include "app/screens/count_badge.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/home_state.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/messages_gateway.h"
#include "app/screens/messages_page.h"
#include "app/screens/messages_page_controller.h"
#include "app/screens/messages_presentation.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace Qt::StringLiterals;
using ostrel::test::RecordingHomeGateway;
using ostrel::test::waitTask;

namespace {

// The name of the first channel can be changed for the renaming test. The spaces around the club's
// welcome text are there to be trimmed by the page.
QJsonArray channels(const QString &worldwideName = QStringLiteral("Worldwide Channel")) {
    return {
        QJsonObject{{"channel_id", "chn_worldwide"}, {"channel_number", "100000"}, {"name", worldwideName}},
        QJsonObject{{"channel_id", "chn_audio_test"}, {"channel_number", "100001"}, {"name", "Audio Test"}},
        QJsonObject{{"channel_id", "chn_club"},
                    {"channel_number", "200001"},
                    {"name", "Club"},
                    {"welcome_message", "  Welcome to the club  "}}};
}

// The local id is added to the timestamp as seconds, so a message with a higher id is also the
// later one.
QJsonObject chat(int localId, const QString &id, const QString &station, const QString &text,
                 const QString &channel = QStringLiteral("chn_worldwide")) {
    return {{"_local_id", localId}, {"message_id", id},      {"station", station},
            {"text", text},         {"channel_id", channel}, {"timestamp", 1.7e9 + localId},
            {"private", false}};
}

// Addressed to W1OST, the station of the snapshot, so this is an incoming message, and its thread
// is named after the sender.
QJsonObject privateChat(int localId, const QString &id, const QString &station, const QString &text) {
    return {{"_local_id", localId}, {"message_id", id}, {"station", station},          {"target", "W1OST"},
            {"text", text},         {"private", true},  {"timestamp", 1.7e9 + localId}};
}

// Builds a complete connected state. Chats left out of a later snapshot are simply absent from it,
// which the unread test relies on.
LiveSnapshot connected(QJsonArray chats = {}, const QString &joined = QStringLiteral("chn_worldwide"),
                       QJsonArray list = channels()) {
    return LiveSnapshot().copyWith({.status = LiveStatus::connected,
                                    .channelId = joined,
                                    .channels = list,
                                    .chats = chats,
                                    .activeStation = "W1OST"});
}

// Each call becomes one string with its kind first, such as "private:K2TALK:just you", so a single
// comparison covers the method, the target and the text.
struct RecordingMessagesGateway : MessagesGateway {
    void sendChannelChat(const QString &text) override { calls << "channel:" + text; }
    void sendPrivateChat(const QString &target, const QString &text) override {
        calls << "private:" + target + ":" + text;
    }
    void reactToChat(const QJsonObject &message, const QString &reaction) override {
        calls << "react:" + message.value("message_id").toString() + ":" + reaction;
    }
    void sendChatPhoto(const QByteArray &photo, const QString &target) override {
        calls << "photo:" + target;
        // The bytes are kept apart from the call texts, so a test can decode the picture that was
        // sent.
        photos << photo;
    }
    // Avatar requests are not recorded, so they cannot get between the calls a test compares.
    void requestAvatar(const QString &) override {}
    QStringList calls;
    QList<QByteArray> photos;
};

// Produces a real JPEG, which the page can decode, scale and encode again.
QByteArray jpegOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return out;
}

// Takes the path by value, so the coroutine owns its copy even if the fixture's path changes
// later.
QCoro::Task<QString> givePath(QString path) {
    co_return path;
}

// Lets a test start the sending, work the file dialog and then poll the flag. The page and the
// flag must outlive the task.
QCoro::Task<> sendAndMark(MessagesPage *page, bool *done) {
    co_await page->_sendPhoto();
    *done = true;
}

// Looks for a visible top-level widget of the given type and name. It returns null while there is
// none, so it can be polled, and a dialog that is closed but not yet deleted is passed over.
template <typename T> T *openDialog(const QString &name) {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<T *>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    return nullptr;
}

struct Fixture {
    // Without history the getter below returns null, and the page works from the snapshots alone.
    explicit Fixture(bool withHistory = false) {
        if (withHistory) {
            DesktopHistoryChannel::Environment channel;
            channel.baseDirectory = [dir = dir.filePath("history")] { return std::optional<QString>(dir); };
            ChatHistory::Environment environment;
            environment.accountId = "acct_w1ost_1";
            environment.preferences = &settings;
            environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
            history = std::make_unique<ChatHistory>(std::move(environment));
            // The store opens through a task; waiting here lets a test write to it from its first
            // line.
            waitTask(history->ready());
        }
        MessagesPage::Environment environment;
        environment.state = &state;
        environment.gateway = &chatGateway;
        environment.storage = &storage;
        // Asks for the pointer at each call, so the page holds no copy of its own that could
        // outlive the history.
        environment.chatHistory = [this] { return history.get(); };
        environment.voiceHistory = [] { return nullptr; };
        environment.controller = &controller;
        environment.onUnread = [this](int total) {
            // The totals are kept in the order reported and passed on to the state, where the Chat
            // badge takes its number.
            reported << total;
            state.setUnreadCount(total);
        };
        environment.choosePhoto = [this](QWidget *) { return givePath(pickedPath); };
        page = std::make_unique<MessagesPage>(std::move(environment));
        // The page is the context of the connection, so Qt cuts it when the page is destroyed and
        // the lambda never runs on a page that is gone.
        QObject::connect(&state, &HomeState::changed, page.get(), [this] { page->render(); });
        page->resize(480, 720);
    }
    // The page can reach the history, so it goes first. Closing is awaited because the store must
    // finish its work before its object and its directory disappear.
    ~Fixture() {
        page.reset();
        if (history)
            waitTask(history->close());
    }
    // Renders once more by hand, so the result does not hang on whether the state reports this
    // snapshot as a change.
    void snapshot(const LiveSnapshot &s) {
        state.handleSnapshot(s);
        page->render();
        settle();
    }
    // Several rounds, because handling one event can post another. Timers and work on other
    // threads may need longer, and tests poll for those.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    template <typename T> T *find(const QString &name) { return page->findChild<T *>(name); }
    int badge(const QString &key) {
        // Returns -1 when the thread has no badge widget, which differs from a badge that counts
        // 0.
        auto *b = find<CountBadge>("threadUnread:" + key);
        return b ? b->count() : -1;
    }
    QStringList threadKeys() {
        QStringList keys;
        for (const QJsonObject &t : page->threads())
            keys << t.value("key").toString();
        return keys;
    }

    // The initialisers run in this order and build on each other: the settings need the directory,
    // the storage reads the settings, and the state takes pointers to the gateway, the storage and
    // the settings. The history stands before the page because the page refers to it.
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    AccountScopedStorage storage{test::w1ostAccount(), {[this] { return &settings; }}};
    RecordingHomeGateway gateway;
    HomeState state{test::w1ostHandOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
    RecordingMessagesGateway chatGateway;
    MessagesPageController controller;
    std::unique_ptr<ChatHistory> history;
    std::unique_ptr<MessagesPage> page;
    QList<int> reported;
    QString pickedPath;
};

} // namespace

class MessagesPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threadKeys_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("key");
        QTest::newRow("channel") << QJsonObject{{"channel_id", "chn_club"}} << "channel:chn_club";
        // An empty key means that the message belongs to no thread. The audio test channel gets
        // one although its id is present.
        QTest::newRow("audio test") << QJsonObject{{"channel_id", "chn_audio_test"}} << "";
        QTest::newRow("no channel") << QJsonObject{{"text", "x"}} << "";
        // The station is trimmed, put in upper case and stripped of its suffix, so " k2talk-l "
        // and "K2TALK" share one conversation.
        QTest::newRow("private in") << QJsonObject{{"private", true}, {"station", " k2talk-l "}}
                                    << "private:K2TALK";
        // For an outgoing message the other side is the target, not the station, so both
        // directions end up in the same thread.
        QTest::newRow("private out") << QJsonObject{{"private", true},
                                                    {"outgoing", true},
                                                    {"target", "g4xyz-R"},
                                                    {"station", "W1OST"}}
                                     << "private:G4XYZ";
        QTest::newRow("private without station") << QJsonObject{{"private", true}} << "";
    }
    void threadKeys() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, key);
        QCOMPARE(messages::threadKey(message), key);
    }

    void smileyInsertion() {
        const QString t499(499, QLatin1Char('a'));
        const QString t498(498, QLatin1Char('a'));
        // The limit is 500 UTF-16 units and this smiley takes two: 499 + 2 = 501 is refused, while
        // 498 + 2 = 500 just fits.
        QVERIFY(!messages::insertSmiley(t499, -1, -1, "😀"));
        QCOMPARE(messages::insertSmiley(t498, -1, -1, "😀")->text.size(), 500);
        // The lightning sign is a single unit, so it still fits after 499.
        QCOMPARE(messages::insertSmiley(t499, -1, -1, "⚡")->text.size(), 500);
        // Positions 6 to 11 select "world", which the smiley replaces. The caret lands behind it
        // at 6 + 2 = 8.
        const auto replaced = messages::insertSmiley("hello world", 6, 11, "📻");
        QCOMPARE(replaced->text, QStringLiteral("hello 📻"));
        QCOMPARE(replaced->cursor, 8);
        QCOMPARE(messages::smileys().size(), 32);
        // The heart is followed by U+FE0F, which asks for the coloured form; without it many fonts
        // draw a plain text sign.
        QCOMPARE(messages::smileys().at(22), QStringLiteral("\u2764\uFE0F"));
    }

    // Each row gives the text before an edit, the text the edit would leave, and what remains of
    // it with the caret. The new characters give way, not those already written.
    void fullFieldKeepsWhatWasWritten_data() {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        const QString full(500, QLatin1Char('a'));
        const QString tail = QString(495, QLatin1Char('a')) + u"bcdef"_s;
        // 501 units are one too many, so the typed "x" is dropped and the caret stays where it was
        // typed.
        QTest::newRow("typed at the start") << full << u"x"_s + full << full << 0;
        // The ending "bcdef" differs from the rest, so a cut at the end of the message would show
        // in the comparison.
        QTest::newRow("typed in the middle") << tail << tail.left(10) + u"x"_s + tail.mid(10) << tail << 10;
        // 493 units plus a paste of 10 make 503, so the paste loses its last three digits and
        // "END" survives. The caret stands after the seven that remain, at 245 + 7 = 252.
        QTest::newRow("paste cut to fit")
            << QString(490, QLatin1Char('a')) + u"END"_s
            << QString(245, QLatin1Char('a')) + u"0123456789"_s + QString(245, QLatin1Char('a')) + u"END"_s
            << QString(245, QLatin1Char('a')) + u"0123456"_s + QString(245, QLatin1Char('a')) + u"END"_s
            << 252;
        // One unit is free but the smiley needs two. Half of a surrogate pair is not a character,
        // so it is dropped whole.
        QTest::newRow("no half smiley")
            << QString(499, QLatin1Char('a')) << u"😀"_s + QString(499, QLatin1Char('a'))
            << QString(499, QLatin1Char('a')) << 0;
        // The earlier text has nothing to protect and the new one is 502 units long. A cut at 500
        // would split the smiley, so it falls back to 499.
        QTest::newRow("too long before")
            << QString() << QString(499, QLatin1Char('a')) + u"😀z"_s << QString(499, QLatin1Char('a')) << 499;
    }
    void fullFieldKeepsWhatWasWritten() {
        QFETCH(QString, previous);
        QFETCH(QString, next);
        QFETCH(QString, text);
        QFETCH(int, cursor);
        const messages::Insertion fitted = messages::fitText(previous, next);
        QCOMPARE(fitted.text, text);
        QCOMPARE(fitted.cursor, cursor);
    }

    void timesAndChips() {
        const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(15, 0));
        const double today = QDateTime(QDate(2026, 3, 5), QTime(0, 7)).toSecsSinceEpoch();
        // More than a day before "now", so the date has to appear. The half second tests a
        // timestamp with a fraction.
        const double earlier = QDateTime(QDate(2026, 1, 2), QTime(13, 5)).toSecsSinceEpoch() + 0.5;
        QCOMPARE(messages::messageTime(today, now), QStringLiteral("12:07 AM"));
        // The timestamp may also come as text, as long as it is a number; the two checks after it
        // show that a missing value and the word "soon" give an empty time.
        QCOMPARE(messages::messageTime(QString::number(earlier, 'f', 1), now), QStringLiteral("1/2 1:05 PM"));
        QCOMPARE(messages::messageTime(QJsonValue(), now), QString());
        QCOMPARE(messages::messageTime("soon", now), QString());
        // The monkey has a sender but gets no chip, and the thumb down has an empty list of
        // senders, so two of the four are left.
        const QJsonObject message{{"reactions", QJsonObject{{"😂", QJsonArray{"A", "B"}},
                                                            {"👍", QJsonArray{"C"}},
                                                            {"🙈", QJsonArray{"D"}},
                                                            {"👎", QJsonArray{}}}}};
        const QList<std::pair<QString, int>> chips{{"👍", 1}, {"😂", 2}};
        QCOMPARE(messages::reactionChips(message), chips);
        // 1023 is the last size shown in bytes; the next one changes to KB with one decimal.
        QCOMPARE(messages::sizeText(1023), QStringLiteral("1023 B"));
        QCOMPARE(messages::sizeText(1024), QStringLiteral("1.0 KB"));
        QCOMPARE(messages::sizeText(1073741824), QStringLiteral("1.0 GB"));
        // The limit is given in megabytes, so 1024 reads as 1 GB.
        QCOMPARE(messages::limitLabel(1024), QStringLiteral("1 GB"));
        QCOMPARE(messages::limitLabel(64), QStringLiteral("64 MB"));
    }

    void unreadCountsFollowVisibilityAndTheOpenThread() {
        Fixture f;
        f.page->show();
        f.snapshot(connected());
        QCOMPARE(f.threadKeys(), QStringList{"channel:chn_worldwide"});
        f.page->_openThread("channel:chn_worldwide");
        // Arrives in the open thread while the page shows: not counted.
        f.snapshot(connected({chat(1, "m0000001", "K2TALK", "hi")}));
        QCOMPARE(f.page->unreadTotal(), 0);
        // The same with the page hidden: counted, and the Chat badge shows it.
        f.page->hide();
        f.snapshot(connected({chat(1, "m0000001", "K2TALK", "hi"), chat(2, "m0000002", "K2TALK", "again")}));
        QCOMPARE(f.page->unread("channel:chn_worldwide"), 1);
        // The total reaches the state a little later than the page's own count, so it is polled.
        QTRY_COMPARE(f.state.unreadCount(), 1);
        // Own messages never count; the audio test channel never gets a thread.
        f.snapshot(connected({chat(3, "m0000003", "w1ost", "mine"),
                              chat(4, "m0000004", "K2TALK", "t", "chn_audio_test"),
                              privateChat(5, "m0000005", "G4XYZ-L", "psst")}));
        // Still 1: "w1ost" is the own station despite its lower case, and the message counted
        // before is missing from this snapshot without lowering the count.
        QCOMPARE(f.page->unread("channel:chn_worldwide"), 1);
        QCOMPARE(f.page->unread("private:G4XYZ"), 1);
        QVERIFY(!f.threadKeys().contains("channel:chn_audio_test"));
        // One unread message in the channel and one in the private thread.
        QTRY_COMPARE(f.reported.last(), 2);
        // Showing the page again marks the open thread read.
        f.page->show();
        f.settle();
        QCOMPARE(f.page->unread("channel:chn_worldwide"), 0);
        // The total falls from 2 to 1, because the private thread has not been opened.
        QTRY_COMPARE(f.state.unreadCount(), 1);
        // Badges belong to the list of threads, so the conversation is closed before they are
        // read.
        f.page->_closeThread();
        QCOMPARE(f.badge("private:G4XYZ"), 1);
        QCOMPARE(f.badge("channel:chn_worldwide"), 0);
        // A renamed channel shows its new name after the next channel list.
        f.snapshot(connected({}, "chn_worldwide", channels("Worldwide Net")));
        QCOMPARE(f.page->threads().first().value("label").toString(), QStringLiteral("Worldwide Net"));
    }

    void avatarsThatArriveLaterAreShown() {
        Fixture f;
        f.page->show();
        f.snapshot(connected({privateChat(1, "m0000001", "K2TALK", "hi")}));
        f.page->_openThread("private:K2TALK");
        f.settle();
        // Counts the visible K2TALK avatars with a red centre, but returns -1 as soon as one of
        // them is not red. An avatar that was left without the new picture thus fails the check
        // instead of lowering the number.
        const auto redCentres = [&f] {
            // Widgets replaced by a render wait for their deferred deletion and are still children
            // of the page. They are deleted here so that they are not counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            int red = 0;
            for (IdentityAvatar *avatar : f.page->findChildren<IdentityAvatar *>()) {
                if (avatar->callsign() != u"K2TALK"_s || !avatar->isVisible())
                    continue;
                const QImage shot = avatar->grab().toImage();
                if (shot.pixelColor(shot.width() / 2, shot.height() / 2) == QColor(Qt::red))
                    ++red;
                else
                    return -1;
            }
            return red;
        };
        // Not 0, which would mean that no avatar was visible at all.
        QCOMPARE(redCentres(), -1);
        // PNG keeps the colour exactly, which the comparison with pure red needs; JPEG could shift
        // it.
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        LiveSnapshot withAvatar = connected({privateChat(1, "m0000001", "K2TALK", "hi")});
        withAvatar = withAvatar.copyWith(
            {.avatars =
                 LiveStringMap{{"K2TALK", "data:image/png;base64," + QString::fromLatin1(png.toBase64())}}});
        f.snapshot(withAvatar);
        // The conversation's header and the bubble.
        QCOMPARE(redCentres(), 2);
        f.page->_closeThread();
        f.settle();
        // Back in the list, only the card of the private thread shows this station.
        QCOMPARE(redCentres(), 1);
    }

    void namesAndTextsShowAsWritten() {
        Fixture f;
        f.page->show();
        QJsonArray list = channels();
        list.append(QJsonObject{
            {"channel_id", "chn_markup"}, {"name", "<h1>Big</h1>"}, {"welcome_message", "<b>hi</b>"}});
        f.snapshot(connected({chat(1, "m0000001", "<i>K2</i>", "<img src=\"x.png\">", "chn_markup")},
                             "chn_markup", list));
        // A QLabel detects rich text by default and would render such a name as markup, so the
        // format has to be set to plain text explicitly.
        const auto plain = [](QLabel *label) { return label && label->textFormat() == Qt::PlainText; };
        QWidget *card = f.find<QWidget>("thread:channel:chn_markup");
        QVERIFY(card);
        QVERIFY(plain(card->findChild<QLabel *>("threadLabel")));
        QVERIFY(plain(card->findChild<QLabel *>("threadPreview")));
        f.page->_openThread("channel:chn_markup");
        f.settle();
        QVERIFY(plain(f.find<QLabel>("conversationTitle")));
        const QList<QLabel *> senders = f.page->findChildren<QLabel *>("messageSender");
        // One sender label is for the chat and one for the channel's welcome message.
        QCOMPARE(senders.size(), 2);
        for (QLabel *sender : senders)
            QVERIFY(plain(sender));
    }

    void threadsPersistPerAccount() {
        QTemporaryDir dir;
        QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
        AccountScopedStorage storage{test::w1ostAccount(), {[&settings] { return &settings; }}};
        // Written before the page is built, because the page is expected to have its threads right
        // after construction, without any snapshot.
        waitTask(storage.preferences().setString(
            "messages.threads",
            messages::writeThreads({messages::privateThread("K2TALK"),
                                    messages::channelThread("chn_audio_test", "Audio Test"),
                                    messages::channelThread("chn_club", "Club")})));
        RecordingHomeGateway gateway;
        HomeState state{test::w1ostHandOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
        RecordingMessagesGateway chatGateway;
        MessagesPage page({&state, &chatGateway, &storage, {}, {}, nullptr, {}, {}, {}});
        // Three threads were stored and two come back: the audio test channel is filtered out on
        // reading too.
        QCOMPARE(page.threads().size(), 2);
        QCOMPARE(page.threads().at(0).value("key").toString(), QStringLiteral("private:K2TALK"));
        page.openChannel("chn_worldwide", "Worldwide Channel");
        // The page saves the new thread in the background, so the stored text is polled.
        QTRY_VERIFY(
            storage.preferences().getString("messages.threads").value_or("").contains("chn_worldwide"));
        // Unreadable text gives an empty list.
        waitTask(storage.preferences().setString("messages.threads", "[{"));
        // A second page on the same storage reads the damaged text; it must start empty and not
        // fail.
        MessagesPage fresh({&state, &chatGateway, &storage, {}, {}, nullptr, {}, {}, {}});
        QVERIFY(fresh.threads().isEmpty());
    }

    void composerSendsToTheOpenThread() {
        Fixture f;
        f.page->show();
        f.snapshot(connected({}, "chn_worldwide"));
        // Goes through the shared controller, the way other parts of the application open a
        // conversation.
        f.controller.openChannel("chn_club", "Club");
        QCOMPARE(f.page->openKey(), QStringLiteral("channel:chn_club"));
        // Not the joined channel: no composer, the notice instead; the welcome message first.
        QVERIFY(f.find<QLabel>("joinToSend")->isVisible());
        QVERIFY(!f.find<QPlainTextEdit>("composerText")->isVisible());
        QVERIFY(f.find<QWidget>("message:welcome"));
        // The welcome text arrives with spaces on both sides and is shown trimmed.
        QCOMPARE(f.page->_messagesFor("channel:chn_club").first().value("text").toString(),
                 QStringLiteral("Welcome to the club"));
        f.page->_closeThread();
        f.controller.openChannel("chn_worldwide", "Worldwide Channel");
        auto *text = f.find<QPlainTextEdit>("composerText");
        QVERIFY(text->isVisible());
        text->setFocus();
        // The surrounding spaces must not be sent. Return sends the text, and the field is empty
        // afterwards.
        QTest::keyClicks(text, "  hello all ");
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(f.chatGateway.calls, QStringList{"channel:hello all"});
        QVERIFY(text->toPlainText().isEmpty());
        // The suffix is dropped, so both the thread and the later send use "K2TALK".
        f.controller.openPrivate("k2talk-l");
        QCOMPARE(f.page->openKey(), QStringLiteral("private:K2TALK"));
        QTest::keyClicks(f.find<QPlainTextEdit>("composerText"), "just you");
        f.find<QToolButton>("composerSend")->click();
        QCOMPARE(f.chatGateway.calls.last(), QStringLiteral("private:K2TALK:just you"));
        // A smiley goes where the caret is.
        auto *field = f.find<QPlainTextEdit>("composerText");
        field->setFocus();
        field->setPlainText("73 ");
        // The caret is placed before "73 ", so text appended at the end would give a different
        // result. "CQ" takes two units and leaves the caret at 2.
        QTextCursor caret = field->textCursor();
        caret.setPosition(0);
        field->setTextCursor(caret);
        auto *sheet = qobject_cast<QDialog *>(f.page->_showSmileys());
        QVERIFY(sheet);
        sheet->findChild<QPushButton *>("smiley:CQ")->click();
        QCOMPARE(field->toPlainText(), QStringLiteral("CQ73 "));
        QCOMPARE(field->textCursor().position(), 2);
        // The field keeps at most 500 UTF-16 units.
        f.find<QPlainTextEdit>("composerText")->setPlainText(QString(600, QLatin1Char('x')));
        QCOMPARE(f.find<QPlainTextEdit>("composerText")->toPlainText().size(), 500);
        // The field already holds 500 units, so even a smiley of one unit is refused, and the
        // result says so.
        QVERIFY(!f.page->_insertSmiley("⚡"));
        // Typing into the full field keeps the message as it was.
        auto *full = f.find<QPlainTextEdit>("composerText");
        // The last character differs from the others. Had the typed "y" pushed the text along and
        // the end been cut, the "!" would be missing.
        const QString written = QString(499, QLatin1Char('x')) + u"!"_s;
        full->setPlainText(written);
        QTextCursor start = full->textCursor();
        start.setPosition(0);
        full->setTextCursor(start);
        QTest::keyClick(full, Qt::Key_Y);
        QCOMPARE(full->toPlainText(), written);
    }

    void photosAreSentPreparedOrRefusedWithTheNotice() {
        Fixture f;
        f.page->show();
        f.snapshot(connected());
        f.controller.openPrivate("K2TALK");
        QStringList notices;
        QObject::connect(f.page.get(), &MessagesPage::notice, [&notices](const QString &t) { notices << t; });
        // 30 MB: the notice, nothing sent.
        f.pickedPath = f.dir.filePath("huge.jpg");
        {
            QFile huge(f.pickedPath);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // Sets the size without writing any content, so the test gets a 30 MB file quickly.
            QVERIFY(huge.resize(30 * 1024 * 1024));
        }
        waitTask(f.page->_sendPhoto());
        QCOMPARE(notices, QStringList{MessagesPage::sendPhotoFailureText()});
        QVERIFY(f.chatGateway.photos.isEmpty());
        // The page must leave its sending state after a failure too, or no further photo could be
        // sent.
        QVERIFY(!f.page->sendingPhoto());
        // A camera photo goes out prepared, to the private correspondent.
        f.pickedPath = f.dir.filePath("camera.jpg");
        {
            QFile camera(f.pickedPath);
            QVERIFY(camera.open(QIODevice::WriteOnly));
            camera.write(jpegOf(3000, 2000));
        }
        waitTask(f.page->_sendPhoto());
        QCOMPARE(f.chatGateway.calls, QStringList{"photo:K2TALK"});
        QImage sent;
        QVERIFY(sent.loadFromData(f.chatGateway.photos.first(), "JPEG"));
        // The longer side is brought down to 1280 and the shape is kept: 2000 × 1280 / 3000 is
        // 853.3, so 853.
        QCOMPARE(sent.size(), QSize(1280, 853));
        // Offline: refused with the notice.
        f.snapshot(connected().copyWith({.status = LiveStatus::offline}));
        QVERIFY(!f.find<QToolButton>("composerPhoto")->isEnabled());
        // The button is disabled, so the method is called directly. It refuses by itself, which
        // adds a second notice and no second photo.
        waitTask(f.page->_sendPhoto());
        QCOMPARE(notices.size(), 2);
        QCOMPARE(f.chatGateway.photos.size(), 1);
    }

    void storageBarDialogsAndRemovingConversations() {
        Fixture f(true);
        f.page->show();
        QList<QJsonObject> photos;
        // 60 photos of 300,000 bytes make 18,000,000 bytes: too much for 16 MB and well within 64
        // MB, so the one limit has to ask and the other does not.
        for (int i = 0; i < 60; ++i) {
            QJsonObject m =
                chat(100 + i, QStringLiteral("pho_%1").arg(i, 5, 10, QLatin1Char('0')), "K2TALK", "Photo");
            m.insert("photo", true);
            m.insert("image_base64", QString::fromLatin1(QByteArray(300000, 'p').toBase64()));
            photos << m;
        }
        // The latest message and the only private one. It has to survive both the trimming of the
        // oldest and the removal of the channel conversation.
        photos << privateChat(200, "prv_00001", "K2TALK", "secret");
        waitTask(f.history->upsert(photos));
        f.snapshot(connected());
        f.controller.openChannel("chn_worldwide", "Worldwide Channel");
        auto *bar = f.find<ChatHistoryStorageBar>("chatStorageBar");
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->findChild<QLabel *>("chatStorageUsage")->text(),
                 messages::storageText(f.history->usedBytes(), f.history->remainingBytes()));
        // Below what is used: asked first; "Cancel" keeps everything.
        QDialog *ask = bar->_chooseLimit(16);
        QVERIFY(ask);
        QCOMPARE(
            ask->findChild<QLabel *>("chatReduceDialogText")->text(),
            QStringLiteral("The oldest text messages and photos will be deleted to fit this limit. Voice "
                           "recordings are unaffected."));
        ask->findChild<QPushButton *>("chatReduceDialogCancel")->click();
        f.settle();
        QCOMPARE(f.history->limitMb(), 64);
        // The box must return to the limit still in force, since the user's pick was not carried
        // out.
        QCOMPARE(bar->findChild<QComboBox *>("chatStorageLimit")->currentText(), QStringLiteral("64 MB"));
        ask = bar->_chooseLimit(16);
        QCOMPARE(ask->findChild<QPushButton *>("chatReduceDialogConfirm")->text(),
                 QStringLiteral("Delete oldest"));
        ask->findChild<QPushButton *>("chatReduceDialogConfirm")->click();
        QTRY_COMPARE(f.history->limitMb(), 16);
        // 61 messages were stored. How many have to go depends on the store, so the test asks only
        // that some did.
        QTRY_VERIFY(f.history->messages().size() < 61);
        // At or above what is used: at once.
        QVERIFY(!bar->_chooseLimit(1024));
        QTRY_COMPARE(bar->findChild<QComboBox *>("chatStorageLimit")->currentText(), QStringLiteral("1 GB"));

        // Removing the channel conversation deletes its messages only, after asking.
        auto *remove = qobject_cast<QDialog *>(f.page->_removeThread("channel:chn_worldwide"));
        QVERIFY(remove);
        remove->findChild<QPushButton *>("removeConversationDialogConfirm")->click();
        QTRY_VERIFY(!f.threadKeys().contains("channel:chn_worldwide"));
        // The private message is what remains.
        QCOMPARE(f.history->messages().size(), 1);
        // The removed conversation was the open one, so the page must not keep pointing to it.
        QVERIFY(f.page->openKey().isEmpty());

        // Clearing everything.
        QDialog *clear = bar->_confirmClear();
        QCOMPARE(clear->findChild<QLabel *>("chatClearDialogText")->text(),
                 QStringLiteral("Delete text messages and photos for all conversations on this phone? Voice "
                                "recordings are unaffected."));
        clear->findChild<QPushButton *>("chatClearDialogConfirm")->click();
        QTRY_VERIFY(f.history->messages().isEmpty());
    }

    void reactionsAndDeletingOwnPhoto() {
        Fixture f(true);
        f.page->show();
        QJsonObject mine = chat(1, "pho_mine01", "W1OST", "Photo");
        mine.insert("photo", true);
        mine.insert("image_base64", QString::fromLatin1(jpegOf(40, 30).toBase64()));
        QJsonObject theirs = chat(2, "msg_their1", "K2TALK", "nice");
        // The own station is among the two who reacted, and the chip counts both.
        theirs.insert("reactions", QJsonObject{{"👍", QJsonArray{"G4XYZ", "W1OST"}}});
        // The base64 is valid but the bytes are no picture, so the failure comes when the image is
        // decoded.
        QJsonObject broken = chat(3, "pho_broken", "K2TALK", "Photo");
        broken.insert("photo", true);
        broken.insert("image_base64", QString::fromLatin1(QByteArray("not a picture at all").toBase64()));
        waitTask(f.history->upsert(QList<QJsonObject>{mine, theirs, broken}));
        // The broken photo is left out of the snapshot, so the page can find it only in the
        // history.
        f.snapshot(connected({mine, theirs}));
        f.page->_openThread("channel:chn_worldwide");
        f.settle();
        QVERIFY(f.find<QWidget>("photo:pho_mine01"));
        // An empty text means that the label carries the picture and not the replacement text.
        QVERIFY(f.find<QWidget>("photo:pho_mine01")->findChild<QLabel *>()->text().isEmpty());
        QCOMPARE(f.find<QWidget>("photo:pho_broken")->findChild<QLabel *>()->text(),
                 QStringLiteral("Photo unavailable"));
        auto *chip = f.find<QWidget>("message:msg_their1")->findChild<QPushButton *>("reaction:👍");
        QCOMPARE(chip->text(), QStringLiteral("👍 2"));
        // Clicking a chip sends the same reaction for that message, without the picker.
        chip->click();
        QCOMPARE(f.chatGateway.calls.last(), QStringLiteral("react:msg_their1:👍"));
        // Their message: reactions only.
        auto *picker = qobject_cast<QDialog *>(f.page->_showReactionPicker(theirs));
        QVERIFY(picker && !picker->findChild<QPushButton *>("deletePhotoForMe"));
        picker->findChild<QPushButton *>("pick:😂")->click();
        QCOMPARE(f.chatGateway.calls.last(), QStringLiteral("react:msg_their1:😂"));
        // My photo: also "Delete photo for me", after asking.
        picker = qobject_cast<QDialog *>(f.page->_showReactionPicker(mine));
        picker->findChild<QPushButton *>("deletePhotoForMe")->click();
        QDialog *ask = nullptr;
        // The question opens after the picker has been answered, so it is polled until it is
        // visible.
        QTRY_VERIFY((ask = openDialog<QDialog>("deletePhotoDialog")));
        // The path is taken while the message still exists, so the file can be checked after the
        // deletion.
        const QString file = f.history->photoPath(mine);
        QVERIFY(QFile::exists(file));
        ask->findChild<QPushButton *>("deletePhotoDialogConfirm")->click();
        // The file goes on the store's worker thread; the list follows when that save returns.
        QTRY_VERIFY(!QFile::exists(file));
        // Three messages were stored and the own photo is gone.
        QTRY_COMPARE(f.history->messages().size(), 2);
    }

    void photoPickedThroughTheFileDialog() {
        QTemporaryDir dir;
        const QString path = dir.filePath("pick.jpg");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(jpegOf(320, 240));
        }
        Fixture f;
        // This test builds its own page on the fixture's state and controller, so the fixture's
        // page must not react to them as well.
        f.page.reset();
        // No choosePhoto is set, so the page opens its own file dialog, which the other photo
        // tests bypass.
        MessagesPage::Environment environment;
        environment.state = &f.state;
        environment.gateway = &f.chatGateway;
        environment.controller = &f.controller;
        MessagesPage page(std::move(environment));
        page.show();
        // The page has to be connected, because photos are refused offline.
        f.state.handleSnapshot(connected());
        page.render();
        page.openPrivate("K2TALK");
        bool done = false;
        // Runs until it waits for the dialog and then returns here, so the test can pick the file.
        QCoro::Task<> task = sendAndMark(&page, &done);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog<QFileDialog>("chatPhotoFileDialog")));
        dialog->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(done);
        QCOMPARE(f.chatGateway.calls, QStringList{"photo:K2TALK"});
    }

    void photoViewSavesACopyAndCleansUp() {
        QTemporaryDir dir;
        const QString photo = dir.filePath("pho_00001.jpg");
        {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(jpegOf(64, 48));
        }
        // The save callback reads this by reference: a path means that the user chose a file, and
        // an empty value means that the dialog was cancelled.
        std::optional<QString> target = dir.filePath("saved.jpg");
        QStringList names;
        DesktopHistoryChannel::Environment environment;
        environment.baseDirectory = [base = dir.filePath("base")] { return std::optional<QString>(base); };
        environment.chooseSavePath = [&](QString name) -> QCoro::Task<std::optional<QString>> {
            names << name;
            const std::optional<QString> chosen = target;
            co_return chosen;
        };
        DesktopHistoryChannel files(std::move(environment));
        ChatPhotoView view(photo, &files);
        QVERIFY(view.hasImage());
        QStringList notices;
        QObject::connect(&view, &ChatPhotoView::notice, [&notices](const QString &t) { notices << t; });
        QVERIFY(waitTask(view.save()));
        QCOMPARE(names.size(), 1);
        // The middle part of the suggested name is left open; the beginning and the extension are
        // fixed.
        QVERIFY(names.first().startsWith("Ostrel_photo_") && names.first().endsWith(".jpg"));
        QFile saved(*target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // An equal size shows that the file was copied and not encoded again at another size.
        QCOMPARE(saved.readAll().size(), QFileInfo(photo).size());
        // The copy handed to the service is gone, saved or cancelled.
        QVERIFY(QDir(dir.filePath("base/chat_exports")).isEmpty());
        target.reset();
        // A cancelled save returns false like a failed one but gives no notice, which the empty
        // list below confirms.
        QVERIFY(!waitTask(view.save()));
        QVERIFY(QDir(dir.filePath("base/chat_exports")).isEmpty());
        QVERIFY(notices.isEmpty());
        // A folder that cannot be made: the one notice.
        {
            QFile blocker(dir.filePath("base/chat_exports"));
            // The export folder is replaced by a plain file of the same name, so the folder cannot
            // be created and the save has to fail.
            QDir(dir.filePath("base/chat_exports")).removeRecursively();
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY(!waitTask(view.save()));
        QCOMPARE(notices, QStringList{ChatPhotoView::savedFailureText()});

        // A photo deleted from the history still opens a view, with a text in place of the picture
        // and nothing to save.
        ChatPhotoView gone(dir.filePath("missing.jpg"), &files);
        QVERIFY(!gone.hasImage());
        QCOMPARE(gone.findChild<QLabel *>("chatPhotoImage")->text(),
                 QStringLiteral("Photo is no longer in history"));
        QVERIFY(!gone.findChild<QPushButton *>("chatPhotoSave")->isEnabled());
    }
};

QTEST_MAIN(MessagesPageTest)
#include "tst_messages_page.moc"
