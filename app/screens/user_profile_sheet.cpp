/*
 * Turns a JSON record about a station into a profile sheet with an avatar, a callsign, a framed
 * block of label and value pairs and, on request, friend and chat buttons. The record is first
 * reduced to trimmed strings by trying alternative keys, and the widgets are built from those
 * strings. showUserProfileSheet puts this content into a modal bottom sheet and accepts that sheet
 * when the content emits done. Both buttons emit done before they run the caller's callback, so a
 * callback must not count on the sheet still being there.
 */
#include "app/screens/user_profile_sheet.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/live/live_snapshot.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>

#include <initializer_list>

namespace ostrel {

namespace {

// Keys are tried in the order given, and a value of nothing but spaces counts as missing. With a
// callsign of two spaces and a station of "AB1", the result is "AB1". When no key has text the
// result is an empty string.
QString firstOf(const QJsonObject &record, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (const QString value = json::text(record, QLatin1String(key)).trimmed(); !value.isEmpty())
            return value;
    return {};
}

} // namespace

ProfileDetail::ProfileDetail(const QString &label, const QString &value, QWidget *parent) : QWidget(parent) {
    auto *layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(2);
    auto *key = plainLabel(label, this);
    key->setObjectName(QStringLiteral("profileDetailLabel"));
    key->setForegroundRole(QPalette::PlaceholderText);
    // This sets the minimum and the maximum width together, so resizeEvent has to change both to
    // let the label grow.
    key->setFixedWidth(122);
    key->setWordWrap(true);
    // A blank value becomes a dash, which keeps the row from looking unfinished.
    auto *shown = plainLabel(value.trimmed().isEmpty() ? QStringLiteral("—") : value, this);
    shown->setObjectName(QStringLiteral("profileDetailValue"));
    QFont bold = shown->font();
    bold.setBold(true);
    shown->setFont(bold);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setAccessibleName(label);
    layout->addWidget(key);
    layout->addWidget(shown, 1);
}

// Both limits are inclusive: 400 wide at a scale of 1.25 gives exactly 20 and stays side by side,
// while a scale of 1.3 gives 20.8 and stacks the two.
bool ProfileDetail::sideBySide(double width, double textScale) {
    return width >= 360 && 16 * textScale <= 20;
}

void ProfileDetail::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The cast holds because the constructor installs a QBoxLayout; a different kind of layout
    // there would break it.
    auto *layout = static_cast<QBoxLayout *>(this->layout());
    const bool wide = sideBySide(event->size().width(), DesktopLayout::systemTextScale());
    layout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Item 0 is the label, since the constructor adds it first. Stacked above the value it must
    // lose the 122 limit, or it would wrap early on a line it has to itself.
    if (QWidget *key = layout->itemAt(0)->widget()) {
        key->setMinimumWidth(wide ? 122 : 0);
        key->setMaximumWidth(wide ? 122 : QWIDGETSIZE_MAX);
    }
}

// The key "name" backs up two fields, so a record holding just a name fills both the callsign and
// the display name.
UserProfileSheet::Values UserProfileSheet::values(const QJsonObject &record) {
    Values out;
    out.callsign = firstOf(record, {"callsign", "station", "name"});
    out.displayName = firstOf(record, {"display_name", "name"});
    out.cityState = firstOf(record, {"city_state", "location", "display_location"});
    out.country = firstOf(record, {"country"});
    out.publicEmail = firstOf(record, {"public_email", "email"});
    return out;
}

