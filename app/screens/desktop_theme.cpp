/*
 * Turns a light or dark colour scheme and a table of text sizes into the application's palette,
 * widget style and fonts, and renders its SVG icons. A theme starts as light() or dark(), is made
 * compact by desktopTheme() and goes to applyDesktopTheme(), which installs a DesktopStyle holding
 * its own copy. desktopFont() later finds that copy through the widget's style. Sizes come from
 * the theme, while the drawing code and the signal colours work from the palette they are handed.
 */
#include "app/screens/desktop_theme.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QWidget>

namespace ostrel {
namespace {

// light() and dark() fill this by position and each member is a QColor, so a reordered member
// would still compile while colours land in the wrong palette roles.
struct Scheme {
    QColor window, base, alternateBase, text, button, highlight, highlightedText, placeholder, disabledText,
        mid, toolTipBase, toolTipText, link;
};

// Active and Inactive come out identical, so a window keeps its colours on losing focus. Disabled
// differs in its text roles, which take disabledText, and in Highlight, which takes mid.
QPalette paletteFor(const Scheme &s) {
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? s.disabledText : s.text;
        p.setColor(group, QPalette::Window, s.window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, s.base);
        p.setColor(group, QPalette::AlternateBase, s.alternateBase);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, s.button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, disabled ? s.mid : s.highlight);
        p.setColor(group, QPalette::HighlightedText, s.highlightedText);
        p.setColor(group, QPalette::PlaceholderText, s.placeholder);
        p.setColor(group, QPalette::ToolTipBase, s.toolTipBase);
        p.setColor(group, QPalette::ToolTipText, s.toolTipText);
        p.setColor(group, QPalette::Link, s.link);
        p.setColor(group, QPalette::LinkVisited, s.link);
        p.setColor(group, QPalette::Light, s.base.lighter(110));
        p.setColor(group, QPalette::Midlight, s.button.lighter(105));
        p.setColor(group, QPalette::Mid, s.mid);
        p.setColor(group, QPalette::Dark, s.mid.darker(130));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
    }
    return p;
}

// Pixel sizes before compaction. Both schemes share them, so switching between light and dark
// leaves text sizes alone.
QMap<TextRole, double> materialSizes() {
    return {{TextRole::Headline, 24},   {TextRole::TitleLarge, 22}, {TextRole::TitleMedium, 16},
            {TextRole::TitleSmall, 14}, {TextRole::Body, 14},       {TextRole::Label, 14},
            {TextRole::Small, 12}};
}

