/*
 * Builds the form for a channel's details and keeps it in step with a ChannelEditorState that the
 * caller supplies. The constructor fills the controls from the state, and their handlers write
 * each change straight back, so nothing has to be collected at the end. Two changes take longer:
 * dropping the password waits for a confirmation dialog, and a new picture passes through a
 * chooser and a preparing step. The _update methods bring the controls back in line with the state
 * after such changes.
 */
#include "app/screens/channel_details_editor.h"

#include "app/core/unhandled_error.h"
#include "app/history/upright_image.h"
#include "app/screens/channel_editor_state.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/image_file_dialog.h"
#include "app/screens/plain_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// The default for Environment::choosePicture. choosePicture takes an empty path to mean that no
// file was picked.
QCoro::Task<QString> choosePictureFile(QWidget *parent) {
    QCoro::Task<QString> choosing =
        chooseImageFile(parent, QObject::tr("Choose channel picture"), u"channelPictureFileDialog"_s,
                        u"*.jpg *.jpeg *.png *.gif *.bmp *.webp"_s);
    const QString path = co_await choosing;
    co_return path;
}

// Cuts the centre square and scales it to real screen pixels: size 80 at ratio 2 makes a 160-pixel
// image with corners of 24. A null image gives a null pixmap.
QPixmap rounded(QImage image, int size, qreal ratio) {
    if (image.isNull())
        return {};
    const int edge = qMin(image.width(), image.height());
    image =
        image.copy((image.width() - edge) / 2, (image.height() - edge) / 2, edge, edge)
            .scaled(int(size * ratio), int(size * ratio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap out(image.size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), 12 * ratio, 12 * ratio);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    // Set after painting, because the clip and the image above are measured in real pixels; a
    // ratio set earlier would make the painter scale them again.
    out.setDevicePixelRatio(ratio);
    return out;
}

QLabel *sectionLabel(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setFont(desktopFont(TextRole::Label, parent));
    return label;
}

} // namespace

