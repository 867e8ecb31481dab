#pragma once

class QSettings;
class QString;

namespace ostrel::host {

// The desktop options the process and the main window act on at start-up;
// the host only reads them.
struct HostOptions {
    bool allowMultipleInstances = false;
    bool rememberLayout = true;
    bool startMinimized = false;

    // Reads "DesktopOptions"; a missing value or one of another kind reads as its default.
    static HostOptions read(const QSettings &registry);
    // One 0/1 flag under "DesktopOptions".
    static bool readFlag(const QSettings &registry, const QString &name, bool fallback);
};

} // namespace ostrel::host
