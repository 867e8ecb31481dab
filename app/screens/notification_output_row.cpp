/*
 * Shows a heading and a description beside a button that switches sound on or off. A click does
 * not change the row: it emits soundRequested with the opposite state, and the display follows
 * once setSound is called. _update derives the button's icon, tooltip and accessible name from
 * _sound.
 */
#include "app/screens/notification_output_row.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

NotificationOutputRow::NotificationOutputRow(const QString &kind, const QString &title,
                                             const QString &subtitle, QWidget *parent)
    : QFrame(parent), _kind(kind), _title(title), _button(new QToolButton(this)) {
    setObjectName(QStringLiteral("notificationRow_") + kind);
    auto *heading = plainLabel(title, this);
    heading->setFont(desktopFont(TextRole::TitleSmall, this));
    auto *below = plainLabel(subtitle, this);
    below->setForegroundRole(QPalette::PlaceholderText);
    below->setWordWrap(true);
    _button->setObjectName(QStringLiteral("notificationSound_") + kind);
    _button->setAutoRaise(true);
    _button->setFocusPolicy(Qt::StrongFocus);
    _button->setIconSize(QSize(22, 22));
    _button->setAccessibleDescription(subtitle);
    connect(_button, &QToolButton::clicked, this, [this] { Q_EMIT soundRequested(_kind, !_sound); });

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(heading);
    texts->addWidget(below);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addLayout(texts, 1);
    layout->addWidget(_button);
    // setSound returns early when the value is unchanged, so the initial look has to be set here.
    _update();
}

// Names the action a click asks for, not the current state: with sound on it reads "Mute " plus
// the title.
QString NotificationOutputRow::tooltipFor(const QString &title, bool sound) {
    return sound ? tr("Mute ") + title : tr("Turn sound on for ") + title;
}

void NotificationOutputRow::setSound(bool sound) {
    if (_sound == sound)
        return;
    _sound = sound;
    _update();
}

void NotificationOutputRow::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    // The icon is tinted with a fixed colour when it is made, so a palette change requires a new
    // one.
    if (event->type() == QEvent::PaletteChange)
        _update();
}

void NotificationOutputRow::_update() {
    const QColor colour =
        _sound ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
    _button->setIcon(
        tintedIcon(_sound ? QStringLiteral("volume_up") : QStringLiteral("volume_off"), colour, 22));
    _button->setToolTip(tooltipFor(_title, _sound));
    _button->setAccessibleName(tooltipFor(_title, _sound));
}

} // namespace ostrel
