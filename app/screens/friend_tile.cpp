/*
 * Turns one JSON record of a person into a card with an avatar, a text column and an optional
 * control at the end. The static helpers derive the name, detail text and presence from the
 * record, and the constructor lays them out. The record is read only during construction, so
 * showing changed data takes a new tile.
 */
#include "app/screens/friend_tile.h"

#include "app/core/json_read.h"
#include "app/live/live_snapshot.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/image_marks.h"
#include "app/screens/plain_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Trimming makes a value of only spaces count as missing in the emptiness tests below.
QString trimmed(const QJsonObject &record, const char *key) {
    return json::text(record, QLatin1String(key)).trimmed();
}

} // namespace

QString FriendTile::nameOf(const QJsonObject &record) {
    const QString callsign = trimmed(record, "callsign");
    return callsign.isEmpty() ? trimmed(record, "name") : callsign;
}

QString FriendTile::details(const QJsonObject &record) {
    QStringList parts;
    for (const char *key : {"display_name", "location"})
        if (const QString value = trimmed(record, key); !value.isEmpty())
            parts.append(value);
    return parts.join(QStringLiteral(" · "));
}

QString FriendTile::presence(const QJsonObject &record) {
    // Case and outer spaces are ignored, so " Away" gives "busy". A missing or unknown status
    // falls through to "offline".
    const QString status = trimmed(record, "status").toLower();
    if (status == QLatin1String("busy") || status == QLatin1String("away"))
        return QStringLiteral("busy");
    if (status == QLatin1String("available") || status == QLatin1String("online"))
        return QStringLiteral("available");
    return QStringLiteral("offline");
}

// The tile becomes the parent of the trailing widget and so deletes it with itself; callers can
// pass one without a parent, or null for none.
FriendTile::FriendTile(const QJsonObject &record, const LiveSnapshot &snapshot, QWidget *trailing,
                       QWidget *parent)
    : TapFrame(parent) {
    const QString name = nameOf(record);
    setObjectName(QStringLiteral("friendTile_") + name.toUpper());
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 8, 6);
    layout->setSpacing(10);

    auto *avatar = new IdentityAvatar(32, this);
    avatar->setObjectName(QStringLiteral("friendAvatar"));
    avatar->setFocusPolicy(Qt::NoFocus);
    // Presses on the avatar fall through to the tile, so a tap there counts as a tap on the card.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->setStation(name, IdentityAvatar::imageDataFor(snapshot, name));
    avatar->setPresence(presence(record), true);
    layout->addWidget(avatar, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = plainLabel(name, this);
    title->setObjectName(QStringLiteral("friendName"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);

    const QString shown = details(record);
    const QString country = trimmed(record, "country");
    QString accessible = name;
    if (!shown.isEmpty() || !country.isEmpty()) {
        auto *line = new QHBoxLayout;
        line->setSpacing(4);
        QString text = shown;
        // The separator goes into the detail text because the flag may stand between it and the
        // country, as in "Ann · Oslo · [flag] Norway". The accessible name below relies on it too
        // when it joins text and country.
        if (!country.isEmpty() && !text.isEmpty())
            text += QStringLiteral(" · ");
        if (!text.isEmpty()) {
            auto *detail = plainLabel(text, this);
            detail->setObjectName(QStringLiteral("friendDetails"));
            detail->setForegroundRole(QPalette::PlaceholderText);
            detail->setWordWrap(true);
            // Leaves room for two lines of wrapped text plus 2 pixels, so a long location cannot
            // stretch the card without limit.
            detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 2);
            line->addWidget(detail);
        }
        if (!country.isEmpty()) {
            const QString path = marks::countryFlagPath(channels::_countryCode(country));
            // A country without a flag image still gets its text label.
            if (!path.isEmpty()) {
                QLabel *flag = marks::label(path, QSize(18, 12), country + tr(" flag"), this);
                flag->setObjectName(QStringLiteral("friendFlag"));
                line->addWidget(flag);
            }
            auto *countryLabel = plainLabel(country, this);
            countryLabel->setObjectName(QStringLiteral("friendCountry"));
            countryLabel->setForegroundRole(QPalette::PlaceholderText);
            line->addWidget(countryLabel);
        }
        // Takes up the spare width, so the details, flag and country stay together on the left.
        line->addStretch(1);
        texts->addLayout(line);
        accessible += QStringLiteral(", ") + text + country;
    }
    layout->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(this);
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    setAccessibleName(accessible);
}

} // namespace ostrel
