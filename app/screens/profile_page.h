#pragma once

#include "app/live/live_snapshot.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcorotask.h>

#include <functional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class Clock;
class ClockTimer;
class DesktopBottomSheet;
class IdentityAvatar;
class PeopleGateway;

// The public details and avatar of each of the account's station
// identities, edited one identity at a time and sent on "Save Profile".
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        PeopleGateway *gateway = nullptr;
        Clock *clock = nullptr; // the system clock when null
        // Chooses a picture file; "" when the user chose none. A file dialog when not given.
        std::function<QCoro::Task<QString>(QWidget *context)> pickImage;
    };

    static constexpr int kSavingHoldMs = 700;

    ProfilePage(Environment environment, const LiveSnapshot &snapshot, QWidget *parent = nullptr);
    ~ProfilePage() override;

    static const QStringList &countries();
    // The list plus `current` when it is not in it, sorted.
    static QStringList countryChoices(const QString &current);
    // "" when valid, else the sentence to show.
    static QString emailError(const QString &value, bool required);
    static QString requiredError(const QString &value);

    QString selectedCallsign() const { return _selectedCallsign; }
    bool saving() const { return _saving; }
    bool preparingAvatar() const { return _preparingAvatar; }
    const QMap<QString, QString> &pendingAvatars() const { return _pendingAvatars; }
    const QList<QJsonObject> &identities() const { return _identities; }

    void selectIdentity(const QString &callsign);
    // Validates and sends; false when the form shows errors.
    bool save();
    QCoro::Task<> editAvatar();

private:
    void _loadSelected();
    void _showAvatar();
    void _updateButtons();
    bool _validate();
    void _setError(QLabel *label, const QString &text);
    void _fillCountries();

    Environment _environment;
    QList<QJsonObject> _identities;
    LiveStringMap _avatars;
    QString _accountEmail;
    QString _selectedCallsign;
    QString _country;
    QMap<QString, QString> _pendingAvatars;
    bool _saving = false;
    bool _preparingAvatar = false;
    ClockTimer *_savingTimer = nullptr;

    QButtonGroup *_choices = nullptr;
    QLabel *_heading = nullptr;
    IdentityAvatar *_avatar = nullptr;
    QPushButton *_editAvatar = nullptr;
    QLineEdit *_callsign = nullptr;
    QLineEdit *_displayName = nullptr;
    QLineEdit *_cityState = nullptr;
    QComboBox *_countryBox = nullptr;
    QLineEdit *_accountEmailField = nullptr;
    QLineEdit *_publicEmail = nullptr;
    QLabel *_displayNameError = nullptr;
    QLabel *_cityStateError = nullptr;
    QLabel *_countryError = nullptr;
    QLabel *_accountEmailError = nullptr;
    QLabel *_publicEmailError = nullptr;
    QPushButton *_saveButton = nullptr;
};

// The profile page over the whole window; Back or Escape closes it.
DesktopBottomSheet *showProfilePage(QWidget *context, const ProfilePage::Environment &environment,
                                    const LiveSnapshot &snapshot);

} // namespace ostrel
