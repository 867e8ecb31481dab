/*
 * Matches a window's title bar to the user's light or dark app theme on Windows and does nothing
 * elsewhere. apply() reads the registry value on each call and passes it to the window manager. It
 * does not watch for changes, so it must be called again after the theme changes.
 */
#include "host/title_bar_theme.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include "host/host_registry.h"

#include <QLibrary>
#include <QSettings>
#include <qt_windows.h>
#endif

namespace ostrel::host {

std::optional<bool> TitleBarTheme::appsUseLightTheme() {
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const auto value = HostRegistry::readDword(personalize, QStringLiteral("AppsUseLightTheme"));
    if (!value)
        return std::nullopt;
    // Zero means dark; every other value counts as light.
    return *value != 0;
#else
    return std::nullopt;
#endif
}

void TitleBarTheme::apply(QWidget *window) {
#ifdef Q_OS_WIN
    const auto light = appsUseLightTheme();
    if (!light || !window)
        return;
    // Bound at run time: older systems have no immersive dark mode attribute.
    using SetAttribute = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);
    const auto setAttribute =
        reinterpret_cast<SetAttribute>(QLibrary::resolve(QStringLiteral("dwmapi"), "DwmSetWindowAttribute"));
    if (!setAttribute)
        return;
    constexpr DWORD immersiveDarkMode = 20;
    const BOOL dark = *light ? FALSE : TRUE;
    // winId() creates the native window if there is none yet.
    setAttribute(reinterpret_cast<HWND>(window->winId()), immersiveDarkMode, &dark, sizeof(dark));
#else
    Q_UNUSED(window);
#endif
}

} // namespace ostrel::host
