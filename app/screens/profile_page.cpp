/*
 * Builds the form for editing one station identity at a time and hands the result to the gateway.
 * The constructor copies identities, avatars and the account e-mail out of the snapshot, and the
 * page then works on those copies: _loadSelected fills the fields from the selected identity,
 * while save validates, sends and writes the values back. A new picture goes through the
 * editAvatar coroutine, which parks it in _pendingAvatars under its callsign until that identity
 * is saved. With no identities the constructor stops early, so a null _saveButton or _choices
 * marks a page without a form.
 */
#include "app/screens/profile_page.h"

#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/core/latch.h"
#include "app/core/unhandled_error.h"
#include "app/screens/avatar_picture.h"
#include "app/screens/avatar_position_dialog.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/image_marks.h"
#include "app/screens/people_gateway.h"
#include "app/screens/plain_label.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ostrel {

namespace {

QString identityField(const QJsonObject &identity, const char *key) {
    return json::text(identity, QLatin1String(key));
}

// Shows the dialog without blocking the event loop and suspends until it is answered. The result
// stays empty unless a file was selected, and editAvatar takes an empty path as a cancelled
// choice.
QCoro::Task<QString> pickWithFileDialog(QWidget *context) {
    auto *dialog = new QFileDialog(context, QObject::tr("Choose a picture"),
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                   QObject::tr("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Latch answered;
    // Shared ownership keeps the string valid for the slot that writes it, even if this coroutine
    // is gone before the dialog is.
    auto path = std::make_shared<QString>();
    QObject::connect(dialog, &QFileDialog::fileSelected, answered.context(),
                     [path](const QString &file) { *path = file; });
    QObject::connect(dialog, &QDialog::finished, answered.context(), [answered] { answered.release(); });
    // The dialog is a child of the context widget and can be destroyed with it without ever
    // emitting finished. Releasing on destruction as well keeps the wait from hanging.
    answered.releaseOn(dialog, &QObject::destroyed);
    dialog->open();
    co_await answered.wait();
    const QString chosen = *path;
    co_return chosen;
}

// The label starts hidden, so a field without an error takes no room for one; _setError shows it
// when there is text. The error colour is read from the parent's palette once, at creation.
QLabel *errorLabel(QWidget *parent, const QString &name) {
    auto *label = plainLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, DesktopColors::of(parent->palette()).error);
    label->setPalette(colours);
    label->setFont(desktopFont(TextRole::Small, parent));
    label->hide();
    return label;
}

QLabel *helperLabel(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setFont(desktopFont(TextRole::Small, parent));
    // Naming a palette role instead of a colour lets the text follow a later palette change.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

const QStringList &ProfilePage::countries() {
    static const QStringList list{
        QStringLiteral("Australia"),   QStringLiteral("Belgium"),        QStringLiteral("Brazil"),
        QStringLiteral("Canada"),      QStringLiteral("Denmark"),        QStringLiteral("Finland"),
        QStringLiteral("France"),      QStringLiteral("Germany"),        QStringLiteral("India"),
        QStringLiteral("Ireland"),     QStringLiteral("Italy"),          QStringLiteral("Japan"),
        QStringLiteral("Mexico"),      QStringLiteral("Netherlands"),    QStringLiteral("New Zealand"),
        QStringLiteral("Norway"),      QStringLiteral("Philippines"),    QStringLiteral("Portugal"),
        QStringLiteral("South Korea"), QStringLiteral("Spain"),          QStringLiteral("Sweden"),
        QStringLiteral("Switzerland"), QStringLiteral("United Kingdom"), QStringLiteral("United States")};
    return list;
}

// Keeps a stored country that is not in the fixed list selectable, so that opening and saving a
// profile does not lose it. With "Austria" the 24 names become 25, and it lands between
// "Australia" and "Belgium". The comparison is case-sensitive, so "france" would be added next to
// "France".
QStringList ProfilePage::countryChoices(const QString &current) {
    QStringList out = countries();
    if (!current.isEmpty() && !out.contains(current))
        out.append(current);
    // Sorting detaches this copy from the shared static list, which stays as it was. The order is
    // by character code, so a name in lower case comes after "United States".
    std::sort(out.begin(), out.end());
    return out;
}

QString ProfilePage::requiredError(const QString &value) {
    return value.trimmed().isEmpty() ? tr("This field is required.") : QString();
}

QString ProfilePage::emailError(const QString &value, bool required) {
    const QString text = value.trimmed();
    if (text.isEmpty())
        return required ? tr("This field is required.") : QString();
    // Any white space, not only ASCII, is refused inside an address.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch() ? QString() : tr("Enter a valid email address.");
}

ProfilePage::ProfilePage(Environment environment, const LiveSnapshot &snapshot, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("profilePage"));
    _identities = json::maps(snapshot.identities());
    _avatars = snapshot.avatars();
    _accountEmail = snapshot.accountEmail();
    // Callsigns are compared and stored in upper case throughout the page, including as keys of
    // the avatar maps, so each one taken from outside is converted first.
    _selectedCallsign = snapshot.activeStation().toUpper();
    const bool listed =
        std::any_of(_identities.cbegin(), _identities.cend(), [this](const QJsonObject &identity) {
            return identityField(identity, "callsign").toUpper() == _selectedCallsign;
        });
    // The active station may have no identity in the list. The first one is taken then, so that
    // the form opens on something that can be edited and one choice button is checked.
    if (!listed && !_identities.isEmpty())
        _selectedCallsign = identityField(_identities.first(), "callsign").toUpper();
    Clock &clock = _environment.clock ? *_environment.clock : Clock::system();
    // Created before the early return below, because the destructor stops the timer even on a page
    // that has no form.
    _savingTimer = clock.createSingleShot(this);
    connect(_savingTimer, &ClockTimer::timeout, this, [this] {
        _saving = false;
        _updateButtons();
    });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *title = plainLabel(tr("Profile"), this);
    title->setObjectName(QStringLiteral("profileTitle"));
    title->setFont(desktopFont(TextRole::TitleLarge, this));
    title->setContentsMargins(16, 0, 16, 4);
    outer->addWidget(title);
    if (_identities.isEmpty()) {
        auto *none = plainLabel(tr("No station identities are available."), this);
        none->setObjectName(QStringLiteral("profileNoIdentities"));
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        outer->addWidget(none, 1);
        // The form's widgets stay null from here on. selectIdentity, save, editAvatar and
        // _updateButtons check for that before they touch them.
        return;
    }

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 4, 16, 16);
    layout->setSpacing(10);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *choiceScroll = new QScrollArea(body);
    choiceScroll->setObjectName(QStringLiteral("profileIdentityChoices"));
    choiceScroll->setFrameShape(QFrame::NoFrame);
    // The row of choices scrolls sideways when there are more identities than fit; its vertical
    // bar is off because the height is fixed to the row's own further down.
    choiceScroll->setWidgetResizable(true);
    choiceScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *choiceRow = new QWidget(choiceScroll);
    auto *choiceLayout = new QHBoxLayout(choiceRow);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    choiceLayout->setSpacing(0);
    _choices = new QButtonGroup(this);
    _choices->setExclusive(true);
    for (const QJsonObject &identity : _identities) {
        const QString callsign = identityField(identity, "callsign").toUpper();
        // selectIdentity finds a button again by its text, so the text has to stay the bare
        // upper-case callsign.
        auto *choice = new QPushButton(callsign, choiceRow);
        choice->setObjectName(QStringLiteral("profileIdentity_") + callsign);
        choice->setCheckable(true);
        choice->setChecked(callsign == _selectedCallsign);
        choice->setAccessibleName(tr("Edit profile of ") + callsign);
        _choices->addButton(choice);
        choiceLayout->addWidget(choice);
        // The choice takes the focus from the field being edited, and keeps it for the keyboard.
        connect(choice, &QPushButton::clicked, this, [this, callsign] { selectIdentity(callsign); });
    }
    choiceLayout->addStretch(1);
    choiceScroll->setWidget(choiceRow);
    // The size hint is right only once the buttons are in the row, so the height is fixed after
    // the loop.
    choiceScroll->setFixedHeight(choiceRow->sizeHint().height() + 6);
    layout->addWidget(choiceScroll);

    auto *card = new QFrame(body);
    card->setObjectName(QStringLiteral("profileCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setSpacing(8);
    auto *caption = plainLabel(tr("PUBLIC PROFILE"), card);
    caption->setFont(desktopFont(TextRole::Small, card));
    caption->setForegroundRole(QPalette::PlaceholderText);
    cardLayout->addWidget(caption);
    auto *headingRow = new QHBoxLayout;
    _heading = plainLabel(card);
    _heading->setObjectName(QStringLiteral("profileHeading"));
    _heading->setFont(desktopFont(TextRole::Headline, card));
    headingRow->addWidget(_heading);
    auto *chip = plainLabel(tr("Verified"), card);
    chip->setObjectName(QStringLiteral("profileVerified"));
    const DesktopColors colours = DesktopColors::of(palette());
    // One arg call fills both places marked %1, giving border and text the same colour.
    chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; color: %1; border-radius: 10px; "
                                       "padding: 1px 8px; }")
                            .arg(colours.success.name()));
    headingRow->addWidget(chip);
    headingRow->addStretch(1);
    cardLayout->addLayout(headingRow);
    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    cardLayout->addWidget(divider);

    _avatar = new IdentityAvatar(116, card);
    _avatar->setObjectName(QStringLiteral("profileAvatar"));
    _avatar->setShowsPresence(false);
    // The picture is not a tab stop; the button under it is the way to change it.
    _avatar->setFocusPolicy(Qt::NoFocus);
    cardLayout->addWidget(_avatar, 0, Qt::AlignHCenter);
    _editAvatar = new QPushButton(card);
    _editAvatar->setObjectName(QStringLiteral("profileEditAvatar"));
    cardLayout->addWidget(_editAvatar, 0, Qt::AlignHCenter);
    // The click starts the coroutine and does not wait for it. The page may be closed while it
    // runs, which is why editAvatar guards itself after each suspension.
    connect(_editAvatar, &QPushButton::clicked, this,
            [this] { runDetached(editAvatar(), "Preparing the profile photo"); });

    auto *form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Builds one form row: the edit, an optional helper line, then the error label. The caller
    // creates the error label and passes it in, since _validate needs to reach it later.
    const auto field = [card, form](const QString &label, const QString &name, QLabel *error,
                                    const QString &helper) {
        auto *edit = new QLineEdit(card);
        edit->setObjectName(name);
        // The row's field is a layout, not the edit itself, so the form makes no buddy link
        // between label and edit. The accessible name is therefore set by hand.
        edit->setAccessibleName(label);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(edit);
        if (!helper.isEmpty())
            column->addWidget(helperLabel(helper, card));
        column->addWidget(error);
        form->addRow(label, column);
        return edit;
    };
    // The callsign identifies the profile being saved and cannot be edited. Its error label is
    // there because the row builder needs one; nothing gives it text, so it stays hidden.
    _callsign =
        field(tr("Amateur Callsign"), QStringLiteral("profileCallsign"), errorLabel(card, QString()), {});
    _callsign->setReadOnly(true);
    _displayNameError = errorLabel(card, QStringLiteral("profileDisplayNameError"));
    _displayName = field(tr("Display Name"), QStringLiteral("profileDisplayName"), _displayNameError, {});
    _cityStateError = errorLabel(card, QStringLiteral("profileCityStateError"));
    _cityState = field(tr("City / State"), QStringLiteral("profileCityState"), _cityStateError, {});
    _countryBox = new QComboBox(card);
    _countryBox->setObjectName(QStringLiteral("profileCountry"));
    _countryBox->setAccessibleName(tr("Country"));
    _countryError = errorLabel(card, QStringLiteral("profileCountryError"));
    auto *countryColumn = new QVBoxLayout;
    countryColumn->setSpacing(2);
    countryColumn->addWidget(_countryBox);
    countryColumn->addWidget(_countryError);
    form->addRow(tr("Country"), countryColumn);
    // The activated signal comes from a choice by the user, not from code that sets the index, so
    // filling the box cannot overwrite _country. The value read is the item's data, which is empty
    // for the blank first row.
    connect(_countryBox, &QComboBox::activated, this,
            [this](int index) { _country = _countryBox->itemData(index).toString(); });
    _accountEmailError = errorLabel(card, QStringLiteral("profileAccountEmailError"));
    _accountEmailField = field(tr("Account E-Mail"), QStringLiteral("profileAccountEmail"),
                               _accountEmailError, tr("Used for sign-in and password recovery."));
    _publicEmailError = errorLabel(card, QStringLiteral("profilePublicEmailError"));
    _publicEmail = field(tr("Public E-Mail"), QStringLiteral("profilePublicEmail"), _publicEmailError,
                         tr("Optional and visible to other users."));
    cardLayout->addLayout(form);

    _saveButton = new QPushButton(card);
    _saveButton->setObjectName(QStringLiteral("profileSave"));
    cardLayout->addWidget(_saveButton);
    connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
    layout->addWidget(card);
    layout->addStretch(1);

    // Needs the fields, error labels, country box and avatar created above, so it comes last. The
    // two action buttons have no text until _updateButtons gives it to them.
    _loadSelected();
    _updateButtons();
}

// Ends a running save hold before the page's members go away, so its timeout cannot touch them.
ProfilePage::~ProfilePage() {
    _savingTimer->stop();
}

// Switching reloads the fields, so edits that were not saved are dropped, the account e-mail
// included. A positioned avatar survives the switch, because it is kept by callsign and not in a
// field.
void ProfilePage::selectIdentity(const QString &callsign) {
    const QString wanted = callsign.toUpper();
    if (!_choices)
        return;
    for (QAbstractButton *button : _choices->buttons())
        if (button->text() == wanted)
            button->setChecked(true);
    _selectedCallsign = wanted;
    _loadSelected();
}

// Fills the form from the page's own copies, which save keeps up to date, so coming back to an
// identity shows what was last submitted. If two entries share a callsign the last one is shown;
// if none matches, the fields are blank.
void ProfilePage::_loadSelected() {
    QJsonObject identity;
    for (const QJsonObject &candidate : _identities)
        if (identityField(candidate, "callsign").toUpper() == _selectedCallsign)
            identity = candidate;
    _heading->setText(_selectedCallsign);
    _callsign->setText(_selectedCallsign);
    _displayName->setText(identityField(identity, "display_name"));
    _cityState->setText(identityField(identity, "city_state"));
    _publicEmail->setText(identityField(identity, "public_email"));
    _country = identityField(identity, "country");
    _accountEmailField->setText(_accountEmail);
    // Messages left by the previous identity would be wrong for this one.
    for (QLabel *error :
         {_displayNameError, _cityStateError, _countryError, _accountEmailError, _publicEmailError})
        _setError(error, QString());
    _fillCountries();
    _showAvatar();
}

// Rebuilt for each identity, because a country outside the fixed list is offered just to the
// identity that has it.
void ProfilePage::_fillCountries() {
    const QSignalBlocker block(_countryBox);
    _countryBox->clear();
    // The blank row stands for "no country chosen"; _validate refuses it.
    _countryBox->addItem(QString(), QString());
    for (const QString &country : countryChoices(_country)) {
        const QString path = marks::countryFlagPath(channels::_countryCode(country));
        // A country without a flag picture is still offered, as text. Either way the name is
        // stored as item data, which the activated handler and findData below rely on.
        if (path.isEmpty())
            _countryBox->addItem(country, country);
        else
            _countryBox->addItem(QIcon(marks::pixmap(path, QSize(18, 12), devicePixelRatioF())), country,
                                 country);
    }
    // findData gives -1 when nothing matches, and max turns that into 0, the blank row.
    _countryBox->setCurrentIndex(std::max(0, _countryBox->findData(_country)));
}

void ProfilePage::_showAvatar() {
    _avatar->setStation(_selectedCallsign, _avatars.value(_selectedCallsign));
}

// Derives text, icon and enabled state of both buttons from _preparingAvatar and _saving, so it
// has to be called after either flag changes.
void ProfilePage::_updateButtons() {
    if (!_saveButton)
        return;
    const QColor text = palette().color(QPalette::ButtonText);
    _editAvatar->setEnabled(!_preparingAvatar);
    _editAvatar->setText(_preparingAvatar ? tr("Preparing…") : tr("Edit Avatar"));
    _editAvatar->setIcon(_preparingAvatar ? QIcon() : tintedIcon(QStringLiteral("camera"), text));
    // The accessible names stay the same while the visible text changes to the busy wording, so
    // assistive tools keep one name for each button.
    _editAvatar->setAccessibleName(tr("Edit Avatar"));
    _saveButton->setEnabled(!_saving);
    _saveButton->setText(_saving ? tr("Saving…") : tr("Save Profile"));
    _saveButton->setIcon(_saving ? QIcon() : tintedIcon(QStringLiteral("save"), text));
    _saveButton->setAccessibleName(tr("Save Profile"));
}

void ProfilePage::_setError(QLabel *label, const QString &text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Sets the five messages before looking at any, so the user sees all the problems at once. Focus
// then goes to the first bad control in form order: with an empty display name and the public
// e-mail "x@y", both messages show and the display name gets the focus.
bool ProfilePage::_validate() {
    _setError(_displayNameError, requiredError(_displayName->text()));
    _setError(_cityStateError, requiredError(_cityState->text()));
    _setError(_countryError, _country.trimmed().isEmpty() ? tr("Select a country.") : QString());
    _setError(_accountEmailError, emailError(_accountEmailField->text(), true));
    _setError(_publicEmailError, emailError(_publicEmail->text(), false));
    const QList<std::pair<QLabel *, QWidget *>> checks{{_displayNameError, _displayName},
                                                       {_cityStateError, _cityState},
                                                       {_countryError, _countryBox},
                                                       {_accountEmailError, _accountEmailField},
                                                       {_publicEmailError, _publicEmail}};
    for (const auto &[error, control] : checks) {
        if (!error->text().isEmpty()) {
            control->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }
    return true;
}

// Also returns false while an earlier save is still held or when the page has no form. On success
// the gateway calls come first, then the page's copies are updated without waiting for an answer.
bool ProfilePage::save() {
    if (_saving || !_saveButton || !_validate())
        return false;
    _saving = true;
    _updateButtons();
    const QString callsign = _selectedCallsign;
    const QString displayName = _displayName->text().trimmed();
    const QString cityState = _cityState->text().trimmed();
    const QString publicEmail = _publicEmail->text().trimmed();
    if (_environment.gateway)
        _environment.gateway->saveProfile(_accountEmailField->text().trimmed(), callsign, cityState, _country,
                                          displayName, publicEmail);
    // Taking the picture out of the map keeps the next save from uploading it again. Pictures
    // waiting for other callsigns stay until those identities are saved.
    const QString avatar = _pendingAvatars.take(callsign);
    if (!avatar.isEmpty() && _environment.gateway)
        _environment.gateway->uploadAvatar(callsign, avatar);
    // The account e-mail belongs to the account, not to one identity, so the new address appears
    // for whichever identity is selected next.
    _accountEmail = _accountEmailField->text().trimmed();
    // Iterating by reference changes the stored objects. Without this, leaving the identity and
    // coming back would show the old values.
    for (QJsonObject &identity : _identities) {
        if (identityField(identity, "callsign").toUpper() != callsign)
            continue;
        identity.insert(QStringLiteral("display_name"), displayName);
        identity.insert(QStringLiteral("city_state"), cityState);
        identity.insert(QStringLiteral("public_email"), publicEmail);
        identity.insert(QStringLiteral("country"), _country);
    }
    DesktopNotice::show(this, avatar.isEmpty() ? callsign + tr(" profile submitted.")
                                               : callsign + tr(" profile and avatar submitted."));
    // Saving lasts for a fixed 700 ms and is not tied to a reply from the gateway. It keeps a
    // double click from submitting twice.
    _savingTimer->start(kSavingHoldMs);
    return true;
}

QCoro::Task<> ProfilePage::editAvatar() {
    if (_preparingAvatar || !_saveButton)
        co_return;
    // The page can be destroyed during any of the waits below. The QPointer lives in the
    // coroutine's frame and turns null then, so it is checked after each co_await before a member
    // is used.
    QPointer<ProfilePage> self(this);
    QCoro::Task<QString> picking =
        _environment.pickImage ? _environment.pickImage(this) : pickWithFileDialog(this);
    const QString path = co_await picking;
    if (!self || path.isEmpty())
        co_return;
    // Fixed here because the selection may change while the picture is prepared; the result
    // belongs to the identity that was selected when the file was picked.
    const QString callsign = _selectedCallsign;
    _preparingAvatar = true;
    _updateButtons();
    QString failure;
    try {
        QCoro::Task<QImage> preparing = prepareAvatarPicture(path);
        const QImage picture = co_await preparing;
        if (!self)
            co_return;
        QCoro::Task<std::optional<QString>> positioning = AvatarPositionDialog::ask(this, picture);
        const std::optional<QString> avatar = co_await positioning;
        if (!self)
            co_return;
        // No value means the positioning was cancelled: pending and shown avatars stay as they
        // were, and the button is enabled again below.
        if (avatar) {
            _pendingAvatars.insert(callsign, *avatar);
            // The same picture is stored twice: bare base64 in _pendingAvatars for the upload, and
            // with the data prefix in _avatars for display.
            _avatars.insert(callsign, QStringLiteral("data:image/png;base64,") + *avatar);
            if (callsign == _selectedCallsign)
                _showAvatar();
            DesktopNotice::show(this, tr("Avatar positioned. Tap Save Profile to upload it."));
        }
    } catch (const AvatarPictureError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        DesktopNotice::show(this, tr("Profile photo could not be prepared: ") + failure);
    // Success, cancelling and the failures caught above meet here, so the button does not stay on
    // "Preparing…". The early returns skip this only when the page is gone.
    _preparingAvatar = false;
    _updateButtons();
}

DesktopBottomSheet *showProfilePage(QWidget *context, const ProfilePage::Environment &environment,
                                    const LiveSnapshot &snapshot) {
    DesktopBottomSheetOptions options;
    options.isScrollControlled = true;
    options.constraints = QSize(760, 4000);
    // The builder holds its own copies of the environment and snapshot, so it does not depend on
    // the caller's objects. The gateway inside is still a plain pointer and must outlive the page.
    return showDesktopModalBottomSheet(
        [environment, snapshot](DesktopBottomSheet *) -> QWidget * {
            return new ProfilePage(environment, snapshot);
        },
        context, options);
}

} // namespace ostrel
