/*
 * Builds the account menu as one column of widgets: a header with avatar and callsign, the profile
 * row, the identities to operate as, the presence choices and the log-out row. Everything is read
 * from HomeState once, in the constructor, so showing changed state takes a new menu. The rows
 * change nothing themselves; a click leaves as one of the menu's signals, carrying the chosen
 * callsign or presence value where there is one.
 */
#include "app/screens/account_menu.h"

#include "app/core/json_read.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_state.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/plain_label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {
namespace {

// A full-width menu row: title, optional subtitle, optional check mark.
class MenuRow : public QPushButton {
public:
    // The button's own text stays empty and labels in a layout show the content, so the accessible
    // name has to be set by hand. A leading widget may come without a parent: adding it to the
    // installed layout makes the row its owner.
    MenuRow(const QString &title, const QString &subtitle, bool checked, QWidget *leading, QWidget *parent)
        : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 6, 10, 6);
        layout->setSpacing(10);
        if (leading)
            layout->addWidget(leading);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        _title = plainLabel(title, this);
        _title->setObjectName(QStringLiteral("rowTitle"));
        texts->addWidget(_title);
        // Without a subtitle no label is made, so the title stands alone in the column rather than
        // above an empty line.
        if (!subtitle.isEmpty()) {
            auto *sub = plainLabel(subtitle, this);
            sub->setObjectName(QStringLiteral("rowSubtitle"));
            sub->setForegroundRole(QPalette::PlaceholderText);
            sub->setFont(desktopFont(TextRole::Small, this));
            texts->addWidget(sub);
        }
        // The stretch gives the texts all spare width, which pushes the check mark to the right
        // edge.
        layout->addLayout(texts, 1);
        if (checked) {
            auto *mark = plainLabel(this);
            mark->setObjectName(QStringLiteral("checkMark"));
            // The mark is only a picture, so this name is what assistive technology can read.
            mark->setAccessibleName(tr("Selected"));
            mark->setPixmap(iconPixmap(QStringLiteral("check"), palette().color(QPalette::Highlight), 20,
                                       devicePixelRatioF()));
            layout->addWidget(mark);
        }
        // Measured last, when all children are in the layout: a content height of 28 gives 40, one
        // of 52 stays 52.
        setMinimumHeight(qMax(40, layout->sizeHint().height()));
    }
    // QPushButton would compute its size from its own empty text and ignore the layout, so the
    // hint comes from the layout, with the same floor of 40.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(0, 40)); }
    QLabel *title() const { return _title; }

private:
    QLabel *_title;
};

} // namespace

// Lower-cased first, so the spelling of the role in the JSON doesn't affect the label lookup.
QString AccountMenu::roleLabel(const QJsonObject &identity) {
    return HomeState::identityRoleLabel(json::text(identity, QLatin1String("role")).toLower());
}

// Gives "AB1CD · Base" for callsign AB1CD and display name " Base ", and the callsign alone when
// the name is empty or only white space.
QString AccountMenu::identityTitle(const QJsonObject &identity) {
    const QString callsign = json::text(identity, QLatin1String("callsign"));
    const QString name = json::str(identity, QLatin1String("display_name")).trimmed();
    return name.isEmpty() ? callsign : callsign + QStringLiteral(" · ") + name;
}

