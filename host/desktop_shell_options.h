#pragma once

#include <QVariantMap>

#include <optional>

class QSettings;

namespace ostrel::host {

// The seven desktop flags, stored as 0/1 under "DesktopOptions".
struct DesktopShellOptions {
    bool startWithWindows = false;
    bool startMinimized = false;
    bool popouts = false;
    bool rememberLayout = true;
    bool alwaysOnTop = false;
    bool minimizeToTray = false;
    bool allowMultipleInstances = false;

    bool operator==(const DesktopShellOptions &) const = default;

    // A missing value or one of another kind reads as its default.
    static DesktopShellOptions read(const QSettings &registry);
    // Writes all seven; false when the store refused them.
    bool write(QSettings &registry) const;

    // The channel's form: every name mapped to a bool.
    QVariantMap toMap() const;
    // These options with the names present in `changes` replaced; nothing
    // when a present name holds anything but a bool.
    std::optional<DesktopShellOptions> merged(const QVariantMap &changes) const;
};

} // namespace ostrel::host
