/*
 * Changes the start-up entry first and the stored options second, undoing the first when the
 * second fails; the copy in memory moves on only after both succeeded.
 */
#include "host/desktop_options_store.h"

#include "app/core/logging.h"

#include <QSettings>

namespace ostrel::host {

// Reads through the member because the parameter has been moved from, so _registry must stay
// declared before _options.
DesktopOptionsStore::DesktopOptionsStore(HostRegistry registry, StartupEntry startup)
    : _registry(std::move(registry)), _startup(std::move(startup)),
      _options(DesktopShellOptions::read(*_registry.open())) {}

bool DesktopOptionsStore::save(const DesktopShellOptions &next) {
    const bool startupChanges = next.startWithWindows != _options.startWithWindows;
    if (startupChanges && !_startup.set(next.startWithWindows))
        return false;
    const auto undoStartup = [&] {
        if (startupChanges && !_startup.set(_options.startWithWindows))
            qCWarning(lcGateway) << "desktop options: the start-up entry could not be restored";
    };

    auto registry = _registry.open();
    if (!registry->isWritable()) {
        undoStartup();
        return false;
    }
    // A failed write may have stored some values, so the old ones are written over them.
    if (!next.write(*registry)) {
        _options.write(*registry);
        undoStartup();
        return false;
    }
    _options = next;
    return true;
}

} // namespace ostrel::host