AccountMenu::AccountMenu(const HomeState &state, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("accountMenu"));
    const LiveSnapshot &snapshot = state.snapshot();
    const QString station = state.displayedStation();
    const bool connected = snapshot.status() == LiveStatus::connected;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(2);

    auto *header = new QHBoxLayout;
    auto *avatar = new IdentityAvatar(44, this);
    avatar->setObjectName(QStringLiteral("accountMenuAvatar"));
    // Avatars are looked up by upper-case callsign here and in the identity rows, so both places
    // must convert before asking.
    avatar->setStation(station, snapshot.avatars().value(station.toUpper()));
    avatar->setPresence(state.presenceStatus(), connected);
    // Keeps the header's avatar out of keyboard navigation, which then goes through the rows.
    avatar->setFocusPolicy(Qt::NoFocus);
    auto *callsign = plainLabel(station, this);
    callsign->setObjectName(QStringLiteral("accountMenuCallsign"));
    callsign->setFont(desktopFont(TextRole::TitleMedium, this));
    header->setContentsMargins(10, 4, 10, 8);
    header->setSpacing(12);
    header->addWidget(avatar);
    header->addWidget(callsign, 1);
    layout->addLayout(header);

    auto *profile = new MenuRow(tr("Profile"), tr("Edit public details and avatar"), false, nullptr, this);
    profile->setObjectName(QStringLiteral("accountMenuProfile"));
    connect(profile, &QPushButton::clicked, this, &AccountMenu::profileChosen);
    layout->addWidget(profile);

    _addHeading(layout, tr("Operating As"), QStringLiteral("operatingAsHeading"));
    for (const QJsonObject &identity : json::maps(state.menuIdentities())) {
        const QString identityCallsign = json::text(identity, QLatin1String("callsign"));
        // Ignores case, so "ab1cd" matches a displayed station AB1CD. The matching row is checked
        // and also disabled below, so the identity already in use can't be chosen again.
        const bool active = identityCallsign.compare(station, Qt::CaseInsensitive) == 0;
        auto *identityAvatar = new IdentityAvatar(30);
        identityAvatar->setShowsPresence(false);
        identityAvatar->setFocusPolicy(Qt::NoFocus);
        // Lets a click on the avatar reach the row beneath, so the whole width acts as one button.
        identityAvatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        identityAvatar->setStation(identityCallsign, snapshot.avatars().value(identityCallsign.toUpper()));
        auto *row = new MenuRow(identityTitle(identity), roleLabel(identity), active, identityAvatar, this);
        // The object name is upper-cased, but the signal below carries the callsign as the
        // identity spells it.
        row->setObjectName(QStringLiteral("identity:") + identityCallsign.toUpper());
        row->setEnabled(!active);
        // Captures the callsign by value because the loop variable is gone by the time a click
        // arrives.
        connect(row, &QPushButton::clicked, this,
                [this, identityCallsign] { Q_EMIT identityChosen(identityCallsign); });
        layout->addWidget(row);
    }

    _addHeading(layout, tr("Status"), QStringLiteral("statusHeading"));
    const QString presence = state.presenceStatus();
    // The lower-case value is compared and emitted, while the label only raises its first letter:
    // "busy" shows as "Busy". A presence that is neither value leaves both rows unchecked. The
    // current one stays enabled, so clicking it emits the signal again.
    for (const QString &value : {QStringLiteral("available"), QStringLiteral("busy")}) {
        const QString label = value.left(1).toUpper() + value.mid(1);
        auto *row = new MenuRow(label, QString(), presence == value, nullptr, this);
        row->setObjectName(QStringLiteral("presence:") + value);
        connect(row, &QPushButton::clicked, this, [this, value] { Q_EMIT presenceChosen(value); });
        layout->addWidget(row);
    }

    auto *logOut = new MenuRow(tr("Log Out"), QString(), false, nullptr, this);
    logOut->setObjectName(QStringLiteral("accountMenuLogOut"));
    // The style goes on the title label alone, leaving the button's own look unchanged. The colour
    // is fixed when the menu is built.
    logOut->title()->setStyleSheet(
        QStringLiteral("color: %1;").arg(DesktopColors::of(QApplication::palette()).error.name()));
    connect(logOut, &QPushButton::clicked, this, &AccountMenu::logOutChosen);
    layout->addSpacing(6);
    layout->addWidget(logOut);
}

// Appends at the end of the layout, so a heading must be added before the rows it introduces.
void AccountMenu::_addHeading(QVBoxLayout *layout, const QString &text, const QString &objectName) {
    auto *heading = plainLabel(text, this);
    heading->setObjectName(objectName);
    heading->setFont(desktopFont(TextRole::TitleSmall, this));
    heading->setForegroundRole(QPalette::PlaceholderText);
    heading->setContentsMargins(10, 10, 10, 2);
    layout->addWidget(heading);
}

} // namespace ostrel
