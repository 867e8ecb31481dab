#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel::host {

// The host's own store, the counterpart of HKEY_CURRENT_USER "Software\Ostrel":
// the registry itself on Windows, an INI file with the same groups and value
// names elsewhere. Each open() reads it afresh.
class HostRegistry {
public:
    static constexpr const char *optionsKey = "DesktopOptions";
    static constexpr const char *windowKey = "DesktopWindow";

    // The store of the signed-in user.
    static HostRegistry forCurrentUser();
    // An INI file at `path` (tests, private locations).
    static HostRegistry iniFile(const QString &path);

    std::unique_ptr<QSettings> open() const;
    const QString &location() const { return _location; }

    // The placement key of a pop-out page: "DesktopWindow/Popouts/<page>".
    static QString popoutKey(int page);

    // A REG_DWORD value: the raw 32 bits, or nothing when the value is missing
    // or of another kind. The INI form holds decimal text in the signed or
    // unsigned 32-bit range.
    static std::optional<quint32> readDword(const QSettings &settings, const QString &name);
    static void writeDword(QSettings &settings, const QString &name, qint32 value);

private:
    HostRegistry(QString location, QSettings::Format format)
        : _location(std::move(location)), _format(format) {}

    QString _location;
    QSettings::Format _format;
};

} // namespace ostrel::host
