/*
 * Keeps a set of VOX values for the station in use: loads it from the scoped preferences, hands it
 * to the gateway and replaces it with what the settings sheet returns. Loading and saving both end
 * in the same hand-over, so the gateway gets the whole set after either. The sheet runs inside a
 * microphone preview, and the coroutine rechecks its QPointers after awaiting because this object
 * or the gateway may be gone by then.
 */
#include "app/screens/home_vox_settings.h"

#include "app/core/logging.h"
#include "app/live/live_gateway.h"

#include <algorithm>
#include <exception>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr QLatin1StringView kActivation{".activationDb"};
constexpr QLatin1StringView kRelease{".releaseDb"};
constexpr QLatin1StringView kAttack{".attackMs"};
constexpr QLatin1StringView kReleaseTime{".releaseMs"};
constexpr QLatin1StringView kAntiTrip{".antiTripMs"};

int storedMs(const ScopedPreferences &preferences, const QString &name, int fallback) {
    // The clamp works on 64 bits before the narrowing to int, so a stored 5000000000 becomes
    // 1000000 instead of wrapping to some unrelated number.
    const std::optional<qint64> value = preferences.getInt(name);
    // Far outside any range, so the gateway's clamping still gives a sane value.
    return value ? int(std::clamp<qint64>(*value, -1'000'000, 1'000'000)) : fallback;
}
} // namespace

HomeVoxSettings::HomeVoxSettings(Environment environment, QObject *parent)
    : QObject(parent), _environment(std::move(environment)), _gateway(_environment.gateway) {}

QString HomeVoxSettings::previewPermissionText() {
    return tr("Microphone permission is required for VOX setup.");
}

QString HomeVoxSettings::_voxSettingsPrefix(const QString &callsign) const {
    QString station = callsign;
    if (station.isEmpty() && _environment.activeStation)
        station = _environment.activeStation();
    if (station.isEmpty())
        station = _environment.homeCallsign;
    // For " ab1cd " this gives "ostrel.android.vox.AB1CD", and the activation threshold is then
    // kept under "ostrel.android.vox.AB1CD.activationDb".
    return kPrefix + station.trimmed().toUpper();
}

void HomeVoxSettings::_loadVoxSettings(const ScopedPreferences &preferences, const QString &callsign) {
    const QString prefix = _voxSettingsPrefix(callsign);
    // Each value falls back on its own, so a station that has only its attack time stored keeps
    // the defaults for the other four.
    const VoxSettings defaults;
    _values.activationDb = preferences.getDouble(prefix + kActivation).value_or(defaults.activationDb);
    _values.releaseDb = preferences.getDouble(prefix + kRelease).value_or(defaults.releaseDb);
    _values.attackMs = storedMs(preferences, prefix + kAttack, defaults.attackMs);
    _values.releaseMs = storedMs(preferences, prefix + kReleaseTime, defaults.releaseMs);
    _values.antiTripMs = storedMs(preferences, prefix + kAntiTrip, defaults.antiTripMs);
    _applyVoxSettings();
}

void HomeVoxSettings::_applyVoxSettings() {
    if (_gateway)
        _gateway->configureVox(_values.antiTripMs, _values.attackMs, _values.releaseMs, _values.activationDb,
                               _values.releaseDb);
}

QCoro::Task<> HomeVoxSettings::_showVoxSettings(ScopedPreferences preferences) {
    QPointer<HomeVoxSettings> self(this);
    QPointer<LiveGateway> gateway = _gateway;
    if (!gateway || !_environment.showSheet)
        co_return;
    QCoro::Task<bool> starting = gateway->startVoxPreview();
    const bool previewing = co_await starting;
    if (!self)
        co_return;
    if (!previewing) {
        Q_EMIT notice(previewPermissionText());
        co_return;
    }
    std::optional<VoxSettings> chosen;
    try {
        QCoro::Task<std::optional<VoxSettings>> showing = _environment.showSheet(_values);
        chosen = co_await showing;
    } catch (const std::exception &error) {
        // A sheet that throws leaves `chosen` empty, so it ends like one closed without saving and
        // still reaches the stop below.
        qCWarning(lcAudio) << "VOX settings sheet failed:" << error.what();
    }
    // Comes before the check of `self` and uses the local pointer, so the preview ends even when
    // this object was destroyed while the sheet was open.
    if (gateway) {
        QCoro::Task<> stopping = gateway->stopVoxPreview();
        co_await stopping;
    }
    if (!self || !chosen)
        co_return;
    _values = *chosen;
    _applyVoxSettings();
    const QString prefix = _voxSettingsPrefix();
    // Started together, awaited together.
    QCoro::Task<bool> activation = preferences.setDouble(prefix + kActivation, _values.activationDb);
    QCoro::Task<bool> release = preferences.setDouble(prefix + kRelease, _values.releaseDb);
    QCoro::Task<bool> attack = preferences.setInt(prefix + kAttack, _values.attackMs);
    QCoro::Task<bool> releaseTime = preferences.setInt(prefix + kReleaseTime, _values.releaseMs);
    QCoro::Task<bool> antiTrip = preferences.setInt(prefix + kAntiTrip, _values.antiTripMs);
    // In the lines below co_await stands left of &&, so each write is awaited even after an
    // earlier one failed; the other way round, a false `written` would skip the await.
    bool written = co_await activation;
    written = co_await release && written;
    written = co_await attack && written;
    written = co_await releaseTime && written;
    written = co_await antiTrip && written;
    if (!written)
        qCWarning(lcGateway) << "VOX settings not all stored";
}

} // namespace ostrel
