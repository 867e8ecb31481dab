#pragma once

#include "app/live/account_storage.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/home_state.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/recording_people_gateway.h"
#include "tests/support/signed_in_account.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace ostrel::test {

// A home state of W1OST on private stores with recorded gateways, and a shown
// window for the people screens, sheets and notices to open over.
struct PeopleFixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    AccountScopedStorage storage{w1ostAccount(), {[this] { return &settings; }}};
    RecordingHomeGateway homeGateway;
    RecordingPeopleGateway gateway;
    QWidget window;
    std::unique_ptr<HomeState> state;

    PeopleFixture() {
        state = std::make_unique<HomeState>(w1ostHandOver(),
                                            HomeState::Environment{&homeGateway, &storage, &settings, {}});
        window.resize(480, 720);
        window.show();
    }
    ~PeopleFixture() {
        // Deleting one may take others with it.
        QList<QPointer<QWidget>> open;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(widget))
                open.append(widget);
        for (const QPointer<QWidget> &widget : open)
            delete widget.data();
    }
    // The notice showing over the window, "" when none.
    QString notice() const {
        const DesktopNotice *shown = DesktopNotice::current(&window);
        return shown ? shown->text() : QString();
    }
};

} // namespace ostrel::test
