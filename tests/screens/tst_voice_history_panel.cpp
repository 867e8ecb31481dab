/*
 * Checks the voice history panel at two levels. The first tests call the presentation functions
 * directly with plain values: texts, transport states, action lists and ranges. The others use
 * Fixture, which writes recordings to a temporary folder, opens a real store, history channel and
 * clip player on them, and shows the panel on top. Control runs from a key press or click in the
 * panel to the store and its player, and the results come back as widget states. Seeding must
 * precede open(), since the store reads the index when it starts. Time moves only when a test
 * advances the manual clock, so replay positions can be checked within narrow bounds.
 */
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/screens/voice_history_panel.h"
#include "app/screens/voice_history_presentation.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_clip_audio.h"
#include "app/voice/opus_worker.h"
#include "bridge/audio_channel.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/task_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>

#include <cmath>

// QTest columns of these types need them to be known metatypes. The macro has to stand outside any
// namespace and before the first addColumn() that uses them.
Q_DECLARE_METATYPE(ostrel::history_panel::TransportFacts)
Q_DECLARE_METATYPE(ostrel::history_panel::TransportModel)

using namespace ostrel;
using namespace ostrel::bridge;
using namespace ostrel::history_panel;
using ostrel::test::flushQueued;
using ostrel::test::openModal;
using ostrel::test::waitTask;

namespace {

// The account decides the folder that seed() writes to and the store reads from, so both must use
// this one constant.
const QString kAccount = QStringLiteral("acct_w1ost_1");
// The channel the panel shows after open(). Entries of other channels are there to prove that they
// are filtered out.
const QString kChannel = QStringLiteral("chn_a");

// "Now" for the panel's day labels and ranges: 7 March 2026, 15:00 local.
QDateTime panelNow() {
    // Fixed so that "Today", "Yesterday" and the time ranges give the same result on whatever day
    // the tests run.
    return QDateTime(QDate(2026, 3, 7), QTime(15, 0));
}

// Fills in a recording's index data without touching the disk. A frame lasts 20 ms, so the default
// of 100 frames is a recording of 2.0 seconds.
VoiceHistoryEntry entry(const QString &id, const QString &channel, const QString &callsign,
                        const QDateTime &time, bool outgoing = false, const QString &name = {},
                        int frames = 100) {
    VoiceHistoryEntry e;
    e.id = id;
    e.channel = channel;
    e.callsign = callsign;
    e.name = name;
    e.time = time;
    e.outgoing = outgoing;
    e.frames = frames;
    e.bitrate = 12000;
    return e;
}

// A 440 Hz tone, `frames` × 20 ms.
QByteArray tone(int frames) {
    // A frame is 960 samples of 16 bits at 48 kHz, that is 1920 bytes. The buffer is sized in
    // frames while the loop counts samples, so the two figures have to agree: 100 frames are 96000
    // samples, or 2 seconds.
    QByteArray pcm(frames * VoiceHistoryEntry::kFrameBytes, '\0');
    for (int i = 0; i < frames * 960; ++i)
        qToLittleEndian(qint16(8000 * std::sin(2 * M_PI * 440 * i / 48000.0)), pcm.data() + 2 * i);
    return pcm;
}

// The host side of "ostrel/audio" that replay and export reach: takes every
// frame, reports an empty playback queue.
struct AudioHost {
    // The handler captures this, so the object has to stay where it was built. Fixture keeps it as
    // a plain member for that reason.
    explicit AudioHost(ChannelRegistry *registry)
        : channel(AudioChannel::name(), ChannelSide::Host, registry) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &, MethodReply reply) {
            // Counts the frame and goes on to the general reply at the end, so the sender still
            // gets its success.
            if (method == AudioMethod::queuePcm())
                ++frames;
            if (method == AudioMethod::diagnostics()) {
                // Reporting 0 queued frames means that the sender sees no backlog, however much it
                // has sent.
                reply(MethodResult::success(QVariantMap{{AudioDiagnosticsKey::queuedPlaybackFrames(), 0}}));
                return;
            }
            // The device query is answered with an empty map and the remaining methods with an
            // empty value.
            reply(MethodResult::success(method == AudioMethod::devices() ? QVariant(QVariantMap{})
                                                                         : QVariant()));
        });
    }
    MethodChannel channel;
    // Lets a test tell that sound was really sent, not only that the position moved.
    int frames = 0;
};

// A store on real recording files, the real history channel and clip player,
// a fake audio host and a fake save dialog, all on a manual clock.
struct Fixture {
    // The members depend on those above them: settings needs dir, both channel ends need the
    // registry, and audio needs its channel and the settings. Moving one up would use something
    // not yet built.
    QTemporaryDir dir;
    FakeClock clock;
    ChannelRegistry registry;
    AudioHost host{&registry};
    MethodChannel audioChannel{AudioChannel::name(), ChannelSide::Application, &registry};
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    DesktopAudio audio{&audioChannel, &settings};
    // The panel holds a plain pointer to this store, so the store must outlive it. The destructor
    // below resets the panel first.
    std::unique_ptr<VoiceHistory> store;
    std::unique_ptr<VoiceHistoryPanel> panel;
    // Collects the callsigns in the order in which the panel asked for them, so both order and
    // repeats can be checked.
    QStringList avatarRequests;
    // The save dialog: the names it was asked with, what it answers, and a gate.
    QStringList saveNames;
    // No value stands for a dialog that the user cancelled.
    std::optional<QString> saveAnswer;
    // While this is empty the dialog answers at once. With a latch in place the export stays open
    // until the test releases it.
    std::optional<Latch> saveGate;

    QString base() const { return dir.filePath(QStringLiteral("base")); }
    // Uses the store's own folder naming, so the files end up where the store looks for them.
    QString accountDir() const {
        return base() + QLatin1Char('/') + VoiceHistory::accountFolderName(kAccount);
    }

