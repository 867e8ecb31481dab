/*
 * Checks on real files which chat messages the store accepts, how it keeps to its size limit, and
 * what it removes, forgets and finds again. ChatRig places a ChatHistory over a temporary folder;
 * a test may write index.json and photo files there before open(), then works through upsert,
 * setLimitMb and deleteWhere. Each of these is a task that must be awaited before messages or
 * files are looked at. A second open() counts as a new run on the same folder and separates what
 * is on disk from what the store held in memory.
 */
#include "app/history/chat_history.h"
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "tests/support/task_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QJsonObject message(const QString &id, double timestamp, const QString &text = QStringLiteral("hello")) {
    return QJsonObject{{QStringLiteral("message_id"), id},
                       {QStringLiteral("timestamp"), timestamp},
                       {QStringLiteral("station"), QStringLiteral("K1ABC")},
                       {QStringLiteral("channel_id"), QStringLiteral("chn_worldwide")},
                       {QStringLiteral("text"), text}};
}

// A null photo leaves image_base64 out, while an empty one that is not null puts in an empty
// string. The table needs both: the first message is skipped, the second fails the whole call.
QJsonObject photoMessage(const QString &id, double timestamp, const QByteArray &photo) {
    QJsonObject m = message(id, timestamp, QStringLiteral("Photo"));
    m.insert(QStringLiteral("photo"), true);
    if (!photo.isNull())
        m.insert(QStringLiteral("image_base64"), QString::fromLatin1(photo.toBase64()));
    return m;
}

QByteArray bytes(qsizetype size, char fill = 'j') {
    return QByteArray(size, fill);
}

// Keeps the order of the messages, so that callers can check it.
QStringList idsOf(const QList<QJsonObject> &messages) {
    QStringList ids;
    for (const QJsonObject &m : messages)
        ids << m.value(QStringLiteral("message_id")).toString();
    return ids;
}

// Hidden files and folders are listed too, so nothing left behind goes unseen; sorting makes the
// list comparable.
QStringList filesIn(const QString &directory) {
    QStringList names =
        QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

// Creates the parent folders, because tests write here before a store has made its own. A short
// write is fatal too, so no case starts from half a file.
void writeFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("could not write a test file");
}

// A missing file and an empty one both read as empty bytes.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One compact array of messages, as the store reads it, with no line break at the end.
QByteArray indexOf(const QList<QJsonObject> &messages) {
    QJsonArray list;
    for (const QJsonObject &m : messages)
        list.append(m);
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// One account's store over a temporary base folder.
struct ChatRig {
    ChatRig() {
        settings =
            std::make_unique<QSettings>(base.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }
    ~ChatRig() { close(); }

    // Must match the folder the store works out for itself: chat_history under the base folder,
    // then the account's folder name. Otherwise prepared files would lie where the store does not
    // look.
    QString directory() const {
        return base.filePath(QStringLiteral("voice-history/chat_history/")) +
               VoiceHistory::accountFolderName(accountId);
    }
    QString file(const QString &name) const { return directory() + QLatin1Char('/') + name; }

    // Closes the old store first, so a reference from an earlier open() dangles afterwards. It
    // returns once the new store has loaded its index.
    ChatHistory &open() {
        close();
        DesktopHistoryChannel::Environment channel;
        channel.baseDirectory = [dir = base.filePath(QStringLiteral("voice-history"))] {
            return std::optional<QString>(dir);
        };
        ChatHistory::Environment environment;
        environment.accountId = accountId;
        environment.preferences = settings.get();
        environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
        store = std::make_unique<ChatHistory>(std::move(environment));
        waitTask(store->ready());
        return *store;
    }
    // Waits for the store to finish before deleting it, and does nothing when none is open.
    void close() {
        if (store)
            waitTask(store->close());
        store.reset();
    }

    QTemporaryDir base;
    // The slash and the accented letters put accountFolderName() to work: used as it stands, the
    // slash would open another folder level.
    QString accountId = QStringLiteral("acct-éü/7");
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ChatHistory> store;
};

} // namespace

class TestChatHistoryStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storesWhatIsValidAndRefusesTheRest();
    void keepsTheBudgetOldestFirst();
    void lowerLimitDropsOldestAndForgetsThem();
    void identicalUpsertWritesNothing();
    void cleansStrayFilesAndSurvivesReopening();
    void deleteWhereRemovesMessagesAndPhotos();
};

