#pragma once

#include <optional>

class QWidget;

namespace ostrel::host {

// Windows draws the title bar itself: it follows the user's app theme
// ("AppsUseLightTheme"). Elsewhere the window manager owns the title bar and
// only the palette follows the theme, so there is nothing to do.
class TitleBarTheme {
public:
    // Dark or light title bar for `window`; left alone when the theme cannot be read.
    static void apply(QWidget *window);
    // The user's "AppsUseLightTheme" value, when it can be read.
    static std::optional<bool> appsUseLightTheme();
};

} // namespace ostrel::host