// The state is borrowed, and handlers keep pointers to it and into its fields, so it has to stay
// valid for as long as the controls can change.
ChannelDetailsEditor::ChannelDetailsEditor(ChannelEditorState *state, Environment environment,
                                           QWidget *parent)
    : QWidget(parent), _state(state), _environment(std::move(environment)) {
    setObjectName(u"channelDetailsEditor"_s);
    // The caller may supply its own chooser and preparing step; an empty function gets the usual
    // one, so both can be called later without a check.
    if (!_environment.choosePicture)
        _environment.choosePicture = &choosePictureFile;
    if (!_environment.preparePicture)
        _environment.preparePicture = &ChannelAvatarPicture::prepare;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Picture.
    auto *avatarRow = new QHBoxLayout;
    _avatar = plainLabel(this);
    _avatar->setObjectName(u"channelEditorAvatar"_s);
    _avatar->setFixedSize(kAvatarSize, kAvatarSize);
    _avatar->setAccessibleName(tr("Channel picture"));
    avatarRow->addWidget(_avatar);
    auto *avatarButtons = new QVBoxLayout;
    _choose = new QPushButton(tr("Choose Picture"), this);
    _choose->setObjectName(u"channelAvatarChoose"_s);
    auto *position = new QPushButton(tr("Position Avatar"), this);
    position->setObjectName(u"channelAvatarPosition"_s);
    auto *remove = new QPushButton(tr("Remove"), this);
    remove->setObjectName(u"channelAvatarRemove"_s);
    remove->setAccessibleName(tr("Remove channel picture"));
    auto *buttonRow = new QHBoxLayout;
    for (QPushButton *button : {_choose, position, remove})
        buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    avatarButtons->addLayout(buttonRow);
    avatarRow->addLayout(avatarButtons, 1);
    layout->addLayout(avatarRow);
    connect(_choose, &QPushButton::clicked, this,
            [this] { runDetached(choosePicture(), "Choosing a channel picture"); });
    connect(position, &QPushButton::clicked, this, [this] {
        DesktopNotice::show(this, tr("Avatar positioning will use the current channel image."));
    });
    connect(remove, &QPushButton::clicked, this, &ChannelDetailsEditor::removeAvatar);

    _field(layout, u"channelName"_s, tr("Channel name"), ChannelEditorState::kNameMaxLength, _state->name,
           [this](const QString &text) { _state->name = text; });

    // Password.
    _require = new QCheckBox(tr("Require password"), this);
    _require->setObjectName(u"channelRequirePassword"_s);
    _require->setAccessibleName(tr("Require password"));
    _require->setChecked(_state->requirePassword);
    layout->addWidget(_require);
    // clicked reports only what the user does, so the setChecked calls in this class don't bring
    // the handler back in.
    connect(_require, &QCheckBox::clicked, this, [this](bool checked) {
        // The box follows the state, which an unchecking only changes once confirmed.
        _require->setChecked(_state->requirePassword);
        setRequirePassword(checked);
    });
    _password = _passwordField(layout, u"channelPassword"_s, tr("Channel password"),
                               tr("Minimum of 4 characters"), &_state->password, &_state->showPassword,
                               tr("Show channel password"), tr("Hide channel password"), &_showPassword);
    _confirmation = _passwordField(layout, u"channelPasswordConfirm"_s, tr("Confirm password"),
                                   tr("Re-enter channel password"), &_state->confirmation,
                                   &_state->showConfirmation, tr("Show password confirmation"),
                                   tr("Hide password confirmation"), &_showConfirmation);
    _review = plainLabel(ChannelEditorState::ownerReviewText(), this);
    _review->setObjectName(u"channelPasswordReview"_s);
    _review->setWordWrap(true);
    _review->setForegroundRole(QPalette::PlaceholderText);
    _review->setVisible(_state->showsOwnerReviewText());
    layout->addWidget(_review);

    _field(layout, u"channelShortDescription"_s, tr("Short description"),
           ChannelEditorState::kShortDescriptionMaxLength, _state->shortDescription,
           [this](const QString &text) { _state->shortDescription = text; });

    // Location.
    auto *scopeLabel = sectionLabel(tr("Location"), this);
    layout->addWidget(scopeLabel);
    _scope = new QComboBox(this);
    _scope->setObjectName(u"channelLocationScope"_s);
    _scope->setAccessibleName(tr("Location"));
    // The state holds the untranslated data values, not the labels, so a change of language
    // doesn't alter what is stored.
    _scope->addItem(tr("Worldwide"), u"worldwide"_s);
    _scope->addItem(tr("Local / Country"), u"local"_s);
    // A scope other than "local" is shown as Worldwide. The change handler is connected further
    // down, so this doesn't rewrite the state.
    _scope->setCurrentIndex(_state->locationScope == "local"_L1 ? 1 : 0);
    scopeLabel->setBuddy(_scope);
    layout->addWidget(_scope);
    // One widget holds the four local fields and their captions, so _updateLocation can show or
    // hide them together.
    _localFields = new QWidget(this);
    auto *localLayout = new QVBoxLayout(_localFields);
    localLayout->setContentsMargins(0, 0, 0, 0);
    localLayout->setSpacing(8);
    layout->addWidget(_localFields);
    _field(localLayout, u"channelCity"_s, tr("City"), 64, _state->city,
           [this](const QString &t) { _state->city = t; });
    _field(localLayout, u"channelRegion"_s, tr("State / Region"), 64, _state->region,
           [this](const QString &t) { _state->region = t; });
    _field(localLayout, u"channelCountry"_s, tr("Country"), 64, _state->country,
           [this](const QString &t) { _state->country = t; });
    QLineEdit *code = _field(localLayout, u"channelCountryCode"_s, tr("Country code"),
                             ChannelEditorState::kCountryCodeMaxLength, _state->countryCode,
                             [this](const QString &t) { _state->countryCode = t; });
    // textEdited is not emitted for setText, so replacing the text can't call this handler again.
    // setText also moves the cursor to the end, so its place is put back for edits in the middle.
    connect(code, &QLineEdit::textEdited, code, [code](const QString &text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = code->cursorPosition();
            code->setText(upper);
            code->setCursorPosition(cursor);
        }
    });
    connect(_scope, &QComboBox::currentIndexChanged, this, [this] {
        _state->locationScope = _scope->currentData().toString();
        _updateLocation();
    });

    _field(layout, u"channelPrimaryLanguage"_s, tr("Primary language"), 40, _state->primaryLanguage,
           [this](const QString &text) { _state->primaryLanguage = text; });

    // Welcome message.
    auto *welcomeLabel = sectionLabel(tr("Welcome message"), this);
    layout->addWidget(welcomeLabel);
    _welcome = new QPlainTextEdit(this);
    _welcome->setObjectName(u"channelWelcomeMessage"_s);
    _welcome->setAccessibleName(tr("Welcome message"));
    // Tab moves on to the next control instead of adding a tab character to the message.
    _welcome->setTabChangesFocus(true);
    _welcome->setPlainText(_state->welcomeMessage);
    const int line = _welcome->fontMetrics().lineSpacing();
    // Room for three to five lines plus 12 pixels: a line spacing of 16 gives heights from 60 to
    // 92.
    _welcome->setMinimumHeight(3 * line + 12);
    _welcome->setMaximumHeight(5 * line + 12);
    welcomeLabel->setBuddy(_welcome);
    layout->addWidget(_welcome);
    auto *help = plainLabel(tr("Shown in chat when a user connects to your channel."), this);
    help->setWordWrap(true);
    help->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(help);
    // QPlainTextEdit has no length limit of its own, so an over-long text is cut here, after
    // typing or pasting, and only the cut text reaches the state.
    connect(_welcome, &QPlainTextEdit::textChanged, this, [this] {
        QString text = _welcome->toPlainText();
        if (text.size() > ChannelEditorState::kWelcomeMessageMaxLength) {
            text.truncate(ChannelEditorState::kWelcomeMessageMaxLength);
            // Without the blocker, setPlainText would call this handler again from within itself.
            const QSignalBlocker block(_welcome);
            _welcome->setPlainText(text);
            // setPlainText leaves the cursor at the start, which would put the next typed
            // characters in front of the message.
            _welcome->moveCursor(QTextCursor::End);
        }
        _state->welcomeMessage = text;
    });
    layout->addStretch(1);

    // These need all the controls created above, so they come last.
    _updateAvatar();
    _updatePasswordFields();
    _updateLocation();
}

