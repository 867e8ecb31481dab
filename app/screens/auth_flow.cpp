/*
 * Shows sign-in as a stack of pages: a busy indicator first, then a login form centred in a scroll
 * area. start() runs the controller's session restore, and when the controller reports that
 * restoring is over, the login page is built, unless the session has already been handed over.
 * Later messages go from the controller to that page, and its signedIn signal is passed on
 * unchanged to this widget's listeners.
 */
#include "app/screens/auth_flow.h"

#include "app/core/unhandled_error.h"
#include "app/screens/busy_indicator.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/login_page.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ostrel {
namespace {

constexpr int shellMaxWidth = 480;

// QUrl::port() is -1 when the address names no port, so only the host is returned; with port 8443
// the result ends in ":8443".
QString webHostOf(const QUrl &page) {
    QString host = page.host();
    if (page.port() > 0)
        host += QLatin1Char(':') + QString::number(page.port());
    return host;
}

} // namespace

// The API, storage and clock are dereferenced here and must not be null. The controller reads them
// from the member, as the parameter has been moved from, so `_environment` has to stay declared
// before `_controller`.
AuthFlow::AuthFlow(Environment environment, QString message, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)),
      _controller(new SignInController(*_environment.api, *_environment.storage, *_environment.clock,
                                       std::move(message), this)),
      _stack(new QStackedWidget(this)), _progress(new BusyIndicator(40)) {
    setObjectName(QStringLiteral("authFlow"));

    auto *restoring = new QWidget;
    restoring->setObjectName(QStringLiteral("restoringPage"));
    _progress->setObjectName(QStringLiteral("restoreProgress"));
    auto *restoringLayout = new QVBoxLayout(restoring);
    restoringLayout->addWidget(_progress, 0, Qt::AlignCenter);
    _stack->addWidget(restoring);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);

    connect(_controller, &SignInController::restoringChanged, this, [this](bool restoring) {
        if (!restoring)
            _showLoginPage();
    });
    connect(_controller, &SignInController::messageChanged, this, [this](const QString &text) {
        // A message that arrives before the page exists is not lost: _showLoginPage() takes the
        // controller's current message when it builds the page.
        if (_loginPage)
            _loginPage->setMessage(text);
    });
    connect(_controller, &SignInController::signedIn, this, &AuthFlow::signedIn);
}

void AuthFlow::start() {
    runDetached(_controller->_restoreSession(), "Session restore");
}

void AuthFlow::_showLoginPage() {
    // The page is built at most once, and not at all after a hand-over, when the saved session has
    // made it needless.
    if (_loginPage || _controller->handedOver())
        return;
    LoginPage::Inputs inputs;
    inputs.controller = _controller;
    inputs.storage = _environment.storage;
    inputs.message = _controller->message();
    inputs.showRegistration = [this] { _showRegistration(); };
    inputs.webHost = webHostOf(_environment.registrationPage);

    _shell = new QScrollArea;
    _shell->setObjectName(QStringLiteral("authShell"));
    _shell->setFrameShape(QFrame::NoFrame);
    // Lets the column fill the viewport, so the stretches above and below can centre the form; a
    // form taller than the window scrolls.
    _shell->setWidgetResizable(true);
    _shell->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _column = new QWidget;
    auto *columnLayout = new QVBoxLayout(_column);
    _loginPage = new LoginPage(std::move(inputs));
    _loginPage->setMaximumWidth(shellMaxWidth);
    columnLayout->addStretch(1);
    columnLayout->addWidget(_loginPage, 0, Qt::AlignHCenter);
    columnLayout->addStretch(1);
    // The scroll area takes ownership of the column, and with it of the login page in its layout.
    _shell->setWidget(_column);
    _stack->addWidget(_shell);
    _stack->setCurrentWidget(_shell);
    // Resize events before this point returned early for lack of a column, so the first fit has to
    // be made here.
    _fitShell();
    _loginPage->focusFirstField();
}

void AuthFlow::_fitShell() {
    if (!_column)
        return;
    const DesktopLayout layout = DesktopLayout::of(this, QSizeF(size()));
    const int inset = int(layout.pageInset());
    _column->layout()->setContentsMargins(inset, inset, inset, inset);
    // With an inset of 16, a width of 400 gives 366 and a width of 900 gives the full 480. The
    // outer bound keeps a very narrow window from producing a negative width.
    _loginPage->setFixedWidth(qMax(0, qMin(shellMaxWidth, width() - 2 * inset - 2)));
    _loginPage->relayout();
}

void AuthFlow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _fitShell();
}

void AuthFlow::_showRegistration() {
    auto *text =
        plainLabel(tr("Ostrel accounts are created securely on the Ostrel website so every client uses "
                      "the same registration and validation process.") +
                   QStringLiteral("\n\n") + tr("Open the Create Account page in your browser?"));
    text->setObjectName(QStringLiteral("registrationText"));
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("registrationCancel"));
    auto *open = new QPushButton(tr("Open Website"));
    open->setObjectName(QStringLiteral("registrationOpen"));
    // Makes Enter choose the website.
    open->setDefault(true);
    auto *dialog = new ResponsiveDialog(tr("Create your Ostrel account"), text, {cancel, open}, this);
    dialog->setObjectName(QStringLiteral("registrationDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(open, &QPushButton::clicked, dialog, &QDialog::accept);
    // The receiver is this widget, so the notice appears over the sign-in flow and not over the
    // closing dialog.
    connect(dialog, &QDialog::accepted, this, [this] {
        const QUrl page = _environment.registrationPage;
        // A missing callback counts as a failure, so the user is still shown the notice for the
        // page.
        const bool opened = _environment.openUrl && _environment.openUrl(page);
        if (!opened)
            DesktopNotice::show(this, SignInController::registrationFailureNotice(page));
    });
    dialog->open();
}

} // namespace ostrel