// Each case prepares the folder, opens the store, upserts, and names the ids
// that must be stored and the error text the store must show.
void TestChatHistoryStore::storesWhatIsValidAndRefusesTheRest() {
    // prepare may be null when a case starts from an empty folder. An empty error means that the
    // store must show none.
    struct Case {
        const char *name;
        std::function<void(ChatRig &)> prepare;
        QList<QJsonObject> upsert;
        QStringList stored;
        QString error;
    };
    // An id has 8 to 64 characters: msg_0008 and 64 times "a" pass, msg_007 and 65 times "b" do
    // not, nor does an id with a dot, a slash or a line break. The id also names the photo's file.
    // A bad id or timestamp costs that message alone, while a bad photo fails the whole call:
    // msg_00012 is valid but is not stored beside a photo of 307 201 bytes. The limit itself, 300
    // * 1024 = 307 200, is still allowed.
    const QList<Case> cases{
        {"corrupt index",
         [](ChatRig &rig) { writeFile(rig.file(QStringLiteral("index.json")), "{not json"); },
         {},
         {},
         ChatHistory::loadErrorText()},
        {"truncated index",
         [](ChatRig &rig) {
             // Keys are sorted, so the text ends in 10}]. Without its last three bytes the list
             // breaks off after the 1 and no longer parses.
             const QByteArray full = indexOf({message(QStringLiteral("msg_00001"), 10)});
             writeFile(rig.file(QStringLiteral("index.json")), full.left(full.size() - 3));
         },
         {},
         {},
         ChatHistory::loadErrorText()},
        {"index that is no list",
         [](ChatRig &rig) { writeFile(rig.file(QStringLiteral("index.json")), "{\"a\":1}"); },
         {},
         {},
         ChatHistory::loadErrorText()},
        {"corrupt index, then a new message is kept",
         [](ChatRig &rig) { writeFile(rig.file(QStringLiteral("index.json")), "[{"); },
         {message(QStringLiteral("msg_00002"), 20)},
         {QStringLiteral("msg_00002")},
         QString()},
        {"ids of 7 characters or with a dot",
         nullptr,
         {message(QStringLiteral("msg_007"), 1), message(QStringLiteral("msg.0008"), 2),
          message(QStringLiteral("../../x_y"), 3), message(QStringLiteral("msg_0008"), 4),
          message(QStringLiteral("msg_0009\n"), 4), message(QString(64, QLatin1Char('a')), 5),
          message(QString(65, QLatin1Char('b')), 6)},
         {QStringLiteral("msg_0008"), QString(64, QLatin1Char('a'))},
         QString()},
        {"stored ids of 7 characters or with a dot are dropped on load",
         [](ChatRig &rig) {
             // Loading applies the same id rule as upsert. The bad entries are dropped one by one,
             // and the rest of the index loads without an error.
             writeFile(rig.file(QStringLiteral("index.json")),
                       indexOf({message(QStringLiteral("msg_007"), 1), message(QStringLiteral("msg.0008"), 2),
                                message(QStringLiteral("msg_0009"), 3)}));
         },
         {},
         {QStringLiteral("msg_0009")},
         QString()},
        {"timestamp that is not a number",
         nullptr,
         {QJsonObject{{QStringLiteral("message_id"), QStringLiteral("msg_00010")},
                      {QStringLiteral("timestamp"), QStringLiteral("12")}},
          message(QStringLiteral("msg_00011"), 12)},
         {QStringLiteral("msg_00011")},
         QString()},
        {"photo of 307 200 bytes",
         nullptr,
         {photoMessage(QStringLiteral("pho_00001"), 1, bytes(307200))},
         {QStringLiteral("pho_00001")},
         QString()},
        {"photo over 307 200 bytes fails the whole call",
         nullptr,
         {message(QStringLiteral("msg_00012"), 1),
          photoMessage(QStringLiteral("pho_00002"), 2, bytes(307201))},
         {},
         ChatHistory::saveErrorText()},
        {"empty photo fails the call",
         nullptr,
         {photoMessage(QStringLiteral("pho_00003"), 2, QByteArray(""))},
         {},
         ChatHistory::saveErrorText()},
        {"photo message without bytes or file is skipped",
         nullptr,
         {photoMessage(QStringLiteral("pho_00004"), 2, QByteArray()),
          message(QStringLiteral("msg_00013"), 3)},
         {QStringLiteral("msg_00013")},
         QString()},
        {"stored photo whose file is missing",
         [](ChatRig &rig) {
             // Just this one gets a file below. The other loses its entry on load, which is no
             // error either.
             QJsonObject kept = photoMessage(QStringLiteral("pho_00005"), 1, QByteArray());
             QJsonObject lost = photoMessage(QStringLiteral("pho_00006"), 2, QByteArray());
             writeFile(rig.file(QStringLiteral("pho_00005.jpg")), bytes(100));
             writeFile(rig.file(QStringLiteral("index.json")), indexOf({kept, lost}));
         },
         {},
         {QStringLiteral("pho_00005")},
         QString()},
        {"budget smaller than the messages",
         [](ChatRig &rig) {
             // Set before the store opens, so the trimming has to happen while it loads.
             rig.settings->setValue(ChatHistory::limitKey(rig.accountId), 16);
             QList<QJsonObject> stored;
             for (int i = 0; i < 60; ++i) {
                 // Pads the number to five digits, so 7 becomes pho_00007.
                 const QString id = QStringLiteral("pho_%1").arg(i, 5, 10, QLatin1Char('0'));
                 writeFile(rig.file(id + QStringLiteral(".jpg")), bytes(300000));
                 stored << photoMessage(id, 1000 + i, QByteArray());
             }
             writeFile(rig.file(QStringLiteral("index.json")), indexOf(stored));
         },
         {},
         [] {
             QStringList newest;
             // 55 of the 60 fit, so the five oldest go and pho_00005 to pho_00059 stay.
             for (int i = 60 - 55; i < 60; ++i)
                 newest << QStringLiteral("pho_%1").arg(i, 5, 10, QLatin1Char('0'));
             return newest;
         }(),
         QString()},
    };
    for (const Case &c : cases) {
        // A new rig for each case gives it an empty folder and fresh settings.
        ChatRig rig;
        if (c.prepare)
            c.prepare(rig);
        ChatHistory &store = rig.open();
        if (!c.upsert.isEmpty())
            waitTask(store.upsert(c.upsert));
        // Both lists are sorted because this table is about which ids are stored; other tests
        // check the order.
        QStringList expected = c.stored;
        expected.sort();
        QStringList actual = idsOf(store.messages());
        actual.sort();
        // QCOMPARE prints the values but not the row, so the case is named first.
        if (actual != expected || store.error() != c.error)
            qWarning() << "case:" << c.name;
        QCOMPARE(actual, expected);
        QCOMPARE(store.error(), c.error);
        QVERIFY2(store.usedBytes() <= store.limitBytes(), c.name);
        // What the store holds is what the next store finds.
        rig.open();
        // The open() above deleted the store behind the old reference, so rig.store is used from
        // here on.
        QStringList reopened = idsOf(rig.store->messages());
        reopened.sort();
        QVERIFY2(reopened == expected, c.name);
        for (const QJsonObject &m : rig.store->messages()) {
            // An entry for a photo must not survive without its file, also after the reload.
            if (m.value(QStringLiteral("photo")).toBool())
                QVERIFY2(QFileInfo::exists(rig.store->photoPath(m)), c.name);
        }
    }
}