// Adds a caption and a line edit, and passes each change of text to store. The returned field lets
// the caller attach more, as the country code does.
QLineEdit *ChannelDetailsEditor::_field(QVBoxLayout *into, const QString &name, const QString &label,
                                        int maxLength, const QString &value,
                                        std::function<void(const QString &)> store) {
    // The layout must already belong to a widget, as that widget becomes the parent of the new
    // controls. For the local fields it is _localFields.
    QWidget *owner = into->parentWidget();
    auto *caption = sectionLabel(label, owner);
    auto *field = new QLineEdit(owner);
    field->setObjectName(name);
    field->setAccessibleName(label);
    field->setMaxLength(maxLength);
    // Set after the length limit and before the handler is connected. A city of 70 characters
    // therefore shows its first 64, while the state keeps all 70 until the field is edited.
    field->setText(value);
    caption->setBuddy(field);
    connect(field, &QLineEdit::textChanged, this,
            [store = std::move(store)](const QString &text) { store(text); });
    into->addWidget(caption);
    into->addWidget(field);
    return field;
}

// Like _field, but with a button that shows or hides the text. value and shown point into the
// state and are kept by the handlers; button receives the new toggle so that _updatePasswordFields
// can disable it with its field.
QLineEdit *ChannelDetailsEditor::_passwordField(QVBoxLayout *into, const QString &name, const QString &label,
                                                const QString &hint, QString *value, bool *shown,
                                                const QString &showText, const QString &hideText,
                                                QToolButton **button) {
    QWidget *owner = into->parentWidget();
    auto *caption = sectionLabel(label, owner);
    auto *field = new QLineEdit(owner);
    field->setObjectName(name);
    field->setAccessibleName(label);
    field->setMaxLength(ChannelEditorState::kPasswordMaxLength);
    field->setPlaceholderText(hint);
    field->setText(*value);
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    caption->setBuddy(field);
    connect(field, &QLineEdit::textChanged, this, [value](const QString &text) { *value = text; });
    auto *toggle = new QToolButton(owner);
    toggle->setObjectName(name + u"Visibility"_s);
    toggle->setAutoRaise(true);
    connect(toggle, &QToolButton::clicked, this, [this, toggle, field, shown, showText, hideText] {
        *shown = !*shown;
        _updateVisibility(toggle, field, *shown, showText, hideText);
    });
    // Applies the stored choice at once; otherwise the toggle would have no icon or name until its
    // first click.
    _updateVisibility(toggle, field, *shown, showText, hideText);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(field, 1);
    row->addWidget(toggle);
    into->addWidget(caption);
    into->addLayout(row);
    *button = toggle;
    return field;
}

