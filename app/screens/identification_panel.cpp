/*
 * Edits the automatic station identification settings in a panel and plays, pauses and saves them
 * through the controller. The edits live in one JSON object, _values: a control's handler writes
 * its key there and calls _render, which fills the widgets again from that object and from the
 * controller's state. The controller's changed signal leads to the same _render, so playback and
 * status updates take the same path as typing. Edits reach the controller's settings through save,
 * while play and voice preparation are given the unsaved values directly. The free functions at
 * the top hold the rules for texts and buttons apart from the widgets, and the coroutine at the
 * end shows the panel in a modal sheet.
 */
#include "app/screens/identification_panel.h"

#include "app/core/clock.h"
#include "app/core/unhandled_error.h"
#include "app/radio/identification_audio.h"
#include "app/radio/identification_controller.h"
#include "app/radio/identification_settings.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <vector>

namespace ostrel {

using namespace Qt::StringLiterals;
namespace ids = identificationSettings;

namespace identificationPanel {

namespace {
// Case and outer spaces do not matter, so " ab1cd-r " counts as a repeater. Any other key, the
// empty one included, is shown as a link.
bool repeater(const QString &stationKey) {
    return stationKey.trimmed().toUpper().endsWith("-R"_L1);
}
} // namespace

QString stationIdentityLine(const QString &stationKey) {
    return QObject::tr("Station identity: %1")
        .arg(repeater(stationKey) ? QObject::tr("-R · Repeater") : QObject::tr("-L · Link"));
}

QString previewLine(const QJsonObject &values, const QString &stationKey) {
    const QString callsign = ids::text(values, "callsign"_L1);
    // Anything but "voice" is previewed as CW, which agrees with _render, where an unknown or
    // missing method also selects the CW entry.
    if (ids::text(values, "method"_L1) != "voice"_L1)
        return idFull(callsign, stationKey);
    // What a recording says is not known from the settings, so a fixed text stands in for the
    // words.
    if (ids::text(values, "source"_L1) == "recording"_L1)
        return QObject::tr("External WAV file");
    return idVoiceWords(callsign, stationKey) + u'.';
}

QString footerLine(const QString &actionError, const QString &status) {
    // An action's error hides the controller's status until _actionError is cleared; the fixed
    // sentence appears only when both are empty.
    if (!actionError.isEmpty())
        return actionError;
    if (!status.isEmpty())
        return status;
    return QObject::tr("ID audio is never sent to the Internet channel.");
}

// Folds two stored keys, source and voice, into the one value the voice box shows. A recording
// wins over any stored voice, and a voice other than "john" shows as "jane", so the result is
// always one of the three entries in the box.
QString voiceChoice(const QJsonObject &values) {
    if (ids::text(values, "source"_L1) == "recording"_L1)
        return u"recording"_s;
    return ids::text(values, "voice"_L1) == "john"_L1 ? u"john"_s : u"jane"_s;
}

// The reverse of voiceChoice. Choosing the recording leaves the voice key alone, and choosing a
// voice leaves the recording and filename keys alone, so switching back and forth does not lose
// the chosen file.
QJsonObject withVoiceChoice(QJsonObject values, const QString &choice) {
    if (choice == "recording"_L1) {
        values.insert(u"source"_s, u"recording"_s);
    } else {
        values.insert(u"source"_s, u"natural"_s);
        values.insert(u"voice"_s, choice);
    }
    return values;
}

Buttons buttons(bool playing, bool audioActive, bool paused) {
    Buttons shown;
    shown.preview = shown.play = !playing;
    // Pause needs audio that is really running. While playing is true but audio is not yet active,
    // all three buttons are off: Preview and Play because of the one, Pause because of the other.
    shown.pause = playing && audioActive;
    shown.pauseText = paused ? QObject::tr("Resume") : QObject::tr("Pause");
    return shown;
}

} // namespace identificationPanel

namespace {

QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

QComboBox *choice(const QString &name, const char *objectName, QWidget *parent) {
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setAccessibleName(name);
    return box;
}

// Shows the entry whose data is closest to `value`; an unknown stored value
// does not change the values until the user picks.
void showNearest(QComboBox *box, double value) {
    // Stays -1 for an empty box, which selects nothing. The strict comparison below keeps the
    // earlier entry on a tie: a tone of 325 is 25 away from both 300 and 350 and shows as 300.
    int best = -1;
    double distance = 0;
    for (int i = 0; i < box->count(); ++i) {
        const double d = std::abs(box->itemData(i).toDouble() - value);
        if (best < 0 || d < distance) {
            best = i;
            distance = d;
        }
    }
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(best);
}

// A caption above its control, together shown or hidden.
QWidget *row(const QString &text, QWidget *control, QWidget *parent) {
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(caption(text, control, holder));
    control->setParent(holder);
    layout->addWidget(control);
    return holder;
}

// Runs an action; its failure as the sentence to show, or "".
QCoro::Task<QString> failureOf(QCoro::Task<> action) {
    // The task is a by-value parameter, so this coroutine's frame keeps it alive until it
    // finishes. IdentificationError is caught first so that its own message is shown; an exception
    // of neither type passes on to the caller.
    try {
        co_await action;
    } catch (const IdentificationError &error) {
        co_return error.message();
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QString();
}

} // namespace

// The order matters: _values and _station are read first, the timer must exist before _render may
// stop it, and _build must have made the widgets that _render fills. Without a controller the
// panel still appears, with its action buttons disabled.
IdentificationPanel::IdentificationPanel(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)), _controller(_environment.controller) {
    setObjectName(QStringLiteral("identificationPanel"));
    if (_controller) {
        _values = _controller->settings();
        _station = _controller->stationKey();
    }
    Clock &clock = _environment.clock ? *_environment.clock : Clock::system();
    _debounce = clock.createSingleShot(this);
    // Reads _values when the timer fires, not when it was started, so a burst of typing leads to a
    // preparation with the latest text. The hook from the environment takes precedence over the
    // controller; with neither, nothing happens.
    connect(_debounce, &ClockTimer::timeout, this, [this] {
        QPointer<IdentificationController> controller = _controller;
        if (_environment.prepareVoice)
            runDetached(_environment.prepareVoice(_values), "Preparing the identification voice");
        else if (controller)
            runDetached(controller->prepareVoice(_values), "Preparing the identification voice");
    });
    _build();
    if (_controller)
        connect(_controller, &IdentificationController::changed, this, &IdentificationPanel::_render);
    _render();
}

// Creates the widgets and their handlers but sets no values; the first _render does that. Combo
// boxes listen to activated, which Qt emits only for a user's choice. Check boxes and the slider
// use signals that also fire on changes made by code, which is why _render has to block them.
void IdentificationPanel::_build() {
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *title = plainLabel(tr("Identification"), this);
    title->setObjectName(QStringLiteral("identificationTitle"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    header->addWidget(title, 1);
    _enabled = new QCheckBox(tr("On"), this);
    _enabled->setObjectName(QStringLiteral("identificationEnabled"));
    _enabled->setAccessibleName(tr("Automatic identification"));
    connect(_enabled, &QCheckBox::toggled, this, [this](bool on) { _set(u"enabled"_s, on); });
    header->addWidget(_enabled);
    layout->addLayout(header);
    auto *subtitle = plainLabel(tr("Automatic ID for your link or repeater"), this);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(subtitle);

    _callsign = new QLineEdit(this);
    _callsign->setObjectName(QStringLiteral("identificationCallsign"));
    _callsign->setAccessibleName(tr("Callsign"));
    connect(_callsign, &QLineEdit::textEdited, this, [this](const QString &typed) {
        const QString upper = typed.toUpper();
        if (upper != typed) {
            // setText moves the cursor to the end, so its place is put back. With "AC" and a "b"
            // typed between the letters the cursor stands at 2, would jump to 3 and returns to 2.
            // setText does not emit textEdited, so this handler does not call itself.
            const int cursor = _callsign->cursorPosition();
            _callsign->setText(upper);
            _callsign->setCursorPosition(cursor);
        }
        _values.insert(u"callsign"_s, upper);
        _voiceKeyChanged();
    });
    layout->addWidget(row(tr("Callsign"), _callsign, this));
    _identity = plainLabel(this);
    _identity->setObjectName(QStringLiteral("identificationStationIdentity"));
    layout->addWidget(_identity);

    _method = choice(tr("ID method"), "identificationMethod", this);
    // _render selects these two entries by index, 0 for CW and 1 for voice, so their order must
    // not change without it.
    _method->addItem(tr("CW"), u"cw"_s);
    _method->addItem(tr("Voice"), u"voice"_s);
    connect(_method, &QComboBox::activated, this, [this] {
        _values.insert(u"method"_s, _method->currentData().toString());
        _voiceKeyChanged();
    });
    layout->addWidget(row(tr("ID method"), _method, this));
    _preview = plainLabel(this);
    _preview->setObjectName(QStringLiteral("identificationPreviewLine"));
    _preview->setWordWrap(true);
    _preview->setFont(desktopFont(TextRole::Label, this));
    _preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_preview);

    _cwRows = new QWidget(this);
    auto *cw = new QHBoxLayout(_cwRows);
    cw->setContentsMargins(0, 0, 0, 0);
    _speed = choice(tr("CW speed"), "identificationSpeed", _cwRows);
    // The number is kept as item data, apart from the translated label: handlers store it and
    // showNearest compares against it. This box has 26 entries, from 5 to 30.
    for (int wpm = 5; wpm <= 30; ++wpm)
        _speed->addItem(tr("%1 WPM").arg(wpm), wpm);
    connect(_speed, &QComboBox::activated, this, [this] { _set(u"speed"_s, _speed->currentData().toInt()); });
    cw->addWidget(row(tr("CW speed"), _speed, _cwRows));
    _tone = choice(tr("CW tone"), "identificationTone", _cwRows);
    // Steps of 50 from 300 to 1200 make 19 entries, so a stored tone between two steps is shown as
    // the nearer one.
    for (int hz = 300; hz <= 1200; hz += 50)
        _tone->addItem(tr("%1 Hz").arg(hz), hz);
    connect(_tone, &QComboBox::activated, this, [this] { _set(u"tone"_s, _tone->currentData().toInt()); });
    cw->addWidget(row(tr("CW tone"), _tone, _cwRows));
    layout->addWidget(_cwRows);

    _voiceRows = new QWidget(this);
    auto *voice = new QVBoxLayout(_voiceRows);
    voice->setContentsMargins(0, 0, 0, 0);
    _voice = choice(tr("Voice"), "identificationVoice", _voiceRows);
    _voice->addItem(tr("Young Man"), u"john"_s);
    _voice->addItem(tr("Young Lady"), u"jane"_s);
    _voice->addItem(tr("External file"), u"recording"_s);
    connect(_voice, &QComboBox::activated, this, [this] {
        // One pick may change two keys, so the whole object is replaced rather than a single key
        // set.
        _values = identificationPanel::withVoiceChoice(_values, _voice->currentData().toString());
        _voiceKeyChanged();
    });
    voice->addWidget(row(tr("Voice"), _voice, _voiceRows));
    _recording = new QPushButton(_voiceRows);
    _recording->setObjectName(QStringLiteral("identificationRecording"));
    connect(_recording, &QPushButton::clicked, this,
            [this] { runDetached(chooseRecording(), "Choosing an identification recording"); });
    voice->addWidget(_recording, 0, Qt::AlignLeft);
    _rate = choice(tr("Speaking rate"), "identificationRate", _voiceRows);
    _rate->addItem(tr("Slow"), 0.85);
    _rate->addItem(tr("Normal"), 1.0);
    _rate->addItem(tr("Fast"), 1.15);
    connect(_rate, &QComboBox::activated, this, [this] { _set(u"rate"_s, _rate->currentData().toDouble()); });
    _rateRow = row(tr("Speaking rate"), _rate, _voiceRows);
    voice->addWidget(_rateRow);
    layout->addWidget(_voiceRows);

    _interval = choice(tr("Identify every"), "identificationInterval", this);
    // Steps of 5 from 10 to 60 make 11 entries.
    for (int minutes = 10; minutes <= 60; minutes += 5)
        _interval->addItem(tr("%1 minutes").arg(minutes), minutes);
    connect(_interval, &QComboBox::activated, this,
            [this] { _set(u"interval"_s, _interval->currentData().toInt()); });
    layout->addWidget(row(tr("Identify every"), _interval, this));

    _wait = new QCheckBox(tr("Wait for clear frequency"), this);
    _wait->setObjectName(QStringLiteral("identificationWait"));
    connect(_wait, &QCheckBox::toggled, this, [this](bool on) { _set(u"wait"_s, on); });
    layout->addWidget(_wait);
    _idle = new QCheckBox(tr("Also identify while idle"), this);
    _idle->setObjectName(QStringLiteral("identificationIdle"));
    connect(_idle, &QCheckBox::toggled, this, [this](bool on) { _set(u"idle"_s, on); });
    layout->addWidget(_idle);

    _volume = new QSlider(Qt::Horizontal, this);
    _volume->setObjectName(QStringLiteral("identificationVolume"));
    _volume->setRange(0, 100);
    _volume->setSingleStep(1);
    _volume->setPageStep(10);
    // Each slider step is stored and rendered at once, so the percentage in the label follows the
    // drag.
    connect(_volume, &QSlider::valueChanged, this, [this](int percent) { _set(u"volume"_s, percent); });
    _volumeLabel = caption(QString(), _volume, this);
    _volumeLabel->setObjectName(QStringLiteral("identificationVolumeLabel"));
    layout->addWidget(_volumeLabel);
    layout->addWidget(_volume);
    _output = plainLabel(this);
    _output->setObjectName(QStringLiteral("identificationOutput"));
    layout->addWidget(_output);

    auto *actions = new QHBoxLayout;
    _previewButton = new QPushButton(tr("Preview ID"), this);
    _previewButton->setObjectName(QStringLiteral("identificationPreview"));
    // Preview and Play share one coroutine; only the flag passed on to the controller differs.
    connect(_previewButton, &QPushButton::clicked, this,
            [this] { runDetached(play(true), "Previewing the ID"); });
    actions->addWidget(_previewButton);
    _playButton = new QPushButton(tr("Play ID"), this);
    _playButton->setObjectName(QStringLiteral("identificationPlay"));
    connect(_playButton, &QPushButton::clicked, this, [this] { runDetached(play(false), "Playing the ID"); });
    actions->addWidget(_playButton);
    _pauseButton = new QPushButton(this);
    _pauseButton->setObjectName(QStringLiteral("identificationPause"));
    connect(_pauseButton, &QPushButton::clicked, this,
            [this] { runDetached(togglePause(), "Pausing the ID"); });
    actions->addWidget(_pauseButton);
    actions->addStretch(1);
    layout->addLayout(actions);
    // On a row of its own, so the panel fits the narrow default window.
    auto *saving = new QHBoxLayout;
    saving->addStretch(1);
    _saveButton = new QPushButton(tr("Save Changes"), this);
    _saveButton->setObjectName(QStringLiteral("identificationSave"));
    connect(_saveButton, &QPushButton::clicked, this, &IdentificationPanel::save);
    saving->addWidget(_saveButton);
    layout->addLayout(saving);

    _footer = plainLabel(this);
    _footer->setObjectName(QStringLiteral("identificationFooter"));
    _footer->setWordWrap(true);
    _footer->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(_footer);
    layout->addStretch(1);
    // Focus given to the panel as a whole goes to the On switch, its first control.
    setFocusProxy(_enabled);
}

QString IdentificationPanel::footerText() const {
    return _footer->text();
}

QString IdentificationPanel::previewText() const {
    return _preview->text();
}

// For keys that need no new voice preparation. Unlike _voiceKeyChanged it neither starts the timer
// nor clears an error shown in the footer.
void IdentificationPanel::_set(const QString &key, const QJsonValue &value) {
    _values.insert(key, value);
    _render();
}

// Follows a change of callsign, method or voice choice. The caller must have written the new value
// to _values first, because both the render here and the later timeout read it from there.
void IdentificationPanel::_voiceKeyChanged() {
    _actionError.clear();
    _debounce->start(identificationPanel::kPrepareDebounceMs);
    _render();
}

void IdentificationPanel::_failed(const QString &text) {
    _actionError = text;
    _render();
}

void IdentificationPanel::save() {
    if (!_controller)
        return;
    // A refused save shows its reason in the footer, and this method leaves _values as edited, so
    // the user can correct the entry and save again. Only IdentificationError is handled here;
    // anything else leaves the method before the render.
    try {
        _controller->save(_values);
        _actionError.clear();
    } catch (const IdentificationError &error) {
        _actionError = error.message();
    }
    _render();
}

QCoro::Task<> IdentificationPanel::play(bool preview) {
    QPointer<IdentificationPanel> self(this);
    if (!_controller)
        co_return;
    _actionError.clear();
    // Hands over the edited values, saved or not, for Preview and Play alike.
    QCoro::Task<> playing = _controller->play(preview, _values);
    QCoro::Task<QString> running = failureOf(std::move(playing));
    const QString failure = co_await running;
    // The panel may have been closed while the ID was playing, and the failure is then dropped.
    // Success needs nothing here, since the controller's changed signal refreshes the buttons.
    if (self && !failure.isEmpty())
        self->_failed(failure);
}

QCoro::Task<> IdentificationPanel::togglePause() {
    QPointer<IdentificationPanel> self(this);
    if (!_controller)
        co_return;
    // The same call serves both directions: the button reads Pause or Resume from the controller's
    // state, and the panel keeps no paused flag of its own.
    QCoro::Task<> pausing = _controller->pause();
    QCoro::Task<QString> running = failureOf(std::move(pausing));
    const QString failure = co_await running;
    if (self && !failure.isEmpty())
        self->_failed(failure);
}

QCoro::Task<> IdentificationPanel::chooseRecording() {
    QPointer<IdentificationPanel> self(this);
    QPointer<IdentificationController> controller = _controller;
    if (!controller)
        co_return;
    std::optional<QJsonObject> chosen;
    QString failure;
    // Handled in place because failureOf takes only tasks without a result, and this one returns
    // the chosen file. The error is kept in a string so that the check of `self` comes before any
    // use of the panel.
    try {
        QCoro::Task<std::optional<QJsonObject>> choosing = controller->chooseRecording();
        chosen = co_await choosing;
    } catch (const IdentificationError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        _failed(failure);
        co_return;
    }
    // A chooser closed without a file leaves the previous recording and any edits as they were.
    if (!chosen)
        co_return;
    // Only these two keys are taken over, so nothing else in the returned object can overwrite
    // unsaved edits. The source key needs no change, as the button is shown only while the
    // recording is the voice choice.
    _values.insert(u"recording"_s, chosen->value(u"recording"_s));
    _values.insert(u"filename"_s, chosen->value(u"filename"_s));
    _actionError.clear();
    _render();
}

void IdentificationPanel::_render() {
    // Asked from the controller on each render, because the identity can change while the panel is
    // open; _station remembers the one that _values belongs to.
    const QString stationKey = _controller ? _controller->stationKey() : QString();
    // Another identity's settings replace the edits made for the previous one.
    if (_controller && stationKey != _station && !_controller->isSynchronizing()) {
        // While the controller is synchronizing this block is skipped and _station keeps the old
        // key. A later render therefore still sees the difference and loads the new identity's
        // settings then.
        _station = stationKey;
        _values = _controller->settings();
        _actionError.clear();
        // Drops a voice preparation that was scheduled by edits for the previous identity.
        _debounce->stop();
    }
    const bool voice = ids::text(_values, "method"_L1) == "voice"_L1;
    const QString voiceChoice = identificationPanel::voiceChoice(_values);
    const QList<QWidget *> quiet{_enabled, _method,   _speed, _tone, _voice,
                                 _rate,    _interval, _wait,  _idle, _volume};
    // Without the blockers, setChecked and setValue below would run the handlers, which call _set
    // and so _render again, and would write displayed values back as if the user had picked them.
    // They last until the end of this method. The callsign field is not in the list because
    // setText does not emit textEdited.
    std::vector<QSignalBlocker> blockers;
    blockers.reserve(quiet.size());
    for (QWidget *widget : quiet)
        blockers.emplace_back(widget);

    _enabled->setChecked(ids::flag(_values, "enabled"_L1));
    const QString callsign = ids::text(_values, "callsign"_L1);
    // Set only when it differs, since setText would move the cursor to the end on each keystroke.
    if (_callsign->text() != callsign)
        _callsign->setText(callsign);
    _identity->setText(identificationPanel::stationIdentityLine(stationKey));
    _method->setCurrentIndex(voice ? 1 : 0);
    _preview->setText(identificationPanel::previewLine(_values, stationKey));
    // Set again with each render so that a screen reader hears the current line together with what
    // it means.
    _preview->setAccessibleName(tr("Sent as: %1").arg(_preview->text()));
    _cwRows->setVisible(!voice);
    // A value without an entry of its own only shows as the nearest one; _values keeps the stored
    // number until the user picks.
    showNearest(_speed, ids::integer(_values, "speed"_L1));
    showNearest(_tone, ids::integer(_values, "tone"_L1));
    _voiceRows->setVisible(voice);
    _voice->setCurrentIndex(_voice->findData(voiceChoice));
    const bool recording = voiceChoice == "recording"_L1;
    const QString filename = ids::text(_values, "filename"_L1);
    _recording->setVisible(recording);
    _recording->setText(filename.isEmpty() ? tr("Choose WAV file") : filename);
    _recording->setAccessibleName(filename.isEmpty() ? tr("Choose WAV file")
                                                     : tr("Recording: %1, choose another").arg(filename));
    // The speaking rate applies to the spoken voices, so it is hidden for a recording.
    _rateRow->setVisible(!recording);
    showNearest(_rate, ids::number(_values, "rate"_L1));
    showNearest(_interval, ids::integer(_values, "interval"_L1));
    _wait->setChecked(ids::flag(_values, "wait"_L1));
    _idle->setChecked(ids::flag(_values, "idle"_L1));
    // Rounded for the slider and label only: a stored 72.6 shows as 73, and _values keeps 72.6
    // until the slider is moved.
    const int volume = int(std::lround(ids::number(_values, "volume"_L1)));
    _volume->setValue(volume);
    _volumeLabel->setText(tr("ID volume · %1%").arg(volume));
    _volume->setAccessibleName(tr("ID volume"));
    _output->setText(tr("ID output: %1").arg(_controller ? _controller->output() : QString()));

    // The controller is tested before each question, so a panel without one, or one whose
    // controller has been destroyed, counts as not playing.
    const identificationPanel::Buttons shown = identificationPanel::buttons(
        _controller && _controller->isPlaying(), _controller && _controller->isAudioActive(),
        _controller && _controller->isPlaybackPaused());
    // Not playing means that Preview and Play are offered, so the controller has to be tested
    // again here; otherwise both would be enabled with nothing to play them.
    _previewButton->setEnabled(_controller && shown.preview);
    _playButton->setEnabled(_controller && shown.play);
    _pauseButton->setEnabled(_controller && shown.pause);
    _pauseButton->setText(shown.pauseText);
    _saveButton->setEnabled(_controller);
    _footer->setText(
        identificationPanel::footerLine(_actionError, _controller ? _controller->status() : QString()));
}

QCoro::Task<> showIdentificationPanel(QWidget *context, IdentificationPanel::Environment environment) {
    QPointer<IdentificationController> controller = environment.controller;
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    options.constraints = QSize(640, 900);
    // The builder captures a copy of the environment, so the panel does not depend on this
    // coroutine's parameters.
    DesktopBottomSheet *sheet = showDesktopModalBottomSheet(
        [environment](DesktopBottomSheet *) -> QWidget * { return new IdentificationPanel(environment); },
        context, options);
    // No sheet means there is nothing to wait for, so the caller continues at once.
    if (!sheet)
        co_return;
    if (auto *back = sheet->findChild<DesktopModalBackButton *>())
        back->setToolTip(QObject::tr("Back"));
    // The session that owns the controller may end while the panel is open.
    if (controller)
        QObject::connect(controller, &QObject::destroyed, sheet, &QDialog::reject);
    // Suspends until the sheet has closed, whether by the user or by the rejection connected
    // above, so a caller can await the end of the panel. The sheet pointer is not used after that.
    QCoro::Task<> closing = desktopSheetClosed(sheet);
    co_await closing;
}

} // namespace ostrel
