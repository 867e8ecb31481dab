/*
 * Carries the desktop flags between the settings store, the channel's map and the struct. One
 * table pairs each name with its member, and reading, writing, mapping and merging all loop over
 * it. A flag missing there would keep its default and never be stored.
 */
#include "host/desktop_shell_options.h"

#include "bridge/desktop_channel.h"
#include "host/host_options.h"
#include "host/host_registry.h"

#include <QSettings>

#include <array>
#include <utility>

namespace ostrel::host {
namespace {

using bridge::DesktopKey;

// The flags in their stored order, so that reading, writing and the map agree.
using Flag = bool DesktopShellOptions::*;
// The array size must equal the number of rows: a spare slot would hold a null member pointer,
// which the loops below dereference.
const std::array<std::pair<QString, Flag>, 7> &flags() {
    static const std::array<std::pair<QString, Flag>, 7> all{{
        {DesktopKey::startWithWindows(), &DesktopShellOptions::startWithWindows},
        {DesktopKey::startMinimized(), &DesktopShellOptions::startMinimized},
        {DesktopKey::popouts(), &DesktopShellOptions::popouts},
        {DesktopKey::rememberLayout(), &DesktopShellOptions::rememberLayout},
        {DesktopKey::alwaysOnTop(), &DesktopShellOptions::alwaysOnTop},
        {DesktopKey::minimizeToTray(), &DesktopShellOptions::minimizeToTray},
        {DesktopKey::allowMultipleInstances(), &DesktopShellOptions::allowMultipleInstances},
    }};
    return all;
}

} // namespace

DesktopShellOptions DesktopShellOptions::read(const QSettings &registry) {
    const DesktopShellOptions defaults;
    DesktopShellOptions options;
    for (const auto &[name, flag] : flags())
        options.*flag = HostOptions::readFlag(registry, name, defaults.*flag);
    return options;
}

bool DesktopShellOptions::write(QSettings &registry) const {
    for (const auto &[name, flag] : flags())
        HostRegistry::writeDword(registry, QLatin1String(HostRegistry::optionsKey) + QLatin1Char('/') + name,
                                 this->*flag ? 1 : 0);
    // setValue() only fills the cache; sync() pushes it out, so that status() can report a failed
    // write.
    registry.sync();
    return registry.status() == QSettings::NoError;
}

QVariantMap DesktopShellOptions::toMap() const {
    QVariantMap map;
    for (const auto &[name, flag] : flags())
        map.insert(name, this->*flag);
    return map;
}

std::optional<DesktopShellOptions> DesktopShellOptions::merged(const QVariantMap &changes) const {
    DesktopShellOptions next = *this;
    for (const auto &[name, flag] : flags()) {
        const auto found = changes.constFind(name);
        if (found == changes.constEnd())
            continue;
        // The type must match exactly, so an int 1 is refused rather than read as true. One such
        // value drops the whole change, since only the copy `next` was touched; unknown names are
        // ignored.
        if (found->metaType().id() != QMetaType::Bool)
            return std::nullopt;
        next.*flag = found->toBool();
    }
    return next;
}

} // namespace ostrel::host