    // The name is taken by value because the coroutine may be suspended long after the caller's
    // string has gone. It is recorded before the wait, so a test can see that the dialog was asked
    // for while the gate is still closed.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString name) {
        saveNames.append(name);
        if (saveGate)
            co_await saveGate->wait();
        // A copy: GCC 12 moves a member named in co_return.
        const std::optional<QString> answer = saveAnswer;
        co_return answer;
    }

    // Writes the recordings (a tone each) and their index before the store opens.
    void seed(const VoiceHistoryEntries &entries) {
        // Must run before open(). The folder is made by hand because no store exists yet that
        // could create it.
        QDir().mkpath(accountDir());
        std::unique_ptr<OpusWorker> worker = waitTask(OpusWorker::start(clock));
        QJsonArray index;
        for (const VoiceHistoryEntry &e : entries) {
            // A recording file begins with the magic for its bitrate, followed by the encoded
            // frames.
            QByteArray file = VoiceHistoryEntry::magicFor(e.bitrate);
            const QByteArray pcm = tone(e.frames);
            // Encodes in pieces of at most 50 frames. A recording of 60 frames goes through as 50
            // and then 10.
            for (int done = 0; done < e.frames; done += 50) {
                const int n = qMin(50, e.frames - done);
                // The last argument is true only for the first piece of a recording. One worker
                // encodes all the files, so this is what tells it where the next one starts.
                file += waitTask(worker->encodeHistory(
                    pcm.mid(done * VoiceHistoryEntry::kFrameBytes, n * VoiceHistoryEntry::kFrameBytes),
                    e.bitrate, done == 0));
            }
            QFile out(accountDir() + QLatin1Char('/') + e.fileName());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
            // Checks the encoder's output against the size the entry works out from its frames and
            // bitrate. The test below that fakes large files by size alone depends on the same
            // figure.
            QCOMPARE(out.size(), e.sizeBytes());
            index.append(e.toJson());
        }
        worker->close();
        QFile indexFile(accountDir() + QStringLiteral("/index.json"));
        QVERIFY(indexFile.open(QIODevice::WriteOnly));
        // The index is an array of the entries in the order given. The file is closed, and so
        // written out, when the function returns.
        indexFile.write(QJsonDocument(index).toJson());
    }

    // Builds the layers from the bottom up: history channel, store, panel. Call it once, after the
    // files are in place.
    void open() {
        DesktopHistoryChannel::Environment channel;
        channel.audio = &audio;
        channel.clock = &clock;
        // Redirects the store's base directory to the temporary folder, so the user's own
        // recordings are not involved.
        channel.baseDirectory = [this]() -> std::optional<QString> { return base(); };
        channel.chooseSavePath = [this](QString name) { return chooseSavePath(name); };
        VoiceHistory::Environment environment;
        environment.accountId = kAccount;
        environment.preferences = &settings;
        environment.clock = &clock;
        environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
        store = std::make_unique<VoiceHistory>(std::move(environment));
        // Waits until the store has read its index, so the panel finds the recordings there when
        // it is given the store.
        waitTask(store->ready());

        VoiceHistoryPanel::Environment panelEnvironment;
        panelEnvironment.avatarImage = [](const QString &) { return QString(); };
        panelEnvironment.requestAvatar = [this](const QString &callsign) { avatarRequests.append(callsign); };
        // Day labels and ranges follow this fixed time, while replay follows the manual clock.
        // Advancing the clock does not change "Today".
        panelEnvironment.now = [] { return panelNow(); };
        panelEnvironment.foreground = [] { return true; };
        panel = std::make_unique<VoiceHistoryPanel>(panelEnvironment);
        panel->resize(520, 640);
        // The panel gets its store, its channel and its showing state in turn, and the queued
        // updates are flushed at the end. Tests can then read the widgets directly after open().
        panel->setStore(store.get());
        panel->setChannelId(kChannel);
        panel->setShowing(true);
        panel->show();
        flushQueued();
    }

    // Takes things down in the reverse order of open(). The panel goes first because it points at
    // the store.
    ~Fixture() {
        panel.reset();
        if (store) {
            // Closing waits for running plays; the pumps need the clock to move.
            auto closing = store->close();
            // Moves the manual clock by up to 200 × 20 ms, which is 4 seconds. Waiting for the
            // close without these steps could hang, as nothing else advances the clock.
            for (int i = 0; i < 200 && store; ++i) {
                clock.advance(20);
                flushQueued();
            }
            waitTask(std::move(closing));
        }
    }

    // Searches below the panel only and gives null when nothing has that name. Dialogs are reached
    // through openModal() instead.
    template <typename T> T *find(const QString &name) const { return panel->findChild<T *>(name); }
    QWidget *row(const QString &id) const { return find<QWidget>(QStringLiteral("voiceHistoryRow_") + id); }
    // Reads the ids from the row widgets, not from the store, so it reports what the panel really
    // shows. The tests compare the order as well.
    QStringList rowIds() const {
        QStringList ids;
        for (QWidget *w :
             panel->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^voiceHistoryRow_"))))
            ids.append(w->property("recordingId").toString());
        return ids;
    }
    // Lets `ms` pass on the manual clock, 20 ms at a time, as the pumps and polls run.
    void run(int ms) {
        // A step equals one frame. A time that is no multiple of 20 is rounded up: run(30)
        // advances 40 ms.
        for (int t = 0; t < ms; t += 20) {
            clock.advance(20);
            flushQueued(8);
        }
    }
    // Starts replay as a keyboard user would. Playing begins only after the recording has been
    // loaded, hence the polling.
    void playRow(const QString &id) {
        QTest::keyClick(row(id), Qt::Key_Return);
        QTRY_VERIFY(store->isPlaying());
    }
};

