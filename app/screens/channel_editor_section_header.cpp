/*
 * Shows a section title as a flat button whose arrow follows the open state. A click only runs
 * onTap and leaves _open alone, so the owner must answer it with setOpen(). The constructor,
 * setOpen() and palette changes all go through _update(), which derives the icon, the accessible
 * description and the "open" property from _open.
 */
#include "app/screens/channel_editor_section_header.h"

#include "app/screens/desktop_theme.h"

#include <QEvent>
#include <QTransform>

namespace ostrel {

ChannelEditorSectionHeader::ChannelEditorSectionHeader(const QString &title, bool open,
                                                       std::function<void()> onTap, QWidget *parent)
    : QPushButton(parent), _title(title), _open(open) {
    // "&" is shown as written, not taken as a shortcut mark.
    setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setFlat(true);
    setFont(desktopFont(TextRole::TitleSmall, this));
    setStyleSheet(QStringLiteral("text-align: left; padding: 8px 10px;"));
    setLayoutDirection(Qt::LeftToRight);
    setAccessibleName(title);
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap)
            onTap();
    });
    _update();
}

void ChannelEditorSectionHeader::setOpen(bool open) {
    if (_open == open)
        return;
    _open = open;
    _update();
}

void ChannelEditorSectionHeader::changeEvent(QEvent *event) {
    QPushButton::changeEvent(event);
    // The arrow is a pixmap already painted in the old text colour, so it has to be made again for
    // a new palette.
    if (event->type() == QEvent::PaletteChange)
        _update();
}

void ChannelEditorSectionHeader::_update() {
    // Rotating by -90 degrees turns counterclockwise on screen, so an arrow that points down ends
    // up pointing right.
    QPixmap arrow = iconPixmap(QStringLiteral("expand_more"), palette().color(QPalette::ButtonText), 20,
                               devicePixelRatioF());
    // A closed section points its arrow to the side.
    if (!_open)
        arrow = arrow.transformed(QTransform().rotate(-90));
    setIcon(QIcon(arrow));
    setAccessibleDescription(_open ? tr("Open section") : tr("Closed section"));
    setProperty("open", _open);
}

} // namespace ostrel