void TestChatHistoryStore::keepsTheBudgetOldestFirst() {
    ChatRig rig;
    ChatHistory &store = rig.open();
    // The limit that holds while the settings have no value for this account.
    QCOMPARE(store.limitMb(), 64);
    waitTask(store.setLimitMb(16));
    // The limit is saved under a key of its own for each account, where the next store can read
    // it.
    QCOMPARE(rig.settings->value(ChatHistory::limitKey(rig.accountId)).toInt(), 16);
    // Newest first in the call: the order of arrival must not matter, only the timestamps.
    QList<QJsonObject> photos;
    for (int i = 59; i >= 0; --i)
        photos << photoMessage(QStringLiteral("pho_%1").arg(i, 5, 10, QLatin1Char('0')), 2000 + i,
                               bytes(300000));
    waitTask(store.upsert(photos));
    QVERIFY(store.error().isEmpty());
    const QStringList ids = idsOf(store.messages());
    // 16 MB is 16 * 1 048 576 = 16 777 216 bytes. 55 photos take 16 500 000 and leave 277 216 for
    // the index; a 56th would need 16 800 000.
    QCOMPARE(ids.size(), 55);
    // Messages are listed by timestamp, oldest first, although the call brought the newest first.
    QCOMPARE(ids.first(), QStringLiteral("pho_00005"));
    QCOMPARE(ids.last(), QStringLiteral("pho_00059"));
    QVERIFY(store.usedBytes() <= store.limitBytes());
    // Nothing was dropped without need: one more photo would go over the limit.
    QVERIFY(store.usedBytes() + 300000 > store.limitBytes());
    // The index file counts towards the budget as well as the photos.
    QCOMPARE(store.usedBytes(), 55 * 300000 + QFileInfo(rig.file(QStringLiteral("index.json"))).size());
    QCOMPARE(store.remainingBytes(), store.limitBytes() - store.usedBytes());
    // A dropped message takes its photo file with it.
    QVERIFY(!QFileInfo::exists(rig.file(QStringLiteral("pho_00004.jpg"))));
    QVERIFY(QFileInfo::exists(rig.file(QStringLiteral("pho_00005.jpg"))));
    // Unknown limits are refused.
    waitTask(store.setLimitMb(100));
    QCOMPARE(store.limitMb(), 16);
}

