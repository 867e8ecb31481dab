/*
 * Checks start-at-login entries and desktop options, with no window involved. The tests use an INI
 * file and an autostart folder inside a temporary directory that is fresh for every test run.
 * Options are changed through a map merge or the store, then read back from disk with new objects,
 * so a value held only in memory cannot pass. Entries are judged from outside: a validator program
 * inspects the file and a small launcher-style parser recovers the arguments. The last tests make
 * the options write fail and expect the entry and the options to return to their earlier state.
 */
#include "host/desktop_options_store.h"
#include "host/desktop_shell_options.h"
#include "host/startup_entry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel::host;

namespace {

// What desktop-file-validate says about the file; empty when it accepts it.
QString validationProblems(const QString &path) {
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // This is false both after 20 seconds and when the program could not start, so a machine
    // lacking the tool fails the comparison with an empty string instead of passing.
    if (!validate.waitForFinished(20000))
        return QStringLiteral("desktop-file-validate did not run");
    const QString output = QString::fromUtf8(validate.readAll());
    return validate.exitCode() == 0 && output.trimmed().isEmpty()
               ? QString()
               : output + QStringLiteral(" (exit %1)").arg(validate.exitCode());
}

// Reads the Exec key back the way a launcher does: the string value's
// escapes first, then the quoting of the first argument.
QStringList launchedArguments(const QString &entryPath) {
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString exec;
    // If several lines start with Exec=, the last one wins.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    }
    QString value;
    // Undoes one level of escaping: a backslash is dropped and the character after it is kept as
    // it is. Four backslashes in the file become two here, and the quoting loop below turns those
    // into one.
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
            ++i;
        value += exec[i];
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Splits at spaces outside quotes. Inside quotes a backslash again protects the next
    // character, and a doubled percent sign becomes one, so "/o/100%%s" --startup yields /o/100%s
    // and --startup.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += value[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('%') && i + 1 < value.size() && value[i + 1] == QLatin1Char('%')) {
            current += value[++i];
        } else if (c == QLatin1Char(' ') && !quoted) {
            arguments << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last argument has no space after it, so it is added here. An entry with no Exec line
    // therefore gives a list holding one empty string, while a file that cannot be opened gives an
    // empty list.
    arguments << current;
    return arguments;
}

} // namespace

class TestDesktopOptions : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString autostart() const { return _dir->filePath(QStringLiteral("autostart")); }
    QString entryPath() const { return autostart() + QStringLiteral("/ostrel.desktop"); }
    // Each call builds a new object over the same host.ini, so values pass between a writer and a
    // reader through the file.
    HostRegistry registry() const {
        return HostRegistry::iniFile(_dir->filePath(QStringLiteral("host.ini")));
    }
    StartupEntry entry(const QString &executable = QStringLiteral("/usr/bin/ostrel_desktop")) const {
        return StartupEntry::inDirectory(autostart(), executable);
    }

