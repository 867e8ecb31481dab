#pragma once

#include "app/screens/auth_flow.h"
#include "app/screens/login_page.h"
#include "app/screens/ostrel_app.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_secure_store.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace ostrel::test {

template <typename T> T *findIn(const QObject *root, const QString &name) {
    return root ? root->findChild<T *>(name) : nullptr;
}

// The modal dialog or sheet open right now, of type T.
template <typename T> T *openModal() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// An application root on private stores: an in-memory secure store, a
// preference file in a temporary folder and a recorded browser.
struct AppFixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    QList<QUrl> opened;
    bool openSucceeds = true;
    std::unique_ptr<OstrelApp> app;

    OstrelApp::Environment environment(const ServiceHost &host, Clock *clock = nullptr);
    OstrelApp *start(const ServiceHost &host, Clock *clock = nullptr, int width = 360);

    LoginPage *loginPage() const;
    template <typename T> T *find(const QString &name) const { return findIn<T>(app.get(), name); }

    void fillLogin(const QString &identifier, const QString &password);
    // Starts the application and signs in through the login page as a demo
    // account ("ostrel-" + its lower-case callsign); true once the home is
    // connected and lists channels.
    bool signInThroughLogin(const OstrelApp::Environment &environment, const QString &callsign, QSize size,
                            int waitMs);
};

} // namespace ostrel::test