void TestChatHistoryStore::lowerLimitDropsOldestAndForgetsThem() {
    ChatRig rig;
    ChatHistory &store = rig.open();
    QList<QJsonObject> photos;
    for (int i = 0; i < 60; ++i)
        photos << photoMessage(QStringLiteral("pho_%1").arg(i, 5, 10, QLatin1Char('0')), 3000 + i,
                               bytes(300000));
    waitTask(store.upsert(photos));
    // 60 photos are 18 000 000 bytes, well within the 64 MB that hold at first, so nothing has
    // been dropped yet.
    QCOMPARE(store.messages().size(), 60);
    // Created after the upsert, so it counts just what the lower limit sets off.
    QSignalSpy changed(&store, &ChatHistory::changed);
    waitTask(store.setLimitMb(16));
    // One signal covers all five dropped messages.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(store.messages().size(), 55);
    QVERIFY(!QFileInfo::exists(rig.file(QStringLiteral("pho_00000.jpg"))));
    // A dropped message sent again in this run is not stored again, with or without its photo.
    waitTask(store.setLimitMb(64));
    // With the limit back at 64 MB, lack of room cannot be the reason for the refusal. pho_00000
    // comes with its photo, pho_00001 as plain text under a dropped id.
    waitTask(store.upsert(QList<QJsonObject>{photos.first(), message(QStringLiteral("pho_00001"), 1)}));
    QCOMPARE(store.messages().size(), 55);
    QVERIFY(!idsOf(store.messages()).contains(QStringLiteral("pho_00000")));
    // A new run may store it again.
    rig.open();
    // The dropped ids are remembered for one run and not on disk, so the new store takes the
    // photo.
    waitTask(rig.store->upsert(photos.first()));
    QCOMPARE(rig.store->messages().size(), 56);
    // Its timestamp of 3000 is the lowest, so it goes to the front and not to the end, where it
    // was added.
    QCOMPARE(idsOf(rig.store->messages()).first(), QStringLiteral("pho_00000"));
}

void TestChatHistoryStore::identicalUpsertWritesNothing() {
    ChatRig rig;
    ChatHistory &store = rig.open();
    QJsonObject m = message(QStringLiteral("msg_00001"), 5);
    // This field and display_name are not among those the store keeps, so they must be gone from
    // the stored message.
    m.insert(QStringLiteral("_local_id"), 3);
    m.insert(QStringLiteral("display_name"), QStringLiteral("dropped"));
    waitTask(store.upsert(m));
    QCOMPARE(store.messages().size(), 1);
    QVERIFY(!store.messages().first().contains(QStringLiteral("_local_id")));
    QVERIFY(!store.messages().first().contains(QStringLiteral("display_name")));
    // A mark the store would not write: it stays when nothing changed.
    const QString index = rig.file(QStringLiteral("index.json"));
    writeFile(index, readFile(index) + "\n");
    // A change in a field that is not kept must count as no change at all.
    m.insert(QStringLiteral("_local_id"), 9);
    waitTask(store.upsert(m));
    QVERIFY(readFile(index).endsWith("\n"));
    // A changed reaction is written.
    m.insert(QStringLiteral("reactions"),
             QJsonObject{{QStringLiteral("👍"), QJsonArray{QStringLiteral("K2XY")}}});
    waitTask(store.upsert(m));
    // A real write replaces the whole file, and the added line break goes with it.
    QVERIFY(!readFile(index).endsWith("\n"));
    QCOMPARE(store.messagesWithId(QStringLiteral("msg_00001"))
                 .first()
                 .toObject()
                 .value(QStringLiteral("reactions")),
             m.value(QStringLiteral("reactions")));
}

