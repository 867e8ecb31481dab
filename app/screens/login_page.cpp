/*
 * Shows the sign-in form and hands a filled-in LoginForm to the SignInController. The constructor
 * builds the widgets, then draws the controller's current state, loads the stored preferences and
 * finally checks whether the keyring can be used; that last step may override a preference.
 * Afterwards submit carries data out, and the controller's signals bring progress and errors back
 * to the _render methods. Controller, storage and the registration callback may each be absent,
 * and the page then goes without that function.
 */
#include "app/screens/login_page.h"

#include "app/core/unhandled_error.h"
#include "app/live/account_storage.h"
#include "app/live/sign_in_controller.h"
#include "app/screens/brand_mark.h"
#include "app/screens/busy_indicator.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {
namespace {

// Starts hidden, so the layout reserves no room for it until showFieldError has a text to show.
// The colour is set on the label's own palette, which is why changeEvent has to renew it.
QLabel *fieldError(const QString &name, QWidget *parent) {
    auto *label = plainLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->hide();
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(p).error);
    label->setPalette(p);
    return label;
}

// An empty error clears the text and hides the label, so one call covers both a failed and a
// passed check.
void showFieldError(QLabel *label, const QString &error) {
    label->setText(error);
    label->setVisible(!error.isEmpty());
}

} // namespace

// One text for the visible reason, the tooltip and the accessible description, so the three cannot
// drift apart.
QString LoginPage::keepSignedUnavailableText() {
    return tr("Unavailable: no keyring (Secret Service) is running in this session.");
}

QString LoginPage::passwordRecoveryNotice(const QString &webHost) {
    return tr("Password recovery is available at ") + webHost + QLatin1Char('.');
}

