#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class BusyIndicator;
class LoginBrand;
class LoginStorage;
class MessageBox;
class SignInController;

// The login form. What the controls do is the sign-in controller's; the page
// renders its state and forwards the user's actions.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        SignInController *controller = nullptr;
        LoginStorage *storage = nullptr;
        // The flow's message, shown in the informational style.
        QString message;
        std::function<void()> showRegistration;
        // "host[:port]" of the service's web pages.
        QString webHost;
    };

    explicit LoginPage(Inputs inputs, QWidget *parent = nullptr);

    LoginBrand *brand() const { return _brand; }
    // Submits the form (the Sign In button and Enter in the password field).
    void submit();
    void setMessage(const QString &message);
    // Follows the window's width (small logo below 400).
    void relayout();
    // The keyboard starts in the identifier, or in the password when the
    // identifier was remembered.
    void focusFirstField();

    static QString passwordRecoveryNotice(const QString &webHost);
    // Why "Keep me signed in" cannot be chosen in a session without a keyring.
    static QString keepSignedUnavailableText();
    QLabel *keepSignedReason() const { return _keepSignedReason; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _loadPreferences();
    void _renderSubmitting(bool submitting);
    void _renderError(const QString &error);
    void _setObscured(bool obscured);
    void _updateIcons();
    void _showKeepSignedUnavailable();

    Inputs _inputs;
    LoginBrand *_brand = nullptr;
    MessageBox *_messageBox = nullptr;
    MessageBox *_errorBox = nullptr;
    QLineEdit *_identifier = nullptr;
    QLabel *_identifierError = nullptr;
    QComboBox *_role = nullptr;
    QLineEdit *_password = nullptr;
    QAction *_passwordToggle = nullptr;
    QLabel *_passwordError = nullptr;
    QCheckBox *_remember = nullptr;
    QCheckBox *_keepSigned = nullptr;
    QLabel *_keepSignedReason = nullptr;
    QPushButton *_signIn = nullptr;
    BusyIndicator *_signInProgress = nullptr;
    QPushButton *_createAccount = nullptr;
    QPushButton *_forgot = nullptr;
    bool _obscurePassword = true;
};

} // namespace ostrel
