/*
 * Builds the sheet that offers one invitation row per friend of a channel. The constructor turns
 * the two JSON inputs into child widgets once, so later changes to the friends need a new sheet.
 * titleFor and friendName turn records into display text and supply the fallbacks. A click changes
 * only its own row and emits inviteChosen; the sending is left to whoever is connected.
 */
#include "app/screens/invite_friends_sheet.h"

#include "app/core/json_read.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

QString InviteFriendsSheet::titleFor(const QJsonObject &channel) {
    // Trimmed before the test, so a name of spaces counts as missing and the title ends in "this
    // channel".
    const QString name = json::text(channel, QLatin1String("name")).trimmed();
    return tr("Invite Friends to ") + (name.isEmpty() ? tr("this channel") : name);
}

QString InviteFriendsSheet::friendName(const QJsonObject &record) {
    // The fallback applies after trimming: a name of "  " with a callsign of "north" gives
    // "north". With neither, the result is empty and the constructor leaves the record out.
    const QString name = json::text(record, QLatin1String("name")).trimmed();
    return name.isEmpty() ? json::text(record, QLatin1String("callsign")).trimmed() : name;
}

InviteFriendsSheet::InviteFriendsSheet(const QJsonObject &channel, const QJsonArray &friends, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("inviteFriendsSheet"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(6);
    auto *title = plainLabel(titleFor(channel), this);
    title->setObjectName(QStringLiteral("inviteFriendsTitle"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    title->setWordWrap(true);
    layout->addWidget(title);

    // Read once here because each row's click handler takes its own copy; the channel object need
    // not outlive the constructor.
    const QString channelId = json::text(channel, QLatin1String("channel_id"));
    const QList<QJsonObject> records = json::maps(friends);
    if (records.isEmpty()) {
        auto *none = plainLabel(tr("Add friends before sending invitations."), this);
        none->setObjectName(QStringLiteral("inviteFriendsEmpty"));
        none->setWordWrap(true);
        none->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(none);
    }
    for (const QJsonObject &record : records) {
        const QString name = friendName(record);
        if (name.isEmpty())
            continue;
        auto *row = new QWidget(this);
        // Upper case makes the row's object name independent of how the record spells it: "north"
        // becomes "inviteRow_NORTH".
        row->setObjectName(QStringLiteral("inviteRow_") + name.toUpper());
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 2, 4, 2);
        rowLayout->setSpacing(10);
        auto *avatar = new IdentityAvatar(32, row);
        avatar->setShowsPresence(false);
        // The avatar is only a picture here, so it takes neither keyboard focus nor clicks.
        avatar->setFocusPolicy(Qt::NoFocus);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatar->setStation(name, QString());
        rowLayout->addWidget(avatar);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *callsign = plainLabel(name, row);
        QFont bold = callsign->font();
        bold.setBold(true);
        callsign->setFont(bold);
        texts->addWidget(callsign);
        const QString display = json::text(record, QLatin1String("display_name")).trimmed();
        if (!display.isEmpty()) {
            auto *shown = plainLabel(display, row);
            shown->setForegroundRole(QPalette::PlaceholderText);
            texts->addWidget(shown);
        }
        // The stretch of 1 gives the texts the spare width, which keeps the buttons at the right
        // edge.
        rowLayout->addLayout(texts, 1);
        auto *invite = new QPushButton(tr("Invite"), row);
        invite->setObjectName(QStringLiteral("inviteButton"));
        invite->setAccessibleName(tr("Invite") + QStringLiteral(": ") + name);
        // The button is disabled before the signal goes out, so one row emits once. "Sent" means
        // chosen, not delivered: no reply is awaited, and the state lives only in this button.
        connect(invite, &QPushButton::clicked, this, [this, invite, channelId, name] {
            invite->setText(tr("Sent"));
            invite->setEnabled(false);
            Q_EMIT inviteChosen(channelId, name);
        });
        rowLayout->addWidget(invite);
        layout->addWidget(row);
    }
    // Takes the leftover height, so a short list stays at the top.
    layout->addStretch(1);
}

} // namespace ostrel
