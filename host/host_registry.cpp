#include "host/host_registry.h"

#include <QMetaType>

#include <limits>

namespace ostrel::host {

HostRegistry HostRegistry::forCurrentUser() {
#ifdef Q_OS_WIN
    return HostRegistry(QStringLiteral("HKEY_CURRENT_USER\\Software\\Ostrel"), QSettings::NativeFormat);
#else
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ostrel"),
                          QStringLiteral("DesktopHost"));
    return HostRegistry(probe.fileName(), QSettings::IniFormat);
#endif
}

HostRegistry HostRegistry::iniFile(const QString &path) {
    return HostRegistry(path, QSettings::IniFormat);
}

std::unique_ptr<QSettings> HostRegistry::open() const {
    return std::make_unique<QSettings>(_location, _format);
}

QString HostRegistry::popoutKey(int page) {
    return QStringLiteral("%1/Popouts/%2").arg(QLatin1String(windowKey)).arg(page);
}

std::optional<quint32> HostRegistry::readDword(const QSettings &settings, const QString &name) {
    const QVariant value = settings.value(name);
    const int type = value.metaType().id();
    if (type == QMetaType::Int || type == QMetaType::UInt)
        return quint32(value.toLongLong());
#ifdef Q_OS_WIN
    // Registry values are typed: anything but a REG_DWORD is another kind.
    return std::nullopt;
#else
    // INI values are text (numbers only while still in the writer's cache).
    bool ok = false;
    qint64 number = 0;
    if (type == QMetaType::QString) {
        number = value.toString().toLongLong(&ok, 10);
    } else if (type == QMetaType::LongLong) {
        number = value.toLongLong(&ok);
    } else if (type == QMetaType::ULongLong) {
        ok = value.toULongLong() <= std::numeric_limits<quint32>::max();
        number = qint64(value.toULongLong() & 0xffffffffu);
    }
    if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(number);
#endif
}

void HostRegistry::writeDword(QSettings &settings, const QString &name, qint32 value) {
    // An int is written as REG_DWORD on Windows and as decimal text in INI files.
    settings.setValue(name, int(value));
}

} // namespace ostrel::host
