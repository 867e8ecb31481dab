#include "app/live/secure_credential_store.h"
#include "tests/support/task_wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The session bus is chosen once per process, so each case asks a child.
constexpr const char *probeVariable = "OSTREL_KEYRING_PROBE";

int probe() {
    SecureCredentialStore store;
    const bool reachable = waitTask(store.reachable());
    std::printf("%s\n", reachable ? "reachable" : "unreachable");
    return 0;
}

} // namespace

// A keyring is reachable when the session bus has a Secret Service (or
// KWallet) running or ready to start; without one nothing can be saved, so
// the sign-in says nothing about a saved sign-in.
class TestSecureStoreReachable : public QObject {
    Q_OBJECT

    QString ask(const QProcessEnvironment &environment) {
        QProcess child;
        QProcessEnvironment withProbe = environment;
        withProbe.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
        child.setProcessEnvironment(withProbe);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(20000))
            return QStringLiteral("no answer");
        return QString::fromLatin1(child.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void withTheSuitesKeyring() {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            QSKIP("Runs inside the suite's D-Bus session with gnome-keyring (./ostrel.sh test).");
        QCOMPARE(ask(environment), QString("reachable"));
    }

    void withoutASessionBus() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/bus"));
        environment.remove(QStringLiteral("DISPLAY"));
        QCOMPARE(ask(environment), QString("unreachable"));
    }

    void onABusWithoutAKeyring() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed.");
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // A session bus that knows no services at all.
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                           "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:dir=%1</"
                           "listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                           "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                           "own=\"*\"/></policy></busconfig>\n")
                .arg(dir.path())
                .toUtf8());
        config.close();
        QProcess bus;
        bus.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted(5000));
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromLatin1(bus.readLine()).trimmed();
        QVERIFY2(!address.isEmpty(), "dbus-daemon gave no address");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        QCOMPARE(ask(environment), QString("unreachable"));
        bus.terminate();
        bus.waitForFinished(5000);
    }
};

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(probeVariable))
        return probe();
    TestSecureStoreReachable test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secure_store_reachable.moc"
