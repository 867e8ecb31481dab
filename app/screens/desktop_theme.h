#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMap>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>

class QApplication;
class QLabel;
class QWidget;

namespace ostrel {

// The text styles the screens use.
enum class TextRole { Headline, TitleLarge, TitleMedium, TitleSmall, Body, Label, Small };

// Signal colours beside the palette: notices, badges, transmit states.
struct DesktopColors {
    QColor success;
    QColor error;
    QColor warning;
    QColor info;
    QColor onSignal; // text on the signal colours

    // The colours that go with a palette (dark when its window colour is dark).
    static DesktopColors of(const QPalette &palette);
};

// One of the two colour schemes plus the sizes the widgets use.
struct DesktopTheme {
    bool isDark = false;
    QPalette palette;
    QMap<TextRole, double> textPixelSizes;
    int iconSize = 24;
    int minButtonSize = 40;
    bool denseInputs = false;

    static DesktopTheme light();
    static DesktopTheme dark();
    static DesktopTheme forNightMode(bool nightMode);

    QFont font(TextRole role, const QFont &base = QFont()) const;
};

// The base theme made compact for a desktop window: text scaled by 0.88 with
// smaller fixed sizes for headings, titles, body and labels, 20-point icons,
// buttons at least 36 by 36, dense input fields.
DesktopTheme desktopTheme(DesktopTheme theme);

// Fusion with the theme's icon and button metrics.
class DesktopStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit DesktopStyle(const DesktopTheme &theme);

    const DesktopTheme &theme() const { return _theme; }

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    // Check boxes and radio buttons drawn to read on both palettes.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    DesktopTheme _theme;
};

// Style, palette and font for the whole process.
void applyDesktopTheme(const DesktopTheme &theme);

// A font of the given role in the theme of `widget`'s style (the application's
// when none is given).
QFont desktopFont(TextRole role, const QWidget *widget = nullptr);

// Gives `label` the error colour of its own palette; call again when the palette changes.
void colourAsError(QLabel *label);

// Our SVG icons (":/ostrel/icons/<name>.svg") tinted with `color`.
QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
QIcon tintedIcon(const QString &name, const QColor &color, int size = 20);
// The brand logo as a square pixmap of `size`, not yet clipped.
QPixmap logoPixmap(int size, qreal devicePixelRatio = 1.0);

} // namespace ostrel
