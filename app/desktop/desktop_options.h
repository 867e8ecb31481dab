#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace ostrel {

// The seven desktop options the host keeps, as one immutable value.
class DesktopOptions {
public:
    // The option names, in the order the host and the settings card use.
    static const QStringList &names();

    // An option is on only when the map holds exactly true for it, except
    // "rememberLayout", which is on unless the map holds exactly false.
    static DesktopOptions fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
    // A copy with one option replaced; an unknown name changes nothing.
    DesktopOptions changed(const QString &name, bool value) const;

    // False for an unknown name.
    bool value(const QString &name) const;

    bool startWithWindows() const { return _startWithWindows; }
    bool startMinimized() const { return _startMinimized; }
    bool popouts() const { return _popouts; }
    bool rememberLayout() const { return _rememberLayout; }
    bool alwaysOnTop() const { return _alwaysOnTop; }
    bool minimizeToTray() const { return _minimizeToTray; }
    bool allowMultipleInstances() const { return _allowMultipleInstances; }

    friend bool operator==(const DesktopOptions &, const DesktopOptions &) = default;

private:
    bool _startWithWindows = false;
    bool _startMinimized = false;
    bool _popouts = false;
    bool _rememberLayout = true;
    bool _alwaysOnTop = false;
    bool _minimizeToTray = false;
    bool _allowMultipleInstances = false;
};

} // namespace ostrel
