#pragma once

#include "app/screens/channel_avatar_picture.h"

#include <QWidget>
#include <qcorotask.h>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

struct ChannelEditorState;

// The "Details" section of the channel editor: picture, name, password,
// description, location, language and welcome message. Every edit goes
// straight into the editor's state.
class ChannelDetailsEditor : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        // A picture file's path, "" when none was chosen. Default: a file dialog.
        std::function<QCoro::Task<QString>(QWidget *parent)> choosePicture;
        // Default: ChannelAvatarPicture::prepare (on a worker thread).
        std::function<QCoro::Task<ChannelAvatarPicture>(QByteArray)> preparePicture;
    };

    static constexpr int kAvatarSize = 68;

    ChannelDetailsEditor(ChannelEditorState *state, Environment environment, QWidget *parent = nullptr);

    QCoro::Task<> choosePicture();
    void removeAvatar();
    // "Require password" as the user sets it: unchecking asks first.
    void setRequirePassword(bool require);

private:
    QLineEdit *_field(QVBoxLayout *into, const QString &name, const QString &label, int maxLength,
                      const QString &value, std::function<void(const QString &)> store);
    QLineEdit *_passwordField(QVBoxLayout *into, const QString &name, const QString &label,
                              const QString &hint, QString *value, bool *shown, const QString &showText,
                              const QString &hideText, QToolButton **button);
    void _updateAvatar();
    void _updatePasswordFields();
    void _updateLocation();
    void _updateVisibility(QToolButton *button, QLineEdit *field, bool shown, const QString &showText,
                           const QString &hideText);

    ChannelEditorState *_state;
    Environment _environment;
    QLabel *_avatar = nullptr;
    QPushButton *_choose = nullptr;
    QCheckBox *_require = nullptr;
    QLineEdit *_password = nullptr;
    QLineEdit *_confirmation = nullptr;
    QToolButton *_showPassword = nullptr;
    QToolButton *_showConfirmation = nullptr;
    QLabel *_review = nullptr;
    QComboBox *_scope = nullptr;
    QWidget *_localFields = nullptr;
    QPlainTextEdit *_welcome = nullptr;
    bool _preparing = false;
};

} // namespace ostrel
