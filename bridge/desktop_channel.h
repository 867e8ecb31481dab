/*
 * Fixes the spelling of the channel name, methods, keys and error codes as stateless functions
 * over string literals, so that both sides compile against the same strings and a use needs no
 * heap allocation.
 */
#pragma once

#include <QString>

// The contract of "ostrel/desktop", served by the host's desktop shell and
// called by the application's desktop preferences and pop-outs.
namespace ostrel::bridge {

struct DesktopChannel {
    static QString name() { return QStringLiteral("ostrel/desktop"); }
};

struct DesktopMethod {
    static QString getOptions() { return QStringLiteral("getOptions"); }
    static QString setOptions() { return QStringLiteral("setOptions"); }
    static QString focusHome() { return QStringLiteral("focusHome"); }
    static QString resetLayout() { return QStringLiteral("resetLayout"); }
    static QString attachPopout() { return QStringLiteral("attachPopout"); }
};

// The seven option names, in their order, and the "attachPopout" keys.
struct DesktopKey {
    // This order exists only in the source: nothing here lists the names for a loop, so code that
    // handles every option has to name each function itself.
    static QString startWithWindows() { return QStringLiteral("startWithWindows"); }
    static QString startMinimized() { return QStringLiteral("startMinimized"); }
    static QString popouts() { return QStringLiteral("popouts"); }
    static QString rememberLayout() { return QStringLiteral("rememberLayout"); }
    static QString alwaysOnTop() { return QStringLiteral("alwaysOnTop"); }
    static QString minimizeToTray() { return QStringLiteral("minimizeToTray"); }
    static QString allowMultipleInstances() { return QStringLiteral("allowMultipleInstances"); }
    static QString page() { return QStringLiteral("page"); }
    static QString title() { return QStringLiteral("title"); }
};

// Codes particular to this channel. A call can also come back with the registry's own codes, such
// as "invalid_argument" or "missing_handler", so a caller needs a fallback for codes not listed
// here.
struct DesktopError {
    static QString invalidOptions() { return QStringLiteral("invalid_options"); }
    static QString saveFailed() { return QStringLiteral("save_failed"); }
    static QString windowUnavailable() { return QStringLiteral("window_unavailable"); }
    static QString invalidWindow() { return QStringLiteral("invalid_window"); }
};

} // namespace ostrel::bridge