LoginPage::LoginPage(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("loginPage"));

    _brand = new LoginBrand(this);
    _messageBox = new MessageBox(_inputs.message, true, this);
    _messageBox->setObjectName(QStringLiteral("flowMessage"));
    _messageBox->setVisible(!_inputs.message.isEmpty());
    _errorBox = new MessageBox(QString(), false, this);
    _errorBox->setObjectName(QStringLiteral("signInError"));
    _errorBox->hide();

    _identifier = new QLineEdit(this);
    _identifier->setObjectName(QStringLiteral("loginIdentifier"));
    _identifier->setPlaceholderText(tr("Username"));
    _identifier->setAccessibleName(tr("Username"));
    _identifier->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    // Callsigns are upper case; the characters are capitalised as they are typed.
    connect(_identifier, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        // setText moves the cursor to the end, so its place is saved and put back. Typing "c"
        // between "A" and "B" gives "AcB" with the cursor at 2; without this it would jump to 3.
        // setText does not emit textEdited, so the handler is not entered again.
        const int cursor = _identifier->cursorPosition();
        _identifier->setText(upper);
        _identifier->setCursorPosition(cursor);
    });
    _identifierError = fieldError(QStringLiteral("identifierError"), this);

    auto *roleCaption = plainLabel(tr("Sign in as"), this);
    roleCaption->setObjectName(QStringLiteral("roleCaption"));
    _role = new QComboBox(this);
    _role->setObjectName(QStringLiteral("loginRole"));
    _role->setAccessibleName(tr("Sign in as"));
    // The label is for reading; the raw role is stored as item data, which submit sends and
    // _loadPreferences searches for.
    for (const QString &role : {QStringLiteral("user"), QStringLiteral("link"), QStringLiteral("repeater")})
        _role->addItem(SignInController::roleLabel(role), role);

    _password = new QLineEdit(this);
    _password->setObjectName(QStringLiteral("loginPassword"));
    _password->setPlaceholderText(tr("Password"));
    _password->setAccessibleName(tr("Password"));
    _password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    _passwordToggle = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    _passwordToggle->setObjectName(QStringLiteral("togglePasswordVisibility"));
    connect(_passwordToggle, &QAction::triggered, this, [this] { _setObscured(!_obscurePassword); });
    connect(_password, &QLineEdit::returnPressed, this, &LoginPage::submit);
    _passwordError = fieldError(QStringLiteral("passwordError"), this);
    // Sets echo mode, toggle text and icon together. It runs before the sign-in button and its
    // indicator are created, so _updateIcons has to cope without them.
    _setObscured(true);

    _remember = new QCheckBox(tr("Remember station"), this);
    _remember->setObjectName(QStringLiteral("loginRemember"));
    _keepSigned = new QCheckBox(tr("Keep me signed in securely on this device"), this);
    _keepSigned->setObjectName(QStringLiteral("loginKeepSigned"));
    _keepSignedReason = plainLabel(keepSignedUnavailableText(), this);
    _keepSignedReason->setObjectName(QStringLiteral("keepSignedReason"));
    _keepSignedReason->setWordWrap(true);
    _keepSignedReason->setForegroundRole(QPalette::PlaceholderText);
    _keepSignedReason->setFont(desktopFont(TextRole::Small, this));
    _keepSignedReason->setContentsMargins(24, 0, 0, 0);
    _keepSignedReason->hide();

    _signIn = new QPushButton(tr("Sign In"), this);
    _signIn->setObjectName(QStringLiteral("signInButton"));
    _signIn->setDefault(true);
    _signIn->setMinimumHeight(44);
    // A child of the button and outside any layout, so _renderSubmitting places it by hand.
    _signInProgress = new BusyIndicator(20, _signIn);
    _signInProgress->hide();
    connect(_signIn, &QPushButton::clicked, this, &LoginPage::submit);

    _createAccount = new QPushButton(tr("Create Account"), this);
    _createAccount->setObjectName(QStringLiteral("createAccountButton"));
    _createAccount->setFixedHeight(48);
    connect(_createAccount, &QPushButton::clicked, this, [this] {
        // The callback is optional; without one the click has no effect.
        if (_inputs.showRegistration)
            _inputs.showRegistration();
    });

    _forgot = new QPushButton(tr("Forgot Callsign or Password?"), this);
    _forgot->setObjectName(QStringLiteral("forgotButton"));
    _forgot->setFlat(true);
    connect(_forgot, &QPushButton::clicked, this,
            [this] { DesktopNotice::show(this, passwordRecoveryNotice(_inputs.webHost)); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(_brand);
    layout->addWidget(_messageBox);
    layout->addWidget(_errorBox);
    layout->addWidget(_identifier);
    layout->addWidget(_identifierError);
    layout->addSpacing(4);
    layout->addWidget(roleCaption);
    layout->addWidget(_role);
    layout->addSpacing(4);
    layout->addWidget(_password);
    layout->addWidget(_passwordError);
    layout->addWidget(_remember);
    layout->addWidget(_keepSigned);
    layout->addWidget(_keepSignedReason);
    layout->addSpacing(6);
    layout->addWidget(_signIn);
    layout->addWidget(_createAccount);
    layout->addWidget(_forgot, 0, Qt::AlignHCenter);

    // The signals report changes only, so the current state is drawn once by hand. A page created
    // during a running sign-in then shows it as running.
    if (_inputs.controller) {
        connect(_inputs.controller, &SignInController::submittingChanged, this,
                &LoginPage::_renderSubmitting);
        connect(_inputs.controller, &SignInController::errorChanged, this, &LoginPage::_renderError);
        _renderSubmitting(_inputs.controller->submitting());
        _renderError(_inputs.controller->error());
    }
    // Must come before the keyring check: the stored choice may tick the box that the check then
    // clears and disables.
    _loadPreferences();
    _updateIcons();
    if (_inputs.storage) {
        // A known answer is applied at once, so the box does not appear usable first; otherwise
        // the question is asked without holding up the page.
        if (_inputs.storage->secureStoreKnownUnreachable()) {
            _showKeepSignedUnavailable();
        } else {
            QPointer<LoginPage> self(this);
            // The lambda captures nothing and gets its values as parameters, since those are
            // copied into the coroutine, while captures would go away with the lambda itself. The
            // page may be closed before the answer comes, so it is checked through a QPointer.
            runDetached(
                [](QPointer<LoginPage> page, LoginStorage *storage) -> QCoro::Task<> {
                    QCoro::Task<bool> asking = storage->secureStoreReachable();
                    const bool reachable = co_await asking;
                    if (page && !reachable)
                        page->_showKeepSignedUnavailable();
                }(self, _inputs.storage),
                "Asking for the keyring");
        }
    }
}

// Clears the tick as well as disabling the box, so the form does not show a promise that cannot be
// kept. Nothing here enables it again.
void LoginPage::_showKeepSignedUnavailable() {
    _keepSigned->setChecked(false);
    _keepSigned->setEnabled(false);
    _keepSigned->setToolTip(keepSignedUnavailableText());
    _keepSigned->setAccessibleDescription(keepSignedUnavailableText());
    _keepSignedReason->show();
}

void LoginPage::_loadPreferences() {
    if (!_inputs.storage)
        return;
    const LoginPreferences preferences = _inputs.storage->loginPreferences();
    _remember->setChecked(preferences.remember);
    _keepSigned->setChecked(preferences.keepSigned);
    // findData gives -1 for a role that is not in the list, and the first entry, "user", is used
    // instead. A stored "repeater" gives 2.
    const int role = _role->findData(preferences.stationRole);
    _role->setCurrentIndex(role >= 0 ? role : 0);
    // The station is filled in only if it was to be remembered and one is stored; otherwise the
    // field is left as it is.
    if (preferences.remember && preferences.station)
        _identifier->setText(*preferences.station);
}

// Reached from the button and from Enter in the password field. The form is read afresh on each
// call, and both field errors are updated before anything can stop it, so the user sees both
// problems at once.
void LoginPage::submit() {
    LoginForm form;
    form.identifier = _identifier->text();
    form.password = _password->text();
    form.role = _role->currentData().toString();
    if (form.role.isEmpty())
        form.role = QStringLiteral("user");
    form.remember = _remember->isChecked();
    // A disabled box counts as off whatever its tick says.
    form.keepSigned = _keepSigned->isEnabled() && _keepSigned->isChecked();
    showFieldError(_identifierError, LoginForm::identifierError(form.identifier));
    showFieldError(_passwordError, LoginForm::passwordError(form.password));
    // The button is disabled during a sign-in, but Enter still arrives here, so the running state
    // is checked too.
    if (!form.isValid() || !_inputs.controller || _inputs.controller->submitting())
        return;
    runDetached(_inputs.controller->_submit(std::move(form)), "Sign-in");
}

// Locks the role and the button but leaves the text fields editable. The button's text gives way
// to the indicator, centred in the button's coordinates: a width of 300 and an indicator of 20 put
// it at x = 140.
void LoginPage::_renderSubmitting(bool submitting) {
    _role->setEnabled(!submitting);
    _signIn->setEnabled(!submitting);
    _signIn->setText(submitting ? QString() : tr("Sign In"));
    _signInProgress->setVisible(submitting);
    if (submitting)
        _signInProgress->move((_signIn->width() - _signInProgress->width()) / 2,
                              (_signIn->height() - _signInProgress->height()) / 2);
}

// An empty error hides the box, so the controller clears an old failure by reporting an empty
// text.
void LoginPage::_renderError(const QString &error) {
    _errorBox->setMessage(error, false);
    _errorBox->setVisible(!error.isEmpty());
}

void LoginPage::_setObscured(bool obscured) {
    // Stored first, because _updateIcons reads it to choose the icon.
    _obscurePassword = obscured;
    _password->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    _passwordToggle->setText(obscured ? tr("Show password") : tr("Hide password"));
    _passwordToggle->setToolTip(_passwordToggle->text());
    _updateIcons();
}

void LoginPage::_updateIcons() {
    // An open eye while the text is hidden, a crossed-out eye while it shows.
    const QColor colour = palette().color(QPalette::PlaceholderText);
    // The colour is drawn into the icon, so a palette change needs a new one; changeEvent calls
    // this method for that.
    _passwordToggle->setIcon(tintedIcon(
        _obscurePassword ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), colour));
    if (_signInProgress)
        _signInProgress->setColor(palette().color(QPalette::HighlightedText));
    if (_signIn) {
        // The primary action is filled with the accent colour.
        QPalette primary = palette();
        primary.setColor(QPalette::Button, palette().color(QPalette::Highlight));
        primary.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
        _signIn->setPalette(primary);
    }
}

// Also stores the text in the inputs, so they agree with what is displayed. An empty message
// removes the box.
void LoginPage::setMessage(const QString &message) {
    _inputs.message = message;
    _messageBox->setMessage(message, true);
    _messageBox->setVisible(!message.isEmpty());
}

// With the station already filled in, the password is the next thing to type.
void LoginPage::focusFirstField() {
    (_identifier->text().isEmpty() ? _identifier : _password)->setFocus(Qt::OtherFocusReason);
}

void LoginPage::relayout() {
    _brand->setNarrow(DesktopLayout::of(this).width < LoginBrand::narrowBelowWidth);
}

void LoginPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
    // The indicator's position was computed from the button's old size; drawing the state again
    // centres it anew.
    if (_signInProgress && _signInProgress->isVisible())
        _renderSubmitting(true);
}

void LoginPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Colours set explicitly on a child no longer follow the page's palette. They are worked out
    // again here from the page, or a theme switch would leave the old ones in place.
    if (event->type() == QEvent::PaletteChange) {
        _updateIcons();
        for (QLabel *label : {_identifierError, _passwordError}) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, DesktopColors::of(palette()).error);
            label->setPalette(p);
        }
    }
}

} // namespace ostrel
