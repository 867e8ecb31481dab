/*
 * Turns the desktop options into a string-keyed map for the host and back again. Both directions
 * take their keys by position from one name list, and reading or replacing a single option by name
 * goes through the same map.
 */
#include "app/desktop/desktop_options.h"

#include "bridge/desktop_channel.h"

namespace ostrel {

using bridge::DesktopKey;

namespace {

// A missing entry or another type, such as the int 1 or the string "true", matches neither true
// nor false.
bool exactly(const QVariantMap &map, const QString &name, bool expected) {
    const auto it = map.constFind(name);
    return it != map.constEnd() && it->typeId() == QMetaType::Bool && it->toBool() == expected;
}

} // namespace

// Positions matter: fromMap and toMap index this list by number, so a reorder must change both.
const QStringList &DesktopOptions::names() {
    static const QStringList list{
        DesktopKey::startWithWindows(),      DesktopKey::startMinimized(), DesktopKey::popouts(),
        DesktopKey::rememberLayout(),        DesktopKey::alwaysOnTop(),    DesktopKey::minimizeToTray(),
        DesktopKey::allowMultipleInstances()};
    return list;
}

DesktopOptions DesktopOptions::fromMap(const QVariantMap &map) {
    const QStringList &n = names();
    DesktopOptions options;
    options._startWithWindows = exactly(map, n.at(0), true);
    options._startMinimized = exactly(map, n.at(1), true);
    options._popouts = exactly(map, n.at(2), true);
    // Negated so that a missing or non-bool entry leaves the option on.
    options._rememberLayout = !exactly(map, n.at(3), false);
    options._alwaysOnTop = exactly(map, n.at(4), true);
    options._minimizeToTray = exactly(map, n.at(5), true);
    options._allowMultipleInstances = exactly(map, n.at(6), true);
    return options;
}

QVariantMap DesktopOptions::toMap() const {
    const QStringList &n = names();
    return QVariantMap{
        {n.at(0), _startWithWindows},      {n.at(1), _startMinimized}, {n.at(2), _popouts},
        {n.at(3), _rememberLayout},        {n.at(4), _alwaysOnTop},    {n.at(5), _minimizeToTray},
        {n.at(6), _allowMultipleInstances}};
}

DesktopOptions DesktopOptions::changed(const QString &name, bool value) const {
    QVariantMap map = toMap();
    if (map.contains(name))
        map.insert(name, value);
    // toMap wrote real bools, so the strict type check keeps the other options unchanged.
    return fromMap(map);
}

bool DesktopOptions::value(const QString &name) const {
    return toMap().value(name).toBool();
}

} // namespace ostrel