// HSL lightness is the midpoint of the highest and lowest channel. The dark scheme's window has 29
// and 21 of 255, about 0.10; the light one has 250 and 244, about 0.97, so both lie far from the
// limit.
bool isDarkPalette(const QPalette &palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

DesktopColors DesktopColors::of(const QPalette &palette) {
    if (isDarkPalette(palette))
        return {QColor(0x66, 0xBB, 0x6A), QColor(0xEF, 0x53, 0x50), QColor(0xFF, 0xCA, 0x28),
                QColor(0x64, 0xB5, 0xF6), QColor(0x0B, 0x13, 0x20)};
    return {QColor(0x2E, 0x7D, 0x32), QColor(0xC6, 0x28, 0x28), QColor(0xF5, 0x9E, 0x0B),
            QColor(0x15, 0x65, 0xC0), QColor(Qt::white)};
}

DesktopTheme DesktopTheme::light() {
    DesktopTheme theme;
    theme.isDark = false;
    theme.palette =
        paletteFor({QColor(0xF4, 0xF6, 0xFA), Qt::white, QColor(0xEC, 0xF0, 0xF6), QColor(0x1B, 0x1F, 0x24),
                    QColor(0xE6, 0xEB, 0xF2), QColor(0x15, 0x65, 0xC0), Qt::white, QColor(0x6B, 0x74, 0x80),
                    QColor(0x9A, 0xA1, 0xAA), QColor(0xC3, 0xCA, 0xD4), QColor(0x2B, 0x2F, 0x36), Qt::white,
                    QColor(0x15, 0x65, 0xC0)});
    theme.textPixelSizes = materialSizes();
    return theme;
}

DesktopTheme DesktopTheme::dark() {
    DesktopTheme theme;
    theme.isDark = true;
    theme.palette = paletteFor({QColor(0x15, 0x18, 0x1D), QColor(0x1E, 0x22, 0x28), QColor(0x25, 0x2A, 0x31),
                                QColor(0xE6, 0xE9, 0xED), QColor(0x2A, 0x30, 0x38), QColor(0x64, 0xB5, 0xF6),
                                QColor(0x0B, 0x13, 0x20), QColor(0x8C, 0x95, 0xA0), QColor(0x5E, 0x66, 0x70),
                                QColor(0x3A, 0x41, 0x4B), QColor(0xE6, 0xE9, 0xED), QColor(0x15, 0x18, 0x1D),
                                QColor(0x90, 0xCA, 0xF9)});
    theme.textPixelSizes = materialSizes();
    return theme;
}

// light() and dark() still carry the base sizes; the compaction is applied here, once. Passing the
// result through desktopTheme() again would shrink Small a second time, from 10.56 to about 9.29.
DesktopTheme DesktopTheme::forNightMode(bool nightMode) {
    return desktopTheme(nightMode ? dark() : light());
}

QFont DesktopTheme::font(TextRole role, const QFont &base) const {
    QFont font = base;
    // QFont takes whole pixels, so 14.5 becomes 15 and 12.5 becomes 13. A role missing from the
    // table gets 13, and the lower bound of 1 is there because QFont rejects sizes of zero or
    // less.
    font.setPixelSize(qMax(1, qRound(textPixelSizes.value(role, 13))));
    const bool heading = role == TextRole::Headline || role == TextRole::TitleLarge ||
                         role == TextRole::TitleMedium || role == TextRole::TitleSmall;
    font.setWeight(heading ? QFont::DemiBold : QFont::Normal);
    return font;
}

DesktopTheme desktopTheme(DesktopTheme theme) {
    // Scaling must come before the fixed sizes, or it would shrink them too. Small is the one role
    // not overwritten below and keeps its scaled value: 12 times 0.88 is 10.56, drawn at 11
    // pixels.
    for (auto it = theme.textPixelSizes.begin(); it != theme.textPixelSizes.end(); ++it)
        it.value() *= 0.88;
    theme.textPixelSizes[TextRole::Headline] = 20;
    theme.textPixelSizes[TextRole::TitleLarge] = 18;
    theme.textPixelSizes[TextRole::TitleMedium] = 14.5;
    theme.textPixelSizes[TextRole::TitleSmall] = 13;
    theme.textPixelSizes[TextRole::Body] = 13;
    theme.textPixelSizes[TextRole::Label] = 12.5;
    theme.iconSize = 20;
    theme.minButtonSize = 36;
    theme.denseInputs = true;
    return theme;
}

// QProxyStyle takes ownership of the Fusion style it wraps. The theme is copied, so later changes
// to the caller's object have no effect here.
DesktopStyle::DesktopStyle(const DesktopTheme &theme)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), _theme(theme) {}

int DesktopStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
    switch (metric) {
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
    case PM_ToolBarIconSize:
    case PM_TabBarIconSize:
    case PM_ListViewIconSize:
        return _theme.iconSize;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize DesktopStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                     const QWidget *widget) const {
    // Fusion's size is only ever enlarged, so long captions still fit: with a minimum of 36, a 90
    // by 24 button becomes 90 by 36. Input fields get a minimum height alone.
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    switch (type) {
    case CT_PushButton:
    case CT_ToolButton:
        return result.expandedTo(QSize(_theme.minButtonSize, _theme.minButtonSize));
    case CT_LineEdit:
    case CT_ComboBox:
        result.setHeight(qMax(result.height(), _theme.denseInputs ? 34 : 44));
        return result;
    default:
        return result;
    }
}

void DesktopStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const {
    if (element == PE_FrameLineEdit) {
        // An edge that reads on both palettes; the focused field in the accent colour.
        const QPalette &palette = option->palette;
        const bool focused = (option->state & State_HasFocus) && (option->state & State_Enabled);
        QColor edge = palette.color(QPalette::Active, QPalette::Text);
        edge.setAlphaF((option->state & State_Enabled) ? 0.35 : 0.2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(
            QPen(focused ? palette.color(QPalette::Active, QPalette::Highlight) : edge, focused ? 2.0 : 1.0));
        painter->setBrush(Qt::NoBrush);
        // Half the pen width, because a stroke is centred on its path: this keeps the whole
        // outline inside the option's rectangle.
        const qreal inset = focused ? 1.0 : 0.5;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 3, 3);
        painter->restore();
        return;
    }
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette &palette = option->palette;
    const bool enabled = option->state & State_Enabled;
    // A partly checked box counts as on for fill and edge; the mark drawn further down tells the
    // two apart.
    const bool on = option->state & (State_On | State_NoChange);
    // Colours come from the Active group whatever the window's state. The exception is a disabled
    // indicator that is on, which is filled with the Disabled text colour.
    const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
    // The box's edge has the weight of text, so it reads on both palettes.
    QColor edge = palette.color(QPalette::Active, QPalette::Text);
    edge.setAlphaF(enabled ? 0.7 : 0.3);
    QColor fill = palette.color(QPalette::Active, QPalette::Base);
    if (on) {
        fill = enabled ? accent : palette.color(QPalette::Disabled, QPalette::Text);
        edge = fill;
    }
    // The margin of one pixel leaves room for the outer half of the 1.6-pixel pen.
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1.6));
    painter->setBrush(fill);
    if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(box);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.color(QPalette::Active, QPalette::HighlightedText));
            // A 16-pixel indicator gives a 14-pixel box and a 5.6-pixel dot.
            const qreal dot = box.width() * 0.4;
            painter->drawEllipse(QRectF(box.center() - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)));
        }
    } else {
        painter->drawRoundedRect(box, 3, 3);
        QPen mark(palette.color(QPalette::Active, QPalette::HighlightedText), 2);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter->setPen(mark);
        painter->setBrush(Qt::NoBrush);
        // The mark is placed in fractions of the box, so it scales with the indicator. Partly
        // checked is tested first because `on` is true for it as well; the other order would draw
        // a tick instead of the dash. An unchecked box gets neither.
        const qreal w = box.width(), h = box.height();
        if (option->state & State_NoChange)
            painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                              QPointF(box.right() - w * 0.25, box.center().y()));
        else if (on)
            painter->drawPolyline(QPolygonF{QPointF(box.left() + w * 0.22, box.top() + h * 0.52),
                                            QPointF(box.left() + w * 0.42, box.top() + h * 0.72),
                                            QPointF(box.left() + w * 0.78, box.top() + h * 0.30)});
    }
    painter->restore();
}

void applyDesktopTheme(const DesktopTheme &theme) {
    // QApplication takes ownership of the style. Changing the style can reset the palette, so the
    // palette is set after it.
    QApplication::setStyle(new DesktopStyle(theme));
    QApplication::setPalette(theme.palette);
    QFont base = QApplication::font();
    base.setPixelSize(qRound(theme.textPixelSizes.value(TextRole::Body, 13)));
    QApplication::setFont(base);
}

QFont desktopFont(TextRole role, const QWidget *widget) {
    // Under a style other than DesktopStyle the compact light theme stands in. Light and dark
    // share one size table, so the font fits either scheme.
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QFont base = widget ? widget->font() : QApplication::font();
    if (const auto *desktop = qobject_cast<const DesktopStyle *>(style))
        return desktop->theme().font(role, base);
    return desktopTheme(DesktopTheme::light()).font(role, base);
}

void colourAsError(QLabel *label) {
    QPalette colours = label->palette();
    // Without a group argument this sets all three groups, so the label keeps the error colour
    // when disabled. The shade depends on the Window colour, which stays untouched, so repeated
    // calls agree.
    colours.setColor(QPalette::WindowText, DesktopColors::of(colours).error);
    label->setPalette(colours);
}

QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio) {
    // The key carries each input that affects the pixels, including the tint's alpha, so different
    // tints and ratios get separate entries.
    const QString key = QStringLiteral("ostrel-icon:%1:%2:%3:%4")
                            .arg(name, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // Renders at device resolution: size 20 at ratio 2.0 makes a 40 by 40 image, which the ratio
    // set on the pixmap maps back to 20 logical pixels.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An icon that fails to load draws nothing, and the result is a transparent pixmap.
    QSvgRenderer renderer(QStringLiteral(":/ostrel/icons/%1.svg").arg(name));
    {
        // The inner block ends the painter before the image is converted.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // SourceIn keeps the alpha already drawn and replaces the colour, so the icon's shape and
        // soft edges survive while its own colours vanish.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon tintedIcon(const QString &name, const QColor &color, int size) {
    QIcon icon;
    // With both renderings QIcon can pick a sharp one for normal and for double-density screens.
    icon.addPixmap(iconPixmap(name, color, size, 1.0));
    icon.addPixmap(iconPixmap(name, color, size, 2.0));
    return icon;
}

// Works like iconPixmap() without tint or cache: the logo keeps its own colours, and each call
// renders it anew.
QPixmap logoPixmap(int size, qreal devicePixelRatio) {
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/ostrel/icons/ostrel_logo.svg"));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace ostrel