private Q_SLOTS:
    // Qt Test calls this before every test and every data row, so no row sees another's files. The
    // autostart folder is not created here, so enabling an entry has to work without it.
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void readsDefaultsAndStoredFlags() {
        QCOMPARE(DesktopShellOptions::read(*registry().open()), DesktopShellOptions{});
        {
            // The block ends the writer's life before the file is opened again below; QSettings
            // writes pending changes at the latest when it is destroyed.
            auto settings = registry().open();
            settings->setValue(QStringLiteral("DesktopOptions/rememberLayout"), 0);
            settings->setValue(QStringLiteral("DesktopOptions/alwaysOnTop"), 1);
            settings->setValue(QStringLiteral("DesktopOptions/popouts"), QStringLiteral("yes"));
        }
        const DesktopShellOptions read = DesktopShellOptions::read(*registry().open());
        QVERIFY(!read.rememberLayout);
        QVERIFY(read.alwaysOnTop);
        QVERIFY(!read.popouts); // not a DWORD: the default
    }

    void mergeTakesOnlyBools() {
        const DesktopShellOptions current;
        // An unknown key is ignored even though 5 is no bool, but a known key with a value of
        // another type, even the number 1, makes the whole merge come back empty.
        const auto merged =
            current.merged({{QStringLiteral("alwaysOnTop"), true}, {QStringLiteral("other"), 5}});
        QVERIFY(merged);
        QVERIFY(merged->alwaysOnTop);
        QVERIFY(merged->rememberLayout);
        QVERIFY(!current.merged({{QStringLiteral("popouts"), QStringLiteral("yes")}}));
        QVERIFY(!current.merged({{QStringLiteral("popouts"), 1}}));
        // QVariantMap keeps its keys sorted, so this list has to stay in alphabetical order.
        QCOMPARE(current.toMap().keys(),
                 (QStringList{"allowMultipleInstances", "alwaysOnTop", "minimizeToTray", "popouts",
                              "rememberLayout", "startMinimized", "startWithWindows"}));
    }

    void commandLineQuotesThePath_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "/usr/bin/ostrel_desktop"
                               << "\"/usr/bin/ostrel_desktop\" --startup";
        QTest::newRow("spaces") << "/opt/My Apps/ostrel"
                                << "\"/opt/My Apps/ostrel\" --startup";
        // The quote, dollar sign, backtick and backslash each gain one backslash, while the
        // surrounding quotes stay bare.
        QTest::newRow("shell characters") << "/o/a\"b$c`d\\e"
                                          << "\"/o/a\\\"b\\$c\\`d\\\\e\" --startup";
        QTest::newRow("field code sign") << "/o/100%s"
                                         << "\"/o/100%%s\" --startup";
        // An empty command is how commandLine reports a path it cannot express.
        QTest::newRow("a line break cannot be written") << "/o/a\nb"
                                                        << "";
    }
    void commandLineQuotesThePath() {
        QFETCH(QString, executable);
        QFETCH(QString, command);
        QCOMPARE(StartupEntry::commandLine(executable), command);
    }

    void entryIsValidAndStartsTheProgram_data() {
        QTest::addColumn<QString>("executable");
        QTest::newRow("plain") << "/usr/bin/ostrel_desktop";
        QTest::newRow("spaces and quotes") << "/home/ann/My \"Radio\" Apps/ostrel desktop";
        QTest::newRow("backslash, dollar, percent") << "/opt/a\\b/$HOME/100%/ostrel";
    }
    void entryIsValidAndStartsTheProgram() {
        QFETCH(QString, executable);
        const StartupEntry startup = entry(executable);
        QVERIFY(!startup.exists());
        QVERIFY(startup.enable());
        QVERIFY(startup.exists());
        QCOMPARE(startup.location(), entryPath());
        QCOMPARE(validationProblems(entryPath()), QString());
        // The full round trip: whatever escaping enable() applied must be undone exactly by the
        // reader, leaving the original path as a single argument.
        QCOMPARE(launchedArguments(entryPath()), (QStringList{executable, QStringLiteral("--startup")}));
        QVERIFY(startup.disable());
        QVERIFY(!QFile::exists(entryPath()));
        QVERIFY(startup.disable()); // missing counts as removed
    }

    void currentUserEntryFollowsXdgConfigHome() {
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", _dir->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir->filePath(QStringLiteral("config")).toUtf8());
        const QString configured = StartupEntry::forCurrentUser().location();
        qunsetenv("XDG_CONFIG_HOME");
        const QString fallback = StartupEntry::forCurrentUser().location();
        qputenv("XDG_CONFIG_HOME", savedConfig);
        qputenv("HOME", savedHome);
        // Compared only after both variables are restored, because a failing QCOMPARE returns from
        // the test at once and would leave them changed for later tests.
        QCOMPARE(configured, _dir->filePath(QStringLiteral("config/autostart/ostrel.desktop")));
        QCOMPARE(fallback, _dir->filePath(QStringLiteral(".config/autostart/ostrel.desktop")));
    }

    void savingWritesOptionsAndEntryTogether() {
        DesktopOptionsStore store(registry(), entry());
        DesktopShellOptions next = store.options();
        next.startWithWindows = true;
        next.minimizeToTray = true;
        QVERIFY(store.save(next));
        QVERIFY(QFile::exists(entryPath()));
        QCOMPARE(DesktopShellOptions::read(*registry().open()), next);
        // A second store over the same file and folder must arrive at the same options without
        // sharing memory with the first.
        QCOMPARE(DesktopOptionsStore(registry(), entry()).options(), next);

        next.startWithWindows = false;
        QVERIFY(store.save(next));
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(store.options(), next);
    }

    void aFailedOptionsWriteUndoesTheEntry() {
        // A folder where the store's file should be: nothing can be written there.
        const QString blocked = _dir->filePath(QStringLiteral("blocked.ini"));
        QVERIFY(QDir().mkpath(blocked));
        DesktopOptionsStore store(HostRegistry::iniFile(blocked), entry());
        DesktopShellOptions next = store.options();
        next.startWithWindows = true;
        QVERIFY(!store.save(next));
        QVERIFY(!QFile::exists(entryPath()));
        // After the failed save the store still reports the defaults, not the options it was asked
        // to save.
        QCOMPARE(store.options(), DesktopShellOptions{});
    }

    void aFailedOptionsWriteRestoresARemovedEntry() {
        DesktopOptionsStore store(registry(), entry());
        DesktopShellOptions on = store.options();
        on.startWithWindows = true;
        QVERIFY(store.save(on));
        // The store's file turns into a folder: the next write fails.
        QVERIFY(QFile::remove(_dir->filePath(QStringLiteral("host.ini"))));
        QVERIFY(QDir().mkpath(_dir->filePath(QStringLiteral("host.ini"))));
        // Turning the flag off removes the entry, so this failure has to put a file back, the
        // reverse of the test above.
        DesktopShellOptions off = on;
        off.startWithWindows = false;
        QVERIFY(!store.save(off));
        QVERIFY(QFile::exists(entryPath()));
        QCOMPARE(validationProblems(entryPath()), QString());
        QCOMPARE(store.options(), on);
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestDesktopOptions)
#include "tst_desktop_options.moc"
