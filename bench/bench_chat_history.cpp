// What the screens' thread pays while chat messages arrive into a long history:
// its CPU time per stored message and the longest stall of its event loop (a
// 1 ms timer's worst gap), beside the time to write the same index bytes once.
// Run the same bench on two builds to compare them.

#include "app/core/unhandled_error.h"
#include "app/history/chat_history.h"
#include "app/history/desktop_history_channel.h"
#include "tests/support/task_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <ctime>

using namespace ostrel;

namespace {

// Seeding uses numbers 0 to 4999 and the arrivals 5000 to 5199, so no arriving message repeats a
// stored id.
constexpr int kStored = 5000;
constexpr int kArriving = 200;

// Counts only the calling thread's CPU time, so time asleep in the event loop and work on other
// threads stay out of it.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The number gives both a distinct id and a rising time: chat(42) is msg_00000042 at 1700000042.
QJsonObject chat(int n) {
    return QJsonObject{
        {QStringLiteral("message_id"), QStringLiteral("msg_%1").arg(n, 8, 10, QLatin1Char('0'))},
        {QStringLiteral("timestamp"), 1'700'000'000.0 + n},
        {QStringLiteral("station"), QStringLiteral("K2TALK")},
        {QStringLiteral("channel_id"), QStringLiteral("chn_worldwide")},
        {QStringLiteral("text"), QStringLiteral("Signal report %1: 5 and 9 into the club station, "
                                                "thanks for the contact and 73 from the "
                                                "hilltop.")
                                     .arg(n)}};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir base;
    // Settings, history and the later copy all live in the temporary directory, which is removed
    // when `base` is destroyed. It is declared before the store and so outlives it.
    QSettings settings(base.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    DesktopHistoryChannel::Environment channel;
    channel.baseDirectory = [dir = base.filePath(QStringLiteral("history"))] {
        return std::optional<QString>(dir);
    };
    ChatHistory::Environment environment;
    environment.accountId = QStringLiteral("bench-account");
    environment.preferences = &settings;
    environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
    ChatHistory store(std::move(environment));
    test::waitTask(store.ready());

    QList<QJsonObject> seed;
    for (int n = 0; n < kStored; ++n)
        seed.append(chat(n));
    // The whole seed goes in as one upsert and is waited for before any clock starts, so filling
    // the history is not measured.
    test::waitTask(store.upsert(seed), 120000);

    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The gap runs from one tick to the next, so it includes the timer's own 1 ms interval.
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();

    // Messages arrive from the event loop, as they do from the gateway, one every 40 ms.
    const double cpuBefore = threadCpuMs();
    int next = kStored;
    QTimer arrivals;
    arrivals.setInterval(40);
    QObject::connect(&arrivals, &QTimer::timeout, [&] {
        // Not waited for here, so a slow upsert does not hold back the handler.
        runDetached(store.upsert(chat(next)), "Bench upsert");
        if (++next == kStored + kArriving)
            arrivals.stop();
    });
    arrivals.start();
    // Ends when the last message has been handed over, not when it is stored. Waiting for events
    // lets the thread sleep, which keeps idle time out of the CPU figure.
    while (next < kStored + kArriving)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The time until this empty upsert completes still counts in both figures.
    test::waitTask(store.upsert(QList<QJsonObject>{}), 60000);
    // A stall that has just ended may not have had its tick yet, so the open gap is counted too.
    longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
    // Includes the small cost of the two timers, which run on this thread as well.
    const double cpuPerMessage = (threadCpuMs() - cpuBefore) / kArriving;
    ticker.stop();

    // The floor: writing the same index bytes once, durably.
    QFile index(store.directory() + QStringLiteral("/index.json"));
    index.open(QIODevice::ReadOnly);
    const QByteArray bytes = index.readAll();
    QElapsedTimer plain;
    plain.start();
    // QSaveFile writes to a temporary file that commit() renames into place, so the time is taken
    // only after commit() returns.
    QSaveFile copy(base.filePath(QStringLiteral("copy.json")));
    copy.open(QIODevice::WriteOnly);
    copy.write(bytes);
    copy.commit();
    const double plainMs = plain.nsecsElapsed() / 1e6;

    out << "chat history, " << kStored << " stored messages (index " << bytes.size() / 1024 << " KiB), "
        << kArriving << " arriving one by one\n";
    // A ratio to the same disk's plain write: 3 ms per message against a 2 ms write prints 1.5.
    out << "  screens' thread CPU per message / one plain index write: " << cpuPerMessage / plainMs << "\n";
    out << "  longest event-loop stall / one plain index write:        " << longestGapNs / 1e6 / plainMs
        << "\n";
    out << "  (raw: cpu " << cpuPerMessage << " ms, stall " << longestGapNs / 1e6 << " ms, plain write "
        << plainMs << " ms)\n";
    test::waitTask(store.close());
    return 0;
}
