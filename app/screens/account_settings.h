#pragma once

#include "app/screens/tap_frame.h"

#include <QUrl>
#include <QWidget>

#include <functional>

namespace ostrel {

class DesktopBottomSheet;

// Opens a web page in the external browser; false when nothing was opened.
using OpenWebPage = std::function<bool(const QUrl &page)>;

// Lays out a settings entry card: a title (in `titleColour` when valid), a
// subtitle and, when given, a trailing icon; the texts are its accessible name
// and description.
void fillEntryCard(TapFrame *card, const QString &title, const QString &subtitle, const QColor &titleColour,
                   const QString &trailingIcon);

// The settings page's card that leads to the account settings.
class AccountSettingsEntry : public TapFrame {
    Q_OBJECT
public:
    AccountSettingsEntry(OpenWebPage openWebPage, QUrl deletionPage, QWidget *parent = nullptr);
};

// "Account Settings": account deletion, which continues on the service's website.
class AccountSettingsPage : public QWidget {
    Q_OBJECT
public:
    AccountSettingsPage(OpenWebPage openWebPage, QUrl deletionPage, QWidget *parent = nullptr);

    static QString openFailedNotice(const QUrl &deletionPage);
    // Opens the deletion page; the notice when the browser did not.
    void deleteAccount();

private:
    OpenWebPage _openWebPage;
    QUrl _deletionPage;
};

DesktopBottomSheet *showAccountSettingsPage(QWidget *context, const OpenWebPage &openWebPage,
                                            const QUrl &deletionPage);

} // namespace ostrel
