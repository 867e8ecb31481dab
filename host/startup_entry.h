#pragma once

#include <QString>

namespace ostrel::host {

// Starts the program when the user signs in: the "Ostrel" Run value on
// Windows, an XDG autostart entry elsewhere. Both run the executable's
// resolved path followed by --startup.
class StartupEntry {
public:
    // The signed-in user's entry for the running executable.
    static StartupEntry forCurrentUser();
    // An autostart entry in `directory` that starts `executable` (tests, other users' folders).
    static StartupEntry inDirectory(QString directory, QString executable);

    bool exists() const;
    // False when the path cannot be resolved or the entry cannot be written.
    bool enable() const;
    // A missing entry counts as removed.
    bool disable() const;
    bool set(bool enabled) const { return enabled ? enable() : disable(); }

    // Where the entry lives: the .desktop file, or the Run key on Windows.
    const QString &location() const { return _location; }

    // The command line: the quoted path and --startup. Nothing when the path
    // cannot be written in one (control characters).
    static QString commandLine(const QString &executable);
    // The .desktop file's text for `executable`; empty when it has no command line.
    static QString desktopEntry(const QString &executable);

private:
    StartupEntry(QString location, QString executable)
        : _location(std::move(location)), _executable(std::move(executable)) {}

    QString _location;
    QString _executable;
};

} // namespace ostrel::host
