/*
 * Checks how a later copy of the desktop program finds the one already running, first with
 * SingleInstance objects inside the test process, then with real child processes. The two sides of
 * a case meet through the runtime folder of one Session, where a claim made by one is seen by the
 * other. Objects in the test process run on a FakeClock that moves only through advance(), so
 * retries and deadlines cost no real time; child processes run on real time, bounded by
 * processTimeoutMs. A listening instance calls claim() before listen().
 */
#include "host/single_instance.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcorotask.h>

#include <csignal>

using namespace ostrel;
using namespace ostrel::host;

namespace {

// A ceiling, not a delay: the waits that use it return as soon as their condition holds.
constexpr int processTimeoutMs = 30000;

// A private session for the program: its own runtime and configuration folders.
class Session {
public:
    Session() {
        QDir(_dir.path()).mkpath(QStringLiteral("runtime"));
        // Owner-only access is what XDG_RUNTIME_DIR calls for; mkpath() alone would leave the mode
        // to the umask.
        QFile::setPermissions(runtime(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString runtime() const { return _dir.filePath(QStringLiteral("runtime")); }
    QString config() const { return _dir.filePath(QStringLiteral("config")); }
    // Must match the file the program itself uses under XDG_CONFIG_HOME. Otherwise setOption()
    // would have no effect and hasSavedPlacement() would answer false whatever the program did.
    QString hostIni() const { return config() + QStringLiteral("/Ostrel/DesktopHost.ini"); }
    QString socketPath() const {
        return runtime() + QLatin1Char('/') + QLatin1String(SingleInstance::instanceName);
    }

    // The QSettings destructor writes the file, so the option is on disk when this returns. Call
    // it before start().
    void setOption(const QString &name, int value) const {
        QSettings ini(hostIni(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("DesktopOptions/") + name, value);
    }
    bool hasSavedPlacement() const {
        const QSettings ini(hostIni(), QSettings::IniFormat);
        return ini.contains(QStringLiteral("DesktopWindow/Width"));
    }

    // Returns without waiting for the program to start. The Session must outlive the process,
    // because its folders vanish with it; declaring the process after the Session ensures that.
    std::unique_ptr<QProcess> start() const {
        auto process = std::make_unique<QProcess>();
        // Begins with the inherited environment, so library and search paths survive, and then
        // replaces just the values that would tie the child to the user's session.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("OSTREL_SERVICE_HOST"), QStringLiteral("https://127.0.0.1:1"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(ostrel::test::desktopBinary(), {});
        return process;
    }

private:
    QTemporaryDir _dir;
};

// The program handles SIGTERM once its handler shows in /proc.
bool catchesTermination(const QProcess &process) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Files under /proc report a size of zero, so the content is read in one go instead of looping
    // until atEnd().
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The value is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so a
        // mask of 4000 shifted right by 14 gives 1. Before that bit is set, terminate() would kill
        // the process by default action and endsCleanly() would fail.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

// Moves the clock on and lets the coroutines waiting on it resume.
void advance(FakeClock &clock, int ms) {
    clock.advance(ms);
    // Delivers only events already queued. Socket traffic needs a running event loop, which is why
    // activation counts are awaited with QTRY_COMPARE.
    QCoreApplication::sendPostedEvents();
}

bool endsCleanly(QProcess &process) {
    // Call this while QProcess still counts the program as running: waitForFinished() returns
    // false for one already seen to finish. Exit status and code mean something only after that
    // wait.
    return process.waitForFinished(processTimeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstClaimsLaterActivates() {
        Session session;
        FakeClock clock;
        SingleInstance first(session.runtime(), clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        SingleInstance later(session.runtime(), clock);
        QCOMPARE(later.claim(), SingleInstance::Claim::AlreadyRunning);
        // waitFor() runs an event loop, so both ends can work in this one thread. Nobody moves the
        // clock here, so the first attempt has to succeed.
        QVERIFY(QCoro::waitFor(later.activateRunningInstance()));
        QTRY_COMPARE(activations.size(), 1);
    }

    void givesUpAfterThirtyAttempts() {
        Session session;
        FakeClock clock;
        SingleInstance first(session.runtime(), clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First); // holds the lock, never listens

        SingleInstance later(session.runtime(), clock);
        // Empty means still trying, false means gave up, true means delivered.
        std::optional<bool> delivered;
        // The coroutine reaches its captures through the lambda object, so the lambda is a named
        // local that outlives the task.
        auto run = [&]() -> QCoro::Task<> { delivered = co_await later.activateRunningInstance(); };
        auto task = run();
        // 30 attempts, 100 ms apart: the answer comes after 29 pauses.
        for (int pause = 1; pause < 29; ++pause) {
            // Attempt 1 runs at 0 ms, so 28 pauses reach 2800 ms and attempt 29. The last pause,
            // at 2900 ms, brings attempt 30 and the answer.
            advance(clock, 100);
            QVERIFY2(!delivered, qPrintable(QStringLiteral("gave up after %1 pauses").arg(pause)));
        }
        advance(clock, 100);
        QCOMPARE(delivered, std::optional(false));
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void reachesAnInstanceThatListensLate() {
        Session session;
        FakeClock clock;
        SingleInstance first(session.runtime(), clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        SingleInstance later(session.runtime(), clock);
        std::optional<bool> delivered;
        auto run = [&]() -> QCoro::Task<> { delivered = co_await later.activateRunningInstance(); };
        auto task = run();
        for (int pause = 0; pause < 5; ++pause)
            advance(clock, 100);
        QVERIFY(!delivered);
        // Attempts 1 to 6 have failed by 500 ms; the one at 600 ms is the first to find a
        // listener.
        QVERIFY(first.listen());
        advance(clock, 100);
        QCOMPARE(delivered, std::optional(true));
        QTRY_COMPARE(activations.size(), 1);
    }

    void unusableDirectoryStartsUnguarded() {
        FakeClock clock;
        SingleInstance instance(QStringLiteral("/nonexistent/ostrel-runtime"), clock);
        QCOMPARE(instance.claim(), SingleInstance::Claim::Unguarded);
    }

    void peersMustSendTheMessage_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("advanceMs");
        QTest::newRow("another message") << QByteArray("Ostrel.Desktop.Quit\n") << 0;
        QTest::newRow("message prefix") << QByteArray("Ostrel.Desktop.Activate.Now\n") << 0;
        // Has no newline and no clock movement, so neither a finished line nor the deadline can
        // end this connection; its length must.
        QTest::newRow("endless line") << QByteArray(300, 'x') << 0;
        QTest::newRow("silent peer") << QByteArray() << SingleInstance::peerDeadlineMs;
    }
    void peersMustSendTheMessage() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, advanceMs);
        Session session;
        FakeClock clock;
        SingleInstance first(session.runtime(), clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        QLocalSocket peer;
        peer.connectToServer(first.serverName());
        QVERIFY(peer.waitForConnected(processTimeoutMs));
        peer.write(bytes);
        peer.flush();
        if (advanceMs > 0) {
            // Advancing before the timer exists would start the deadline late and spoil the count.
            QTRY_COMPARE(clock.activeTimerCount(), 1); // accepted, deadline running
            advance(clock, advanceMs - 1);
            // Real time for a premature disconnect to reach the peer; without it the state could
            // still read as connected.
            QTest::qWait(50);
            QCOMPARE(peer.state(), QLocalSocket::ConnectedState);
            advance(clock, 1);
        }
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(activations.size(), 0);
    }

    void secondProgramActivatesFirstAndExits() {
        Session session;
        FakeClock clock;
        SingleInstance first(session.runtime(), clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        auto second = session.start();
        // This wait blocks without running the event loop, so the child has to finish before
        // `first` handles its connection. The activation shows up in the wait below.
        QVERIFY(endsCleanly(*second));
        QTRY_COMPARE(activations.size(), 1);
        QVERIFY(!session.hasSavedPlacement()); // it never opened a window
    }

    void allowMultipleInstancesStartsAnother() {
        Session session;
        session.setOption(QStringLiteral("allowMultipleInstances"), 1);
        FakeClock clock;
        SingleInstance first(session.runtime(), clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QVERIFY(first.listen());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        auto another = session.start();
        // Until exec the child still carries our own signal handlers.
        QVERIFY(another->waitForStarted(processTimeoutMs));
        // Also stops when the program dies early, so a failed start is reported by the next check
        // instead of after the full timeout.
        QTRY_VERIFY_WITH_TIMEOUT(catchesTermination(*another) || another->state() == QProcess::NotRunning,
                                 processTimeoutMs);
        QCOMPARE(another->state(), QProcess::Running);
        another->terminate();
        QVERIFY(endsCleanly(*another));
        QCOMPARE(activations.size(), 0);
        // It ran a window of its own: closing saved its placement.
        QVERIFY(session.hasSavedPlacement());
    }

    void twoProgramsOneWindow() {
        Session session;
        auto first = session.start();
        // The second program may start only once the first is listening, or the two would race for
        // the claim.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(session.socketPath()) ||
                                     first->state() == QProcess::NotRunning,
                                 processTimeoutMs);
        QCOMPARE(first->state(), QProcess::Running);

        auto second = session.start();
        QVERIFY(endsCleanly(*second));
        QCOMPARE(first->state(), QProcess::Running);

        first->terminate();
        QVERIFY(endsCleanly(*first));
        QVERIFY(session.hasSavedPlacement());
        // The lock went with it.
        FakeClock clock;
        SingleInstance next(session.runtime(), clock);
        QCOMPARE(next.claim(), SingleInstance::Claim::First);
    }

    void crashedInstanceDoesNotBlock() {
        Session session;
        auto crashed = session.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(session.socketPath()) ||
                                     crashed->state() == QProcess::NotRunning,
                                 processTimeoutMs);
        // SIGKILL leaves the program no chance to clean up, so its socket file stays.
        crashed->kill();
        QVERIFY(crashed->waitForFinished(processTimeoutMs));
        QVERIFY(QFileInfo::exists(session.socketPath())); // left behind

        FakeClock clock;
        SingleInstance next(session.runtime(), clock);
        QCOMPARE(next.claim(), SingleInstance::Claim::First);
        // Has to cope with the leftover socket file, since binding to an existing path fails.
        QVERIFY(next.listen());
        QSignalSpy activations(&next, &SingleInstance::activationRequested);
        SingleInstance later(session.runtime(), clock);
        QVERIFY(QCoro::waitFor(later.activateRunningInstance()));
        QTRY_COMPARE(activations.size(), 1);
    }
};

// Windows open only in child processes, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
