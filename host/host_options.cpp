/*
 * Reads the start-up flags from the host's store, falling back to a default for each value that
 * cannot be read as a number.
 */
#include "host/host_options.h"

#include "host/host_registry.h"

#include <QSettings>

namespace ostrel::host {

bool HostOptions::readFlag(const QSettings &registry, const QString &name, bool fallback) {
    const auto value =
        HostRegistry::readDword(registry, QLatin1String(HostRegistry::optionsKey) + QLatin1Char('/') + name);
    // Any nonzero number counts as set: 2 gives true, and a stored 0 gives false even when the
    // fallback is true.
    return value ? *value != 0 : fallback;
}

HostOptions HostOptions::read(const QSettings &registry) {
    HostOptions options;
    options.allowMultipleInstances = readFlag(registry, QStringLiteral("allowMultipleInstances"), false);
    options.rememberLayout = readFlag(registry, QStringLiteral("rememberLayout"), true);
    options.startMinimized = readFlag(registry, QStringLiteral("startMinimized"), false);
    return options;
}

} // namespace ostrel::host
