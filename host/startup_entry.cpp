/*
 * Writes, checks and removes the per-user entry that starts the program at sign-in. The factories
 * fix where the entry lives and which executable it names; enable() then builds the text and
 * stores it. commandLine() quotes the path, and outside Windows desktopEntry() wraps that line in
 * a second layer of escaping. An empty string from the builder in use means the path cannot be
 * expressed, and enable() then fails before it writes anything.
 */
#include "host/startup_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace ostrel::host {
namespace {

// The leading space separates the argument from the closing quote of the path.
const QString startupArgument = QStringLiteral(" --startup");

#ifdef Q_OS_WIN
const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString runValue = QStringLiteral("Ostrel");
#else
const QString entryName = QStringLiteral("ostrel.desktop");

QString autostartDirectory() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG base directories ignore relative values.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

// A string value of a desktop entry escapes its backslashes once more.
QString escapeValue(const QString &text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}
#endif

// The resolved path of the running executable, links followed.
QString runningExecutable() {
    // canonicalFilePath() is empty when the file does not exist, and enable() refuses an empty
    // path.
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

} // namespace

StartupEntry StartupEntry::forCurrentUser() {
#ifdef Q_OS_WIN
    return StartupEntry(runKey, runningExecutable());
#else
    return StartupEntry(autostartDirectory() + QLatin1Char('/') + entryName, runningExecutable());
#endif
}

StartupEntry StartupEntry::inDirectory(QString directory, QString executable) {
#ifdef Q_OS_WIN
    Q_UNUSED(directory);
    return StartupEntry(runKey, std::move(executable));
#else
    return StartupEntry(directory + QLatin1Char('/') + entryName, std::move(executable));
#endif
}

QString StartupEntry::commandLine(const QString &executable) {
    for (const QChar c : executable) {
        // A newline in the path would end the Exec line and let the rest be read as further keys.
        if (c.category() == QChar::Other_Control)
            return {};
    }
#ifdef Q_OS_WIN
    // Windows paths cannot hold a double quote.
    return QLatin1Char('"') + QDir::toNativeSeparators(executable) + QLatin1Char('"') + startupArgument;
#else
    // Exec quoting: inside double quotes, backslash-escape " ` $ and \; a
    // literal percent sign is doubled since it starts a field code.
    QString quoted;
    // For example, /opt/a$b becomes /opt/a\$b, and /opt/50% becomes /opt/50%%.
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"') + startupArgument;
#endif
}

QString StartupEntry::desktopEntry(const QString &executable) {
#ifdef Q_OS_WIN
    Q_UNUSED(executable);
    return {};
#else
    const QString command = commandLine(executable);
    if (command.isEmpty())
        return {};
    // The order of escaping matters: a reader undoes the value escaping first and the Exec quoting
    // second. A dollar sign therefore ends up as \\$ in the file, and a single backslash as four.
    // The one arg() call replaces only the template's placeholder, so percent signs in the path
    // stay as they are.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Ostrel\n"
                          "Comment=Push-to-talk voice for radio amateurs\n"
                          "Exec=%1\n"
                          "Terminal=false\n")
        .arg(escapeValue(command));
#endif
}

// Tells only that an entry is present, not that it names this executable.
bool StartupEntry::exists() const {
#ifdef Q_OS_WIN
    return QSettings(_location, QSettings::NativeFormat).contains(runValue);
#else
    return QFileInfo::exists(_location);
#endif
}

bool StartupEntry::enable() const {
    if (_executable.isEmpty())
        return false;
#ifdef Q_OS_WIN
    const QString command = commandLine(_executable);
    if (command.isEmpty())
        return false;
    QSettings run(_location, QSettings::NativeFormat);
    run.setValue(runValue, command);
    // setValue() reports nothing itself; syncing now makes status() cover the write.
    run.sync();
    return run.status() == QSettings::NoError;
#else
    const QString text = desktopEntry(_executable);
    // A new account may have no autostart directory yet. mkpath() also succeeds when it already
    // exists.
    if (text.isEmpty() || !QDir().mkpath(QFileInfo(_location).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry in commit(). A failed write
    // makes commit() return false and leaves the old entry intact.
    QSaveFile file(_location);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
#endif
}

bool StartupEntry::disable() const {
#ifdef Q_OS_WIN
    QSettings run(_location, QSettings::NativeFormat);
    run.remove(runValue);
    run.sync();
    return run.status() == QSettings::NoError;
#else
    // A dangling link is an entry too.
    const QFileInfo entry(_location);
    return (!entry.exists() && !entry.isSymLink()) || QFile::remove(_location);
#endif
}

} // namespace ostrel::host