void TestChatHistoryStore::cleansStrayFilesAndSurvivesReopening() {
    ChatRig rig;
    writeFile(rig.file(QStringLiteral("stray.txt")), "x");
    writeFile(rig.file(QStringLiteral("index.tmp")), "[");
    // A photo that no message refers to, as there is no index yet.
    writeFile(rig.file(QStringLiteral("orphan_0001.jpg")), bytes(10));
    writeFile(rig.file(QStringLiteral("sub/inner.bin")), "y");
    ChatHistory &store = rig.open();
    // Opening clears out files, an unfinished index and a folder with its contents, and writes an
    // index even when there are no messages.
    QCOMPARE(filesIn(rig.directory()), QStringList{QStringLiteral("index.json")});
    waitTask(store.upsert(QList<QJsonObject>{photoMessage(QStringLiteral("pho_00001"), 2, bytes(1000)),
                                             message(QStringLiteral("msg_00001"), 1)}));
    // Put there while the store is open, to show that an upsert cleans up as well. The photo with
    // a message stays.
    writeFile(rig.file(QStringLiteral("later.jpg")), "z");
    waitTask(store.upsert(message(QStringLiteral("msg_00002"), 3)));
    QCOMPARE(filesIn(rig.directory()),
             (QStringList{QStringLiteral("index.json"), QStringLiteral("pho_00001.jpg")}));
    QCOMPARE(readFile(rig.file(QStringLiteral("pho_00001.jpg"))), bytes(1000));
    // Ordered by the timestamps 1, 2 and 3, though the photo came before the first text in the
    // call.
    QCOMPARE(idsOf(store.messages()), (QStringList{QStringLiteral("msg_00001"), QStringLiteral("pho_00001"),
                                                   QStringLiteral("msg_00002")}));
    rig.open();
    QCOMPARE(
        idsOf(rig.store->messages()),
        (QStringList{QStringLiteral("msg_00001"), QStringLiteral("pho_00001"), QStringLiteral("msg_00002")}));
    QVERIFY(rig.store->error().isNull());
    // Other accounts keep their own folders.
    QVERIFY(rig.directory().contains(QStringLiteral("/chat_history/")));
}

void TestChatHistoryStore::deleteWhereRemovesMessagesAndPhotos() {
    ChatRig rig;
    ChatHistory &store = rig.open();
    waitTask(store.upsert(QList<QJsonObject>{photoMessage(QStringLiteral("pho_00001"), 2, bytes(1000)),
                                             message(QStringLiteral("msg_00001"), 1)}));
    // Removes the messages for which the function returns true, and their photo files with them.
    waitTask(
        store.deleteWhere([](const QJsonObject &m) { return m.value(QStringLiteral("photo")).toBool(); }));
    QCOMPARE(idsOf(store.messages()), QStringList{QStringLiteral("msg_00001")});
    QVERIFY(!QFileInfo::exists(rig.file(QStringLiteral("pho_00001.jpg"))));
    // A deleted id is remembered like a dropped one, so the same photo sent again in this run is
    // not stored.
    waitTask(store.upsert(photoMessage(QStringLiteral("pho_00001"), 2, bytes(1000))));
    QCOMPARE(idsOf(store.messages()), QStringList{QStringLiteral("msg_00001")});
    // A store that closed runs nothing more.
    waitTask(store.close());
    // The task still has to finish, or the wait would hang; it just stores nothing. The rig closes
    // this store once more at the end, so close() must bear a second call.
    waitTask(store.upsert(message(QStringLiteral("msg_00002"), 3)));
    QCOMPARE(store.messages().size(), 1);
}

// No widgets are used, so a QCoreApplication is enough to run the tasks.
QTEST_GUILESS_MAIN(TestChatHistoryStore)
#include "tst_chat_history_store.moc"
