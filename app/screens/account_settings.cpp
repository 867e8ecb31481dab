/*
 * Offers account deletion in two steps: a settings card that opens a bottom sheet, and a page in
 * that sheet whose card sends the user to the website. The browser callback and the deletion
 * address travel down this chain by value, so each stage holds its own copy and needs nothing from
 * the stage before it. Both cards get their look from the same layout function.
 */
#include "app/screens/account_settings.h"

#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

// Installs a new layout on the card, so the card must not have one yet: call this once per card.
void fillEntryCard(TapFrame *card, const QString &title, const QString &subtitle, const QColor &titleColour,
                   const QString &trailingIcon) {
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 10, 12, 10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = plainLabel(title, card);
    heading->setFont(desktopFont(TextRole::TitleSmall, card));
    // The default QColor() that the entry card passes is invalid and leaves the heading in its
    // inherited colour.
    if (titleColour.isValid()) {
        QPalette colours = heading->palette();
        colours.setColor(QPalette::WindowText, titleColour);
        heading->setPalette(colours);
    }
    texts->addWidget(heading);
    auto *below = plainLabel(subtitle, card);
    below->setForegroundRole(QPalette::PlaceholderText);
    below->setWordWrap(true);
    texts->addWidget(below);
    // The stretch gives the texts all spare width, which pushes the icon to the far edge.
    layout->addLayout(texts, 1);
    if (!trailingIcon.isEmpty()) {
        auto *chevron = plainLabel(card);
        chevron->setPixmap(iconPixmap(trailingIcon, card->palette().color(QPalette::PlaceholderText), 20,
                                      card->devicePixelRatioF()));
        layout->addWidget(chevron);
    }
    card->setAccessibleName(title);
    card->setAccessibleDescription(subtitle);
    card->setCursor(Qt::PointingHandCursor);
}

AccountSettingsEntry::AccountSettingsEntry(OpenWebPage openWebPage, QUrl deletionPage, QWidget *parent)
    : TapFrame(parent) {
    setObjectName(QStringLiteral("accountSettingsEntry"));
    fillEntryCard(this, tr("Account Settings"), tr("Manage your Ostrel account."), QColor(),
                  QStringLiteral("chevron_right"));
    // The guarded pointer turns null when the card is destroyed, so a late tap action does
    // nothing.
    QPointer<AccountSettingsEntry> self(this);
    setActions([self, openWebPage, deletionPage] {
        if (self)
            showAccountSettingsPage(self, openWebPage, deletionPage);
    });
}

AccountSettingsPage::AccountSettingsPage(OpenWebPage openWebPage, QUrl deletionPage, QWidget *parent)
    : QWidget(parent), _openWebPage(std::move(openWebPage)), _deletionPage(std::move(deletionPage)) {
    setObjectName(QStringLiteral("accountSettingsPage"));
    setMaximumWidth(760);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 16);
    auto *title = plainLabel(tr("Account Settings"), this);
    title->setObjectName(QStringLiteral("accountSettingsTitle"));
    title->setFont(desktopFont(TextRole::TitleLarge, this));
    layout->addWidget(title);
    auto *card = new TapFrame(this);
    card->setObjectName(QStringLiteral("deleteAccountCard"));
    fillEntryCard(card, tr("Delete Account"), tr("Continue securely on the Ostrel website."),
                  DesktopColors::of(palette()).error, QString());
    // The card is a child of this page and goes with it, so capturing `this` is enough here.
    card->setActions([this] { deleteAccount(); });
    layout->addWidget(card);
    layout->addStretch(1);
}

QString AccountSettingsPage::openFailedNotice(const QUrl &deletionPage) {
    return tr("Could not open the deletion page. Visit ") + deletionPage.toString() + QStringLiteral(".");
}

void AccountSettingsPage::deleteAccount() {
    bool opened = false;
    try {
        // The checks run left to right: an empty callback or an invalid address counts as not
        // opened, and the callback is not called.
        opened = _openWebPage && _deletionPage.isValid() && _openWebPage(_deletionPage);
    } catch (...) {
        // An exception from the callback ends here and is treated like a refusal, so the user
        // still gets the notice with the address.
        opened = false;
    }
    if (!opened)
        DesktopNotice::show(this, openFailedNotice(_deletionPage));
}

DesktopBottomSheet *showAccountSettingsPage(QWidget *context, const OpenWebPage &openWebPage,
                                            const QUrl &deletionPage) {
    DesktopBottomSheetOptions options;
    options.isScrollControlled = true;
    // The width equals the page's own maximum of 760, so the page can fill the sheet.
    options.constraints = QSize(760, 400);
    return showDesktopModalBottomSheet(
        [openWebPage, deletionPage](DesktopBottomSheet *) -> QWidget * {
            return new AccountSettingsPage(openWebPage, deletionPage);
        },
        context, options);
}

} // namespace ostrel