void ChannelDetailsEditor::_updateVisibility(QToolButton *button, QLineEdit *field, bool shown,
                                             const QString &showText, const QString &hideText) {
    field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    // The button names what a click will do, not the present state: while the password is shown,
    // it offers to hide it.
    const QString text = shown ? hideText : showText;
    button->setAccessibleName(text);
    button->setToolTip(text);
    button->setIcon(
        tintedIcon(shown ? u"visibility_off"_s : u"visibility"_s, palette().color(QPalette::ButtonText)));
}

// Turning the requirement on takes effect at once. Turning it off only opens a question, and the
// state changes when that is confirmed; Cancel leaves both the state and the box as they were.
void ChannelDetailsEditor::setRequirePassword(bool require) {
    if (require) {
        _state->requirePassword = true;
        _require->setChecked(true);
        _updatePasswordFields();
        return;
    }
    // Already off, so there is nothing to confirm.
    if (!_state->requirePassword)
        return;
    auto *text = plainLabel(tr("Anyone will be able to join after you save changes."));
    text->setObjectName(u"removePasswordText"_s);
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(u"removePasswordCancel"_s);
    auto *confirm = new QPushButton(tr("Remove password"));
    confirm->setObjectName(u"removePasswordConfirm"_s);
    QDialog *dialog = desktopAlertDialog({cancel, confirm}, text, tr("Remove channel password?"), this);
    dialog->setObjectName(u"removePasswordDialog"_s);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The dialog is answered later, and accept may run other handlers first, so the editor is
    // checked before its members are used.
    QPointer<ChannelDetailsEditor> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog] {
        dialog->accept();
        if (!self)
            return;
        self->_state->requirePassword = false;
        self->_require->setChecked(false);
        self->_updatePasswordFields();
    });
    // open returns at once, so the caller carries on before the user has answered.
    dialog->open();
}

