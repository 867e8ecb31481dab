#pragma once

#include "host/desktop_shell_options.h"
#include "host/host_registry.h"
#include "host/startup_entry.h"

namespace ostrel::host {

// Saves the desktop options together with the start-up entry they govern:
// either both change or, after a failure, both are as they were.
class DesktopOptionsStore {
public:
    DesktopOptionsStore(HostRegistry registry, StartupEntry startup);

    // The options as last saved (read at creation).
    const DesktopShellOptions &options() const { return _options; }
    // False when anything could not be written; then the previous options
    // are written back and the start-up entry is restored.
    bool save(const DesktopShellOptions &next);

    const HostRegistry &registry() const { return _registry; }
    const StartupEntry &startup() const { return _startup; }

private:
    HostRegistry _registry;
    StartupEntry _startup;
    DesktopShellOptions _options;
};

} // namespace ostrel::host
