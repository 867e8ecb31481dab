#pragma once

#include "app/desktop/desktop_options.h"
#include "app/desktop/live_platform_service.h"
#include "bridge/desktop_channel.h"
#include "bridge/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

namespace ostrel {

// A desktop shell call that failed: the host's code and message, or
// "unavailable" when no host serves the channel.
using DesktopPreferencesError = PlatformServiceError;

// The desktop options of the process as the host keeps them, and the host's
// window commands. One per process; screens watch `changed`.
class DesktopPreferences : public QObject {
    Q_OBJECT
public:
    // `channel` is the application side of "ostrel/desktop"; not owned.
    explicit DesktopPreferences(bridge::MethodChannel *channel, QObject *parent = nullptr);

    // The defaults until the host answered.
    const DesktopOptions &value() const { return _value; }
    // The host answered "getOptions".
    bool loaded() const { return _loaded; }

    // Asks the host once at start; a missing host is not an error.
    QCoro::Task<> load();
    // Saves and adopts what the host saved. Throws DesktopPreferencesError.
    QCoro::Task<DesktopOptions> save(DesktopOptions options);
    QCoro::Task<> focusHome();
    QCoro::Task<> resetLayout();
    // Asks the host to place the pop-out window titled `title`.
    QCoro::Task<> attachPopout(QString title);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bridge::MethodResult> _call(QString method, QVariant arguments);
    void _adopt(const DesktopOptions &options, bool loaded);

    QPointer<bridge::MethodChannel> _channel;
    DesktopOptions _value;
    bool _loaded = false;
};

} // namespace ostrel