// These lie 10 and 20 minutes before panelNow() and on the day before, which decides the day
// headers and which ranges include them.
const QDateTime today1450 = QDateTime(QDate(2026, 3, 7), QTime(14, 50));
const QDateTime today1440 = QDateTime(QDate(2026, 3, 7), QTime(14, 40));
const QDateTime yesterday = QDateTime(QDate(2026, 3, 6), QTime(10, 0));

VoiceHistoryEntries sampleEntries() {
    return {entry("1000_1", kChannel, "G4XYZ", yesterday, false, {}, 60),
            entry("2000_2", kChannel, "K0ABC", today1440, false, "Alice", 150),
            entry("2500_3", "chn_b", "JA1AA", today1440.addSecs(300)),
            entry("3000_4", kChannel, "W1OST", today1450, true, {}, 100)};
}

} // namespace

// The tests up to details() need no store and no panel. The later ones each create a Fixture of
// their own, so recordings deleted in one are not missing in another.
class VoiceHistoryPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void durationText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00.0";
        QTest::newRow("tenths") << qint64(7300) << "0:07.3";
        // Tenths are cut off, not rounded: 59999 ms must not become 0:60.0 or 1:00.0.
        QTest::newRow("below a tenth") << qint64(59999) << "0:59.9";
        QTest::newRow("minute") << qint64(61020) << "1:01.0";
        QTest::newRow("ten minutes") << qint64(600000) << "10:00.0";
    }
    void durationText() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(history_panel::durationText(ms), text);
    }

    // Each row calls the function while the table is being filled, so labels() has only two
    // strings to compare.
    void labels_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("speed 0.75") << speedLabel(0.75) << "0.75×";
        QTest::newRow("speed 1") << speedLabel(1.0) << "1×";
        QTest::newRow("speed 1.25") << speedLabel(1.25) << "1.25×";
        QTest::newRow("speed 2") << speedLabel(2.0) << "2×";
        QTest::newRow("limit 16") << limitLabel(16) << "16 MB";
        QTest::newRow("limit 1024") << limitLabel(1024) << "1 GB";
        QTest::newRow("bytes") << sizeText(1023) << "1023 B";
        QTest::newRow("kilobytes") << sizeText(1024) << "1.0 KB";
        // The unit is chosen before rounding. 1048575 bytes is one short of a megabyte, so it
        // stays in KB and rounds up to 1024.0.
        QTest::newRow("top kilobytes") << sizeText(1048575) << "1024.0 KB";
        QTest::newRow("megabytes") << sizeText(1572864) << "1.5 MB";
        QTest::newRow("gigabytes") << sizeText(1073741824) << "1.0 GB";
        QTest::newRow("storage") << storageText(2048, 1048576) << "2.0 KB used · 1.0 MB free";
        QTest::newRow("today") << dayLabel(QDate(2026, 3, 7), QDate(2026, 3, 7)) << "Today, 3/7/2026";
        // Crosses the end of a month, so "Yesterday" has to come from date arithmetic and not from
        // comparing day numbers.
        QTest::newRow("yesterday") << dayLabel(QDate(2026, 2, 28), QDate(2026, 3, 1))
                                   << "Yesterday, 2/28/2026";
        QTest::newRow("older") << dayLabel(QDate(2025, 12, 30), QDate(2026, 3, 7)) << "12/30/2025";
        QTest::newRow("delete two") << deleteTitle(false, 2) << "Delete 2 voice messages?";
        QTest::newRow("delete all") << deleteTitle(true, 5) << "Delete all messages?";
        QTest::newRow("saved one") << savedNotice(1) << "Recording saved";
        QTest::newRow("saved several") << savedNotice(3) << "Continuous recording saved";
        QTest::newRow("no day") << noRecordingsNotice(QDate(2026, 1, 2))
                                << "No saved recordings for 1/2/2026.";
        // A selection takes precedence: with 3 selected the callsign is not used. With none
        // selected the callsign is the title, and without one a general title.
        QTest::newRow("sheet selected") << sheetTitle(3, "K0ABC") << "3 selected";
        QTest::newRow("sheet row") << sheetTitle(0, "K0ABC") << "K0ABC";
        QTest::newRow("sheet header") << sheetTitle(0, {}) << "Voice messages";
    }
    void labels() {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }

    // The facts and models are filled by position. A field added or moved in either struct shifts
    // the values here, often without a compile error, so check every row after such a change.
    void transportRules_data() {
        QTest::addColumn<TransportFacts>("facts");
        QTest::addColumn<TransportModel>("model");
        TransportModel idle{false,  true, "Edit recordings", false, false, true, false, false, true, true,
                            "Play", false};
        // Only the first fact is set and the rest take their defaults. Play is offered although
        // nothing has been selected.
        QTest::newRow("nothing selected acts on the newest") << TransportFacts{true} << idle;
        TransportModel playing{true, true, "Edit recordings", false, false, true, true, false,
                               true, true, "Pause",           true};
        QTest::newRow("playing with a newer one")
            << TransportFacts{true, true, true, false, false, false, true, false} << playing;
        TransportModel blocked{
            false, true, "Edit recordings", false, false, true, false, false, false, false, "Play", true};
        QTest::newRow("blocked") << TransportFacts{true, true, false, false, true, false, true, true}
                                 << blocked;
        // The same model as for blocked replay: while a recording loads, the transport buttons are
        // held back in the same way.
        TransportModel loading{
            false, true, "Edit recordings", false, false, true, false, false, false, false, "Play", true};
        QTest::newRow("loading") << TransportFacts{true, true, false, true, false, false, true, true}
                                 << loading;
        TransportModel selecting{false, true, "Done selecting", true, true, true, false, false,
                                 true,  true, "Play",           false};
        QTest::newRow("selecting two")
            << TransportFacts{true, false, false, false, false, false, false, false, true, 2} << selecting;
        // The row above has already stored its own copy, so the change affects only the next one.
        // During an export the selection stays as it is and only deleting is ruled out.
        selecting.deleteSelectedEnabled = false;
        QTest::newRow("selecting while exporting")
            << TransportFacts{true, false, false, false, false, true, false, false, true, 2} << selecting;
        TransportModel empty{false,  false, "Edit recordings", false, false, true, false, false, false, false,
                             "Play", false};
        QTest::newRow("no recordings") << TransportFacts{} << empty;
    }
    void transportRules() {
        QFETCH(TransportFacts, facts);
        QFETCH(TransportModel, model);
        QCOMPARE(transport(facts), model);
    }

    // The lists are compared in order, since this is the order the user sees in the menu.
    void actionLists_data() {
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("atRow");
        QTest::addColumn<bool>("exporting");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("row") << false << true << false
                             << QStringList{"Delete message",    "Delete all messages",   "Message details",
                                            "Select message",    "Select messages...",    "Select all",
                                            "Save recording...", "Save all recordings..."};
        QTest::newRow("header") << false << false << false
                                << QStringList{"Delete all messages", "Select all", "Save all recordings...",
                                               "Select messages..."};
        // Both flags are set, which shows that a selection replaces the row's own actions.
        QTest::newRow("selection") << true << true << false
                                   << QStringList{"Delete selected messages", "Save selected recordings...",
                                                  "Select all", "Clear selection"};
        // An empty list means that no menu is offered during an export, even at a row.
        QTest::newRow("exporting") << false << true << true << QStringList{};
    }
    void actionLists() {
        QFETCH(bool, selection);
        QFETCH(bool, atRow);
        QFETCH(bool, exporting);
        QFETCH(QStringList, labels);
        QStringList shown;
        for (const PanelAction &action : actions(selection, atRow, exporting))
            shown.append(action.label);
        QCOMPARE(shown, labels);
    }

    // The entries lie 2 minutes, 20 minutes, 2 hours and 30 hours in the past, and 10 minutes in
    // the future. The future one counts only under "All messages": the last 24 hours hold 3, while
    // all of them are 5.
    void rangeCounts() {
        const QDateTime now = panelNow();
        const VoiceHistoryEntries list{entry("1_1", kChannel, "A", now.addSecs(-120)),
                                       entry("1_2", kChannel, "A", now.addSecs(-20 * 60)),
                                       entry("1_3", kChannel, "A", now.addSecs(-2 * 3600)),
                                       entry("1_4", kChannel, "A", now.addSecs(-30 * 3600)),
                                       entry("1_5", kChannel, "A", now.addSecs(600))};
        QStringList labels;
        QList<bool> enabled;
        for (const RangeChoice &choice : rangeChoices(list, now)) {
            labels.append(choice.label);
            enabled.append(choice.enabled);
        }
        QCOMPARE(labels, (QStringList{"Choose manually", "Last 5 minutes (1)", "Last 30 minutes (2)",
                                      "Last 1 hour (2)", "Last 3 hours (3)", "Last 6 hours (3)",
                                      "Last 12 hours (3)", "Last 24 hours (3)", "All messages (5)"}));
        // With only the recording from 30 hours ago, "Last 5 minutes" at index 1 counts none and
        // must be disabled.
        QVERIFY(!rangeChoices({list.at(3)}, now).at(1).enabled);
        // The selection must agree with the count shown: "Last 30 minutes (2)" picks just those
        // two.
        QCOMPARE(rangeSelection(list, 30, now), (QSet<QString>{"1_1", "1_2"}));
    }

    void details() {
        // 365 frames × 20 ms are 7300 ms, or 0:07.3. At 12 kbit/s a frame takes 30 bytes, so the
        // file has 365 × 30 + 4 bytes of magic = 10954 bytes.
        VoiceHistoryEntry e =
            entry("1_1", kChannel, "K0ABC", QDateTime(QDate(2026, 3, 7), QTime(9, 5)), false, "Alice", 365);
        QCOMPARE(detailLines(e, QDate(2026, 3, 7)),
                 (QStringList{"Station: K0ABC", "Name: Alice", "Date: Today, 3/7/2026 " + timeText(e.time),
                              "Duration: 0:07.3", "Size: 10954 bytes (10.7 KB)",
                              "Format: Opus, mono, 12 kbps", "Direction: RX (received)"}));
        // The same entry turned into a sent one without a name. The name line must disappear
        // entirely, not stay with an empty value.
        e.outgoing = true;
        e.name.clear();
        QVERIFY(!detailLines(e, QDate(2026, 3, 7)).join('|').contains("Name: "));
        QVERIFY(detailLines(e, QDate(2026, 3, 7)).contains("Direction: TX (sent)"));
    }

    void listShowsTheChannelNewestFirstByDay() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        // Seeded oldest first and shown newest first. The recording of "chn_b" must not appear.
        QCOMPARE(f.rowIds(), (QStringList{"3000_4", "2000_2", "1000_1"}));
        const auto headers = f.panel->findChildren<QPushButton *>(
            QRegularExpression(QStringLiteral("^voiceHistoryDateHeader_")));
        // Three rows give two headers, as both recordings of 7 March share one.
        QCOMPARE(headers.size(), 2);
        QCOMPARE(headers.at(0)->text(), QStringLiteral("Today, 3/7/2026"));
        QCOMPARE(headers.at(1)->text(), QStringLiteral("Yesterday, 3/6/2026"));
        QCOMPARE(f.panel->findChildren<QCheckBox *>(QStringLiteral("voiceHistorySaveSwitch")).size(), 1);
        QCOMPARE(f.panel->findChildren<QCheckBox *>(QStringLiteral("voiceHistoryAutoPlaySwitch")).size(), 1);
        QCOMPARE(f.row("3000_4")->findChild<QLabel *>("voiceHistoryRowCallsign")->text(),
                 QStringLiteral("W1OST (you)"));
        QCOMPARE(f.row("2000_2")->findChild<QLabel *>("voiceHistoryRowName")->text(),
                 QStringLiteral("Alice"));
        QCOMPARE(f.row("2000_2")->findChild<QLabel *>("voiceHistoryRowDuration")->text(),
                 QStringLiteral("0:03.0"));
        QVERIFY(!f.row("3000_4")->accessibleName().isEmpty());
        QCOMPARE(f.find<QLabel>("voiceHistoryStorageText")->text(),
                 storageText(f.store->storedBytes(), f.store->remainingBytes()));
        QCOMPARE(f.find<QComboBox>("voiceHistoryStorageLimit")->currentText(), QStringLiteral("64 MB"));
        // One avatar request per station for the panel's life.
        QCOMPARE(f.avatarRequests, (QStringList{"W1OST", "K0ABC", "G4XYZ"}));
        // Drawing the list again must not ask for the same avatars again. After the change of
        // channel the count rises only from 3 to 4, for JA1AA.
        f.panel->render();
        f.panel->setChannelId("chn_b");
        flushQueued();
        QCOMPARE(f.rowIds(), QStringList{"2500_3"});
        QCOMPARE(f.avatarRequests.size(), 4);

        // A channel without recordings keeps the switches, so saving can still be turned on there,
        // but has nothing to act on or play.
        f.panel->setChannelId("chn_empty");
        QCOMPARE(f.find<QLabel>("voiceHistoryEmpty")->text(),
                 QStringLiteral("No saved voice conversations yet.\n"
                                "Transmissions sent and received in this channel will appear here."));
        QVERIFY(f.find<QCheckBox>("voiceHistorySaveSwitch"));
        QVERIFY(!f.find<QToolButton>("voiceHistoryActions")->isEnabled());
        QVERIFY(!f.find<QToolButton>("voiceHistoryPlay")->isEnabled());

        // Without a store the panel must show the signed-out text at once. This is also the state
        // in which it no longer uses the store.
        f.panel->setStore(nullptr);
        QVERIFY(f.find<QLabel>("voiceHistorySignedOut")->isVisible());
        QCOMPARE(f.find<QLabel>("voiceHistorySignedOut")->text(),
                 QStringLiteral("Sign in to view saved voice conversations."));
    }

    // Play, pause, seek and speed reach the history channel's clip player; its
    // positions move the seek bar at the chosen speed.
    void transportDrivesTheChannel() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        DesktopClipPlayer *player = f.store->channel()->player();
        auto *play = f.find<QToolButton>("voiceHistoryPlay");
        auto *seek = f.find<QSlider>("voiceHistorySeek");
        QVERIFY(!seek->isEnabled());
        // Nothing is selected yet, so the newest recording's length is shown: 100 frames × 20 ms =
        // 2.0 seconds.
        QCOMPARE(f.find<QLabel>("voiceHistoryDuration")->text(), QStringLiteral("0:02.0"));

        f.playRow("2000_2");
        QVERIFY(player->playing());
        QCOMPARE(player->speed(), 1.0);
        QCOMPARE(play->accessibleName(), QStringLiteral("Pause"));
        // The seek bar counts milliseconds: 150 frames × 20 ms = 3000.
        QCOMPARE(seek->maximum(), 3000);
        QVERIFY(seek->isEnabled());
        QVERIFY(f.row("2000_2")->property("current").toBool());

        f.run(1000);
        // The position may trail the clock by up to 300 ms, but it must not run ahead of the
        // second that has passed.
        QVERIFY2(seek->value() >= 700 && seek->value() <= 1000, qPrintable(QString::number(seek->value())));
        QCOMPARE(f.find<QLabel>("voiceHistoryPosition")->text(), history_panel::durationText(seek->value()));
        // A second holds 50 frames. 40 are enough to show that the audio really reached the host.
        QVERIFY(f.host.frames >= 40);

        // 1.5×: the next second of the clock moves the position by about 1.5 s.
        auto *speed = f.find<QToolButton>("voiceHistorySpeed");
        QAction *fast = nullptr;
        // The speed is picked by its label, as the user would, so a missing or renamed entry fails
        // the check that follows.
        for (QAction *action : speed->menu()->actions())
            if (action->text() == QStringLiteral("1.5×"))
                fast = action;
        QVERIFY(fast);
        fast->trigger();
        QTRY_COMPARE(player->speed(), 1.5);
        QCOMPARE(speed->text(), QStringLiteral("1.5×"));
        const int before = seek->value();
        f.run(1000);
        // At 1.5× a second of the clock should move the position by 1500 ms; 300 ms either way is
        // allowed.
        const int moved = seek->value() - before;
        QVERIFY2(moved >= 1200 && moved <= 1800, qPrintable(QString::number(moved)));

        // A drag shows the dragged position and seeks on release.
        seek->setSliderDown(true);
        seek->setSliderPosition(600);
        QCOMPARE(f.find<QLabel>("voiceHistoryPosition")->text(), QStringLiteral("0:00.6"));
        seek->setSliderDown(false);
        // The player may be off by two frames of 20 ms, whereas the store must report exactly the
        // position asked for.
        QTRY_VERIFY(std::abs(player->positionMs() - 600) <= 40);
        QCOMPARE(f.store->positionMs(), 600);

        // From the keyboard: the right arrow seeks a second on.
        seek->setFocus();
        QTest::keyClick(seek, Qt::Key_Right);
        // 600 ms plus one step of 1000 ms. The clock has not been advanced since the drag, so no
        // replay time needs to be added.
        QTRY_VERIFY(std::abs(player->positionMs() - 1600) <= 40);

        // Space on the focused Play/Pause button pauses; the position stays.
        play->setFocus();
        QTest::keyClick(play, Qt::Key_Space);
        QTRY_VERIFY(!f.store->isPlaying());
        QVERIFY(!player->playing());
        QCOMPARE(play->accessibleName(), QStringLiteral("Play"));
        QVERIFY(f.store->positionMs() >= 1600);

        // The neighbours: "Recording above" plays the newer one.
        QVERIFY(f.find<QToolButton>("voiceHistoryNewer")->isEnabled());
        QVERIFY(f.find<QToolButton>("voiceHistoryOlder")->isEnabled());
        f.find<QToolButton>("voiceHistoryNewer")->click();
        QTRY_VERIFY(f.store->isPlaying());
        QCOMPARE(f.store->selectedId(), QStringLiteral("3000_4"));
        QVERIFY(!f.find<QToolButton>("voiceHistoryNewer")->isEnabled());

        // Review ends when the panel stops showing: replay pauses.
        QVERIFY(f.store->isReviewing());
        // The store has to stop at once when the panel is hidden. The player follows
        // asynchronously, which is why only its state is polled.
        f.panel->setShowing(false);
        QVERIFY(!f.store->isReviewing());
        QVERIFY(!f.store->isPlaying());
        QTRY_VERIFY(!player->playing());
    }

    void floatingDateFollowsTheTopRow() {
        Fixture f;
        VoiceHistoryEntries many;
        // Eight recordings for each of two days, each only 0.1 seconds long. arg() replaces both
        // "%1" in the id, so the first becomes "100_100".
        for (int i = 0; i < 16; ++i)
            many.append(entry(QStringLiteral("%1_%1").arg(100 + i), kChannel, "K0ABC",
                              (i < 8 ? yesterday : today1440).addSecs(i * 60), false, {}, 5));
        f.seed(many);
        f.open();
        // Made small so that the rows do not fit. Without overflow the scroll bar would have no
        // range and the floating date nothing to do.
        f.panel->resize(420, 360);
        flushQueued();
        auto *floating = f.find<QPushButton>("voiceHistoryFloatingDate");
        QVERIFY(!floating->isVisible());
        auto *scroll = f.find<QScrollArea>("voiceHistoryScroll");
        // At the bottom only older rows are in view and their header has scrolled away, so the
        // floating date must name yesterday.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTRY_VERIFY(floating->isVisible());
        QCOMPARE(floating->text(), QStringLiteral("Yesterday, 3/6/2026"));
        // Four pixels from the top the floating date must be gone again.
        scroll->verticalScrollBar()->setValue(4);
        QTRY_VERIFY(!floating->isVisible());
    }

    void blockedReplayIsShownAndRefused() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        auto *notice = f.find<QLabel>("voiceHistoryBlocked");
        QVERIFY(!notice->isVisible());
        // The own station holds PTT while its request waits for the floor.
        VoiceHistorySync transmitting;
        transmitting.station = "W1OST";
        transmitting.channelId = kChannel;
        transmitting.pressActive = true;
        // Hands the store the live state of the conversation. The held button alone must block
        // replay, although no floor has been granted.
        f.store->synchronize(transmitting);
        flushQueued();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("Live conversation active. Replay is paused."));
        QVERIFY(!f.find<QToolButton>("voiceHistoryPlay")->isEnabled());
        QVERIFY(!f.find<QToolButton>("voiceHistoryReplay")->isEnabled());
        // The row itself stays reachable by keyboard, so the refusal has to come from behind the
        // disabled buttons as well. Neither loading nor playing may start.
        QTest::keyClick(f.row("2000_2"), Qt::Key_Return);
        flushQueued();
        QVERIFY(!f.store->isLoading() && !f.store->isPlaying());
        // An empty state means that nothing is live any more, which must lift the block.
        f.store->synchronize({});
        flushQueued();
        QVERIFY(!notice->isVisible());
    }

    void failedReplayShowsTheStoreError() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        auto *error = f.find<QLabel>("voiceHistoryError");
        QVERIFY(!error->isVisible());
        // The file goes behind the store's back: the replay cannot be built.
        QVERIFY(QFile::remove(f.accountDir() + "/2000_2.osvh"));
        QTest::keyClick(f.row("2000_2"), Qt::Key_Return);
        // The failure shows up only once loading has ended. The error label is then expected
        // without further waiting.
        QTRY_VERIFY(!f.store->isLoading());
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), VoiceHistory::unavailableText());
    }

    void deleteOneAtOnceAndSeveralAfterConfirming() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        // From the row's menu with nothing selected: no question.
        QMenu *menu = f.panel->_showRowMenu("1000_1", f.row("1000_1")->mapToGlobal(QPoint(10, 10)));
        QVERIFY(menu);
        QAction *remove = nullptr;
        // Finds the action by its data, not its text, so the label can be checked separately.
        for (QAction *action : menu->actions())
            if (action->data().toString() == "delete")
                remove = action;
        QCOMPARE(remove->text(), QStringLiteral("Delete message"));
        remove->trigger();
        // Triggering the action from code does not close the menu as a click would, so it is
        // closed by hand.
        menu->close();
        QTRY_COMPARE(f.rowIds(), (QStringList{"3000_4", "2000_2"}));
        QVERIFY(!openModal<QDialog>());
        // The recording must be gone from the disk too, not just from the list.
        QVERIFY(!QFile::exists(f.accountDir() + "/1000_1.osvh"));

        // Two selected from the keyboard, deleted after the question.
        auto *edit = f.find<QPushButton>("voiceHistoryEdit");
        QCOMPARE(edit->text(), QStringLiteral("Edit recordings"));
        edit->click();
        QCOMPARE(edit->text(), QStringLiteral("Done selecting"));
        // In selection mode Space toggles a row.
        QTest::keyClick(f.row("3000_4"), Qt::Key_Space);
        QTest::keyClick(f.row("2000_2"), Qt::Key_Space);
        QCOMPARE(f.panel->selectedIds().size(), 2);
        QCOMPARE(f.find<QLabel>("voiceHistorySelectedCount")->text(), QStringLiteral("2 selected"));
        QVERIFY(f.row("2000_2")->property("selected").toBool());
        f.find<QToolButton>("voiceHistoryDeleteSelected")->click();
        QDialog *ask = openModal<QDialog>();
        QVERIFY(ask);
        QCOMPARE(ask->findChild<QLabel *>("dialogTitle")->text(), QStringLiteral("Delete 2 voice messages?"));
        QCOMPARE(ask->findChild<QLabel *>("voiceHistoryDeleteDialogText")->text(),
                 QStringLiteral("These recordings will be deleted from this phone."));
        // Escape keeps them.
        QTest::keyClick(ask, Qt::Key_Escape);
        QTRY_VERIFY(!openModal<QDialog>());
        QCOMPARE(f.rowIds().size(), 2);
        // Cancelling kept the selection, so the same button asks about the same two recordings
        // again.
        f.find<QToolButton>("voiceHistoryDeleteSelected")->click();
        ask = openModal<QDialog>();
        ask->findChild<QPushButton *>("voiceHistoryDeleteDialogConfirm")->click();
        QTRY_VERIFY(f.rowIds().isEmpty());
        // Deleting the last selected rows also leaves selection mode. The recording in "chn_b"
        // must survive.
        QVERIFY(!f.panel->selectionMode());
        QVERIFY(f.store->entriesFor(kChannel).isEmpty());
        QCOMPARE(f.store->entriesFor("chn_b").size(), 1);
    }

    // A long export shows the busy state where the user acted and leaves the
    // window working; the saved file holds both recordings.
    void exportShowsBusyAndSaves() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        // A fresh latch is closed, so the save dialog stays unanswered and the export keeps
        // running until release().
        f.saveGate.emplace();
        f.saveAnswer = f.dir.filePath("saved.wav");
        QSignalSpy notices(f.panel.get(), &VoiceHistoryPanel::notice);
        // Selects the channel's three recordings; toggling 1000_1 then leaves the two of today.
        f.panel->_runAction("select_all");
        f.panel->_toggleSelected("1000_1");
        QCOMPARE(f.panel->selectedIds().size(), 2);
        f.panel->_runAction("save");
        auto *actions = f.find<QToolButton>("voiceHistoryActions");
        auto *busy = f.find<QWidget>("voiceHistoryExportBusy");
        // The export must count as running as soon as the action returns, before the dialog has
        // been asked for. That is what keeps a second one from starting.
        QVERIFY(f.store->isExporting());
        QTRY_COMPARE(f.saveNames.size(), 1);
        QVERIFY(busy->isVisible());
        QVERIFY(!actions->isVisible());
        QVERIFY(!f.find<QToolButton>("voiceHistoryDeleteSelected")->isEnabled());
        // Matches the empty action list for a running export: there is nothing to show, so no menu
        // is created.
        QVERIFY(!f.panel->_showRowMenu("2000_2", QPoint()));
        QVERIFY(f.saveNames.first().startsWith("Ostrel_voice_"));
        QVERIFY(f.saveNames.first().endsWith(".wav"));
        // The window keeps working meanwhile.
        f.find<QCheckBox>("voiceHistoryAutoPlaySwitch")->click();
        // Auto-play was on before the click, so this shows that the switch still reaches the store
        // during the export.
        QVERIFY(!f.store->autoPlay());
        QCOMPARE(notices.size(), 0);

        f.saveGate->release();
        QTRY_VERIFY(!f.store->isExporting());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Continuous recording saved"));
        QVERIFY(!busy->isVisible());
        QVERIFY(actions->isVisible());
        QFile saved(*f.saveAnswer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray header = saved.read(44);
        QCOMPARE(header.left(4), QByteArray("RIFF"));
        // Offset 40 of a plain 44-byte WAV header holds the length of the sound data. Two
        // recordings of 100 and 150 frames at 1920 bytes each give 480000, with no gap between
        // them.
        QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 40), quint32((100 + 150) * 1920));
        QCOMPARE(saved.size(), 44 + (100 + 150) * 1920);

        // One recording, dialog cancelled: no notice.
        f.panel->_runAction("unselect");
        // Without the gate the dialog answers at once, and without an answer it counts as
        // cancelled.
        f.saveGate.reset();
        f.saveAnswer.reset();
        f.panel->_runAction("save", "2000_2");
        QTRY_VERIFY(!f.store->isExporting());
        QCOMPARE(f.saveNames.size(), 2);
        // A single recording is named after its station, while the joined one above gets a general
        // name.
        QVERIFY(f.saveNames.last().startsWith("K0ABC_"));
        // Still the one notice from the first export: cancelling is not reported.
        QCOMPARE(notices.size(), 1);
    }

    void sheetsFromTheKeyboard() {
        Fixture f;
        f.seed(sampleEntries());
        f.open();
        auto *actions = f.find<QToolButton>("voiceHistoryActions");
        actions->setFocus();
        QTest::keyClick(actions, Qt::Key_Space);
        QDialog *sheet = openModal<QDialog>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QLabel *>("voiceHistorySheetTitle")->text(),
                 QStringLiteral("Voice messages"));
        QVERIFY(sheet->findChild<QPushButton *>("voiceHistoryAction_delete_all"));
        // The sheet was opened from the header button, so it has no single recording whose details
        // it could show.
        QVERIFY(!sheet->findChild<QPushButton *>("voiceHistoryAction_details"));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!openModal<QDialog>());

        // "Select messages...": the range sheet, "Last 30 minutes" picks today's two.
        f.panel->_runAction("select_range", "1000_1");
        sheet = openModal<QDialog>();
        QVERIFY(sheet);
        // The number in the name is the position in the list of ranges: 0 is "Choose manually", 1
        // the last 5 minutes, 2 the last 30. Today's recordings are 10 and 20 minutes old, so
        // range 1 is empty and range 2 holds both.
        auto *last30 = sheet->findChild<QPushButton *>("voiceHistoryRange_2");
        QCOMPARE(last30->text(), QStringLiteral("Last 30 minutes (2)"));
        QVERIFY(!sheet->findChild<QPushButton *>("voiceHistoryRange_1")->isEnabled());
        last30->click();
        QTRY_VERIFY(!openModal<QDialog>());
        QVERIFY(f.panel->selectionMode());
        QCOMPARE(f.panel->selectedIds(), (QSet<QString>{"3000_4", "2000_2"}));

        // Details of a row, closed by Escape.
        f.panel->_runAction("unselect");
        f.panel->_runAction("details", "2000_2");
        QDialog *details = openModal<QDialog>();
        QVERIFY(details);
        QVERIFY(details->findChild<QLabel *>("voiceHistoryDetailsText")->text().contains("Station: K0ABC"));
        QTest::keyClick(details, Qt::Key_Escape);
        QTRY_VERIFY(!openModal<QDialog>());

        // The date header opens the chooser on its day, limited to the recordings' days.
        f.panel->findChild<QPushButton *>("voiceHistoryDateHeader_2026-03-06")->click();
        QDialog *chooser = openModal<QDialog>();
        QVERIFY(chooser);
        auto *calendar = chooser->findChild<QCalendarWidget *>("voiceHistoryCalendar");
        QVERIFY(calendar);
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 6));
        // The limits are the days of the oldest and the newest recording in the channel, so other
        // days cannot be picked in the calendar.
        QCOMPARE(calendar->minimumDate(), QDate(2026, 3, 6));
        QCOMPARE(calendar->maximumDate(), QDate(2026, 3, 7));
        QTest::keyClick(chooser, Qt::Key_Escape);
        QTRY_VERIFY(!openModal<QDialog>());

        // A day without recordings says so; one with them scrolls there.
        QSignalSpy notices(f.panel.get(), &VoiceHistoryPanel::notice);
        // Goes past the calendar, which would not offer 5 March, to reach the case of a day
        // without recordings.
        f.panel->_jumpToDate(QDate(2026, 3, 5));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("No saved recordings for 3/5/2026."));
    }

    void storageLimitBelowUseAsksFirst() {
        Fixture f;
        // Four recordings of 30 minutes at 24 kbit/s: 20.6 MiB, above a 16 MiB budget.
        VoiceHistoryEntries big;
        for (int i = 0; i < 4; ++i) {
            // The ids run from 5000_0, the oldest, to 5003_3, the newest. 90000 frames × 20 ms are
            // 30 minutes.
            VoiceHistoryEntry e = entry(QStringLiteral("500%1_%1").arg(i), kChannel, "K0ABC",
                                        today1440.addSecs(i * 60), false, {}, 90000);
            e.bitrate = 24000;
            big.append(e);
        }
        QDir().mkpath(f.accountDir());
        QJsonArray index;
        for (const VoiceHistoryEntry &e : big) {
            // Only the sizes and magic are checked when the store opens.
            QFile out(f.accountDir() + "/" + e.fileName());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(VoiceHistoryEntry::magicFor(e.bitrate));
            // Extends the file to the size its entry claims: at 60 bytes a frame, 90000 × 60 + 4 =
            // 5400004 bytes. This avoids encoding two hours of sound.
            QVERIFY(out.resize(e.sizeBytes()));
            index.append(e.toJson());
        }
        QFile indexFile(f.accountDir() + "/index.json");
        QVERIFY(indexFile.open(QIODevice::WriteOnly));
        indexFile.write(QJsonDocument(index).toJson());
        // The store reads the index in the same scope, so the file has to be closed, and thereby
        // written out, before open().
        indexFile.close();
        f.open();
        QCOMPARE(f.rowIds().size(), 4);
        auto *limit = f.find<QComboBox>("voiceHistoryStorageLimit");
        QCOMPARE(limit->toolTip(), QStringLiteral("Recording storage for all channels on this phone. Oldest "
                                                  "recordings are removed when full."));

        // 21600016 bytes are in use, more than 16 MB allows, so the panel must ask before anything
        // is deleted.
        f.panel->_chooseLimit(16);
        QDialog *ask = openModal<QDialog>();
        QVERIFY(ask);
        QCOMPARE(ask->findChild<QLabel *>("dialogTitle")->text(),
                 QStringLiteral("Reduce recording storage?"));
        QCOMPARE(
            ask->findChild<QLabel *>("voiceHistoryReduceDialogText")->text(),
            QStringLiteral("Changing the limit to 16 MB will delete the oldest recordings across channels on "
                           "this phone until they fit. This cannot be undone."));
        ask->findChild<QPushButton *>("voiceHistoryReduceDialogCancel")->click();
        QTRY_VERIFY(!openModal<QDialog>());
        // After cancelling, the limit in the store and the one shown in the box must both be the
        // old 64 MB.
        QCOMPARE(f.store->storageLimitMb(), 64);
        QCOMPARE(limit->currentText(), QStringLiteral("64 MB"));

        // A limit above the present use deletes nothing, so it is applied without a question.
        f.panel->_chooseLimit(128);
        QVERIFY(!openModal<QDialog>());
        QTRY_COMPARE(f.store->storageLimitMb(), 128);
        QCOMPARE(limit->currentText(), QStringLiteral("128 MB"));

        f.panel->_chooseLimit(16);
        openModal<QDialog>()->findChild<QPushButton *>("voiceHistoryReduceDialogConfirm")->click();
        QTRY_COMPARE(f.store->storageLimitMb(), 16);
        // Three files take 16200012 bytes and fit into 16 MiB, which is 16777216; four do not.
        // Only the oldest, 5000_0, may therefore be removed.
        QTRY_COMPARE(f.rowIds(), (QStringList{"5003_3", "5002_2", "5001_1"}));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include must follow the
// class it belongs to.
QTEST_MAIN(VoiceHistoryPanelTest)
#include "tst_voice_history_panel.moc"