UserProfileSheet::UserProfileSheet(const LiveSnapshot &snapshot, const QJsonObject &record,
                                   const UserProfileOptions &options, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("userProfileSheet"));
    const Values shown = values(record);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 12);
    layout->setSpacing(8);

    auto *avatar = new IdentityAvatar(96, this);
    avatar->setObjectName(QStringLiteral("userProfileAvatar"));
    avatar->setShowsPresence(false);
    avatar->setFocusPolicy(Qt::NoFocus);
    avatar->setStation(shown.callsign, IdentityAvatar::imageDataFor(snapshot, shown.callsign));
    layout->addWidget(avatar, 0, Qt::AlignHCenter);

    auto *callsign = plainLabel(baseCallsign(shown.callsign), this);
    callsign->setObjectName(QStringLiteral("userProfileCallsign"));
    QFont heavy = desktopFont(TextRole::Headline, this);
    heavy.setWeight(QFont::Black);
    callsign->setFont(heavy);
    callsign->setAlignment(Qt::AlignHCenter);
    layout->addWidget(callsign);

    auto *box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(new ProfileDetail(tr("Display Name"), shown.displayName, box));
    boxLayout->addWidget(new ProfileDetail(tr("City / State"), shown.cityState, box));
    boxLayout->addWidget(new ProfileDetail(tr("Country"), shown.country, box));
    // The other details show a dash when blank; this one is left out altogether.
    if (!shown.publicEmail.isEmpty())
        boxLayout->addWidget(new ProfileDetail(tr("Public E-Mail"), shown.publicEmail, box));
    layout->addWidget(box);

    if (options.showChatActions) {
        // Having a private chat callback is what counts as being able to chat. With one, the row
        // holds just an enabled chat button; without one, it holds the friend button, a disabled
        // chat button and the hint below.
        const bool chatOffered = bool(options.onPrivateChat);
        auto *row = new QHBoxLayout;
        QPointer<UserProfileSheet> self(this);
        if (!chatOffered) {
            auto *add = new QPushButton(
                tintedIcon(QStringLiteral("person_add"), palette().color(QPalette::ButtonText)),
                options.friendActionLabel, this);
            add->setObjectName(QStringLiteral("userProfileFriendAction"));
            add->setEnabled(bool(options.onAddFriend));
            connect(add, &QPushButton::clicked, this, [self, action = options.onAddFriend] {
                // Closing the sheet may take this button and its captures with it.
                const std::function<void()> run = action;
                if (self)
                    Q_EMIT self->done();
                if (run)
                    run();
            });
            row->addWidget(add);
        }
        auto *chat =
            new QPushButton(tintedIcon(QStringLiteral("chat"), palette().color(QPalette::ButtonText)),
                            tr("Private chat"), this);
        chat->setObjectName(QStringLiteral("userProfilePrivateChat"));
        chat->setEnabled(chatOffered);
        connect(chat, &QPushButton::clicked, this, [self, action = options.onPrivateChat] {
            const std::function<void()> run = action;
            if (self)
                Q_EMIT self->done();
            if (run)
                run();
        });
        row->addWidget(chat);
        row->addStretch(1);
        layout->addLayout(row);
        if (!chatOffered) {
            auto *hint = plainLabel(tr("Become friends to send private messages."), this);
            hint->setObjectName(QStringLiteral("userProfileChatHint"));
            hint->setFont(desktopFont(TextRole::Small, this));
            hint->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(hint);
        }
    }
    layout->addStretch(1);
}

DesktopBottomSheet *showUserProfileSheet(QWidget *context, const LiveSnapshot &snapshot,
                                         const QJsonObject &record, const UserProfileOptions &options) {
    DesktopBottomSheetOptions sheetOptions;
    sheetOptions.showDragHandle = true;
    sheetOptions.isScrollControlled = true;
    sheetOptions.constraints = QSize(560, 620);
    // The builder captures copies, so it doesn't depend on the caller's references whenever it
    // runs.
    return showDesktopModalBottomSheet(
        [snapshot, record, options](DesktopBottomSheet *sheet) -> QWidget * {
            auto *content = new UserProfileSheet(snapshot, record, options);
            QPointer<DesktopBottomSheet> guard(sheet);
            QObject::connect(content, &UserProfileSheet::done, sheet, [guard] {
                if (guard)
                    guard->accept();
            });
            return content;
        },
        context, sheetOptions);
}

} // namespace ostrel
