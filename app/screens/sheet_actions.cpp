/*
 * Builds a vertical sheet of button rows, optionally under a header. SheetActions::add() creates a
 * SheetAction, places it in the column and returns it for the caller to connect. Each row lays out
 * its own labels inside a QPushButton instead of using the button's text and icon, so it must
 * supply its own size hint and recolour its icon and title when the palette or enabled state
 * changes.
 */
#include "app/screens/sheet_actions.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

SheetAction::SheetAction(const QString &icon, const QString &title, const QString &subtitle, bool destructive,
                         QWidget *parent)
    : QPushButton(parent), _icon(icon), _title(title), _destructive(destructive) {
    setFlat(true);
    setAccessibleName(title);
    if (!subtitle.isEmpty())
        setAccessibleDescription(subtitle);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(14);
    _iconLabel = plainLabel(this);
    _iconLabel->setFixedSize(22, 22);
    layout->addWidget(_iconLabel);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    // Unwrapped, so the sheet can size the entry from its own hint.
    _titleLabel = plainLabel(title, this);
    texts->addWidget(_titleLabel);
    if (!subtitle.isEmpty()) {
        _subtitleLabel = plainLabel(subtitle, this);
        _subtitleLabel->setFont(desktopFont(TextRole::Small, this));
        _subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(_subtitleLabel);
    }
    layout->addLayout(texts, 1);
    // Clicks on the labels pass through to the button, so the whole row reacts as one.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes after the labels are created, because it uses both the icon and the title label.
    _applyColours();
}

// QPushButton would measure its own text and icon, which are not set here, so the inner layout is
// measured instead. A layout hint of 150 by 38 gives 200 by 44.
QSize SheetAction::sizeHint() const {
    const QSize inner = layout() ? layout()->sizeHint() : QSize();
    return {qMax(inner.width(), 200), qMax(inner.height(), 44)};
}

void SheetAction::changeEvent(QEvent *event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        _applyColours();
}

void SheetAction::_applyColours() {
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // The error colour applies only while the entry is enabled; a disabled destructive entry is
    // greyed like the others. The subtitle is not touched, as it takes its colour from the
    // placeholder role.
    const QColor colour = _destructive && isEnabled() ? DesktopColors::of(palette()).error
                                                      : palette().color(group, QPalette::ButtonText);
    _iconLabel->setPixmap(iconPixmap(_icon, colour, 20, devicePixelRatioF()));
    QPalette text = _titleLabel->palette();
    text.setColor(QPalette::WindowText, colour);
    _titleLabel->setPalette(text);
}

SheetActions::SheetActions(QWidget *parent) : QWidget(parent) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(8, 0, 8, 8);
    _layout->setSpacing(2);
    // This stretch stays the last item and keeps the rows at the top. Headers and entries are
    // inserted at count() - 1, just before it, so they appear in call order: with a header and one
    // entry the count is 3, and the next entry goes to index 2.
    _layout->addStretch(1);
}

void SheetActions::addHeader(QWidget *leading, const QString &title, const QString &subtitle) {
    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 6);
    row->setSpacing(12);
    if (leading) {
        // The sheet becomes the parent of the leading widget and so deletes it with itself.
        leading->setParent(this);
        row->addWidget(leading);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("sheetActionsTitle"));
    heading->setFont(desktopFont(TextRole::TitleMedium, this));
    heading->setWordWrap(true);
    texts->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto *below = plainLabel(subtitle, this);
        below->setObjectName(QStringLiteral("sheetActionsSubtitle"));
        below->setForegroundRole(QPalette::PlaceholderText);
        below->setWordWrap(true);
        texts->addWidget(below);
    }
    row->addLayout(texts, 1);
    _layout->insertLayout(_layout->count() - 1, row);
}

SheetAction *SheetActions::add(const QString &objectName, const QString &icon, const QString &title,
                               const QString &subtitle, bool destructive) {
    auto *action = new SheetAction(icon, title, subtitle, destructive, this);
    action->setObjectName(objectName);
    _layout->insertWidget(_layout->count() - 1, action);
    return action;
}

} // namespace ostrel
