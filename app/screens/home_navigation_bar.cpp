/*
 * Builds a row of checkable tool buttons with an unread badge on Chat and turns clicks into page
 * requests. A click emits pageSelected and leaves the shown page alone; the owner answers through
 * render, which moves the checked button, the badge and the icon colours together. applyLayout
 * works apart from that and sets the height and whether text appears under the icons. The click
 * handlers, render and the tinting share _pageIndex, so a palette change can recolour the row
 * without a new render.
 */
#include "app/screens/home_navigation_bar.h"

#include "app/screens/count_badge.h"
#include "app/screens/desktop_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace ostrel {
namespace {

// Matched by position with objectNames and labels(): index 1 is "channels", "navChannels" and
// "Channels". A new page needs an entry at the same place in all three, because one counter
// indexes them.
const QStringList iconNames{QStringLiteral("home"), QStringLiteral("channels"), QStringLiteral("friends"),
                            QStringLiteral("chat"), QStringLiteral("settings")};
const QStringList objectNames{QStringLiteral("navHome"), QStringLiteral("navChannels"),
                              QStringLiteral("navFriends"), QStringLiteral("navChat"),
                              QStringLiteral("navSettings")};

} // namespace

HomeNavigationBar::Metrics HomeNavigationBar::metrics(const DesktopLayout &layout) {
    Metrics metrics;
    metrics.height = layout.width >= 340 ? 54 : 48;
    // A width of 360 at text scale 1.4 hides the labels while the height stays 54.
    metrics.showLabels = layout.width >= 340 && layout.textScale <= 1.3;
    return metrics;
}

QStringList HomeNavigationBar::labels() {
    return {tr("Home"), tr("Channels"), tr("Friends"), tr("Chat"), tr("Settings")};
}

HomeNavigationBar::HomeNavigationBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeNavigationBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);
    const QStringList names = labels();
    for (int i = 0; i < names.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(objectNames.at(i));
        button->setText(names.at(i));
        button->setAccessibleName(names.at(i));
        button->setToolTip(names.at(i));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A checkable button flips itself when clicked, so the handler first sets it back to match
        // _pageIndex. With page 0 shown, a click on button 2 leaves it unchecked until render is
        // called with 2.
        connect(button, &QToolButton::clicked, this, [this, i] {
            // The page state decides what shows; the button only asks.
            _buttons.at(i)->setChecked(i == _pageIndex);
            Q_EMIT pageSelected(i);
        });
        layout->addWidget(button);
        _buttons.append(button);
    }
    // Index 3 is Chat, so the badge can be made once the loop has filled _buttons.
    _chatBadge = new CountBadge(_buttons.at(3));
    _chatBadge->setObjectName(QStringLiteral("chatBadge"));
    // _shown is still empty here, so this call passes render's early return and sets the first
    // icons.
    render(0, 0);
    applyLayout(DesktopLayout{360, 700, 1.0});
}

void HomeNavigationBar::render(int pageIndex, int unreadCount) {
    // The home renders on every live-state change; icons and palettes are costly to set.
    if (_shown == std::pair(pageIndex, unreadCount))
        return;
    _shown = std::pair(pageIndex, unreadCount);
    _pageIndex = pageIndex;
    for (int i = 0; i < _buttons.size(); ++i)
        _buttons.at(i)->setChecked(i == pageIndex);
    _chatBadge->setCount(unreadCount);
    _updateIcons();
}

void HomeNavigationBar::applyLayout(const DesktopLayout &layout) {
    _metrics = metrics(layout);
    setFixedHeight(_metrics.height);
    for (QToolButton *button : std::as_const(_buttons))
        button->setToolButtonStyle(_metrics.showLabels ? Qt::ToolButtonTextUnderIcon
                                                       : Qt::ToolButtonIconOnly);
}

void HomeNavigationBar::_updateIcons() {
    const QColor idle = palette().color(QPalette::PlaceholderText);
    const QColor selected = palette().color(QPalette::Highlight);
    for (int i = 0; i < _buttons.size(); ++i) {
        const QColor colour = i == _pageIndex ? selected : idle;
        _buttons.at(i)->setIcon(tintedIcon(iconNames.at(i), colour));
        // Starting from the bar's own palette drops the colour the button had from the previous
        // selection.
        QPalette p = palette();
        p.setColor(QPalette::ButtonText, colour);
        _buttons.at(i)->setPalette(p);
    }
}

void HomeNavigationBar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Icons carry the colours they were tinted with, so they are made again. Setting a button's
    // palette sends this event to the button, not to the bar, so there is no loop.
    if (event->type() == QEvent::PaletteChange)
        _updateIcons();
}

} // namespace ostrel