// Runs from the file choice to the new preview. The editor may be destroyed during either wait, so
// after each one self is checked before a member is touched.
QCoro::Task<> ChannelDetailsEditor::choosePicture() {
    // One choice at a time: a second call ends here while the first is still waiting, even if it
    // didn't come from the disabled button.
    if (_preparing)
        co_return;
    QPointer<ChannelDetailsEditor> self(this);
    _preparing = true;
    _choose->setEnabled(false);
    QString failure;
    try {
        QCoro::Task<QString> choosing = _environment.choosePicture(this);
        const QString path = co_await choosing;
        // An empty path skips the work without an error, and the code below still makes the button
        // usable again.
        if (self && !path.isEmpty()) {
            QFile file(path);
            const QFileInfo info(path);
            // A pipe or a device would hold the window until it ends, if ever.
            if (!info.isFile())
                throw ChannelAvatarError(ChannelAvatarPicture::unsupportedText());
            if (info.size() > ChannelAvatarPicture::kMaxInputBytes || !file.open(QIODevice::ReadOnly))
                throw ChannelAvatarError(ChannelAvatarPicture::tooLargeText());
            // One byte over the limit is enough to refuse it.
            const QByteArray bytes = file.read(ChannelAvatarPicture::kMaxInputBytes + 1);
            QCoro::Task<ChannelAvatarPicture> preparing = _environment.preparePicture(bytes);
            const ChannelAvatarPicture picture = co_await preparing;
            if (self) {
                // Both sizes are replaced together, and the removal mark is cleared so that a
                // picture picked after Remove counts.
                _state->chosenAvatarData = picture.avatarData;
                _state->chosenAvatarFullData = picture.avatarFullData;
                _state->avatarRemoved = false;
            }
        }
    } catch (const ChannelAvatarError &error) {
        // Errors are only noted here and shown at the end, once it is known that the editor still
        // exists.
        failure = error.message();
    } catch (...) {
        failure = ChannelAvatarPicture::unsupportedText();
    }
    if (!self)
        co_return;
    // Each exception was caught above, so a living editor always gets here and can't be left with
    // its button disabled.
    _preparing = false;
    _choose->setEnabled(true);
    if (!failure.isEmpty())
        DesktopNotice::show(this, failure);
    _updateAvatar();
}

// Marks the channel's picture as removed and also drops one chosen in this editor, so neither size
// of an earlier choice stays in the state.
void ChannelDetailsEditor::removeAvatar() {
    _state->avatarRemoved = true;
    _state->chosenAvatarData.clear();
    _state->chosenAvatarFullData.clear();
    _updateAvatar();
}

void ChannelDetailsEditor::_updateAvatar() {
    const qreal ratio = devicePixelRatioF();
    QImage image;
    const QByteArray bytes = _state->previewImage();
    // The channel's picture comes from the network: it gets the bounds of every
    // other network picture (a chosen one is already 512 pixels).
    if (!bytes.isEmpty())
        image =
            UprightImage::decode(bytes, channels::kMaxNetworkImagePixels, channels::kNetworkImageSide).image;
    // Recorded before the logo is put in, so the property tells a real picture from the fallback.
    _avatar->setProperty("showsPicture", !image.isNull());
    // Used when there is no picture and also when its bytes gave no image.
    if (image.isNull())
        image = logoPixmap(kAvatarSize, ratio).toImage();
    _avatar->setPixmap(rounded(image, kAvatarSize, ratio));
}

// Only switches the controls. The typed passwords stay in the state and in the fields, and can be
// edited again when the requirement comes back.
void ChannelDetailsEditor::_updatePasswordFields() {
    const bool on = _state->requirePassword;
    // The casts give the list one element type, since line edits and tool buttons share only their
    // base class.
    for (QWidget *control :
         {static_cast<QWidget *>(_password), static_cast<QWidget *>(_confirmation),
          static_cast<QWidget *>(_showPassword), static_cast<QWidget *>(_showConfirmation)}) {
        control->setEnabled(on);
    }
    _password->setReadOnly(!on);
    _confirmation->setReadOnly(!on);
}

// Hiding the fields doesn't clear them: city, region and country stay in the state under Worldwide
// and appear again on returning to Local.
void ChannelDetailsEditor::_updateLocation() {
    _localFields->setVisible(_state->locationScope == "local"_L1);
}

} // namespace ostrel
