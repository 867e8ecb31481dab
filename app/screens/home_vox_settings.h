#pragma once

#include "app/live/account_storage.h"
#include "app/live/vox_detector.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

namespace ostrel {

class LiveGateway;

// The home screen's VOX values: kept per station callsign in the account's
// preferences, handed to the gateway, and changed through the settings sheet.
class HomeVoxSettings : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kPrefix{"ostrel.android.vox."};

    struct Environment {
        LiveGateway *gateway = nullptr;
        // The live state's active station; "" until the session names it.
        std::function<QString()> activeStation;
        // The callsign the home screen was opened with.
        QString homeCallsign;
        // The settings sheet, opened with the current values: the chosen values,
        // or nothing when the user closed it without saving.
        std::function<QCoro::Task<std::optional<VoxSettings>>(VoxSettings current)> showSheet;
    };

    explicit HomeVoxSettings(Environment environment, QObject *parent = nullptr);

    const VoxSettings &values() const { return _values; }

    // "ostrel.android.vox." + the callsign (the given one, else the active
    // station, else the home's), trimmed and upper-cased.
    QString _voxSettingsPrefix(const QString &callsign = QString()) const;
    void _loadVoxSettings(const ScopedPreferences &preferences, const QString &callsign = QString());
    void _applyVoxSettings();
    // Runs the preview while the sheet is open; stores what the sheet chose.
    QCoro::Task<> _showVoxSettings(ScopedPreferences preferences);

    static QString previewPermissionText();

Q_SIGNALS:
    void notice(const QString &text);

private:
    Environment _environment;
    QPointer<LiveGateway> _gateway;
    VoxSettings _values;
};

} // namespace ostrel
