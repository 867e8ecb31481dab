/*
 * Lets the user play and stop a test recording in each offered voice, with the playback state kept
 * in an AudioTestController. Clicks go to the controller, its changed signal leads back to
 * render(), and render() rewrites each row from the controller's answers; the dialog itself
 * remembers only where the focus should return. showAudioTestDialog() creates the dialog hidden
 * and shows it once the controller has opened. Closing the dialog or hiding the application stops
 * the test.
 */
#include "app/screens/audio_test_dialog.h"

#include "app/core/unhandled_error.h"
#include "app/radio/identification_audio.h"
#include "app/radio/identification_controller.h"
#include "app/screens/busy_indicator.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The dialog must exist on entry, since its controller is read before the first suspension. It may
// be deleted during the wait, which is why it is checked again afterwards.
QCoro::Task<> openWhenSynchronised(QPointer<AudioTestDialog> dialog) {
    QPointer<AudioTestController> controller = dialog->controller();
    QCoro::Task<> opening = controller->open();
    co_await opening;
    if (!dialog)
        co_return;
    // Rendering comes first so that the dialog appears with the notice and button states that hold
    // after the wait.
    dialog->render();
    dialog->open();
}

} // namespace

// Nothing is awaited here, but as a coroutine it keeps a thrown error in the task, and the caller
// meets it on awaiting. The voice is taken by value so that it lives in the coroutine's own frame.
QCoro::Task<QByteArray> loadAudioTestRecording(QString voice) {
    QFile file(QStringLiteral(":/") + AudioTestController::testAssetPath(voice));
    if (!file.open(QIODevice::ReadOnly))
        throw IdentificationError(QObject::tr("The test recording could not be loaded."));
    co_return decodeIdWav(file.readAll());
}

// The parent is the context's window, not the context itself, so destroying the context does not
// delete the dialog through ownership. The controller is a child of the dialog and goes with it.
AudioTestDialog::AudioTestDialog(AudioTestIdentification *identification,
                                 AudioTestController::TestAudioLoader loadTestAudio, QWidget *context)
    : QDialog(context ? context->window() : nullptr),
      _controller(new AudioTestController(identification, std::move(loadTestAudio), this)),
      _notice(plainLabel(this)), _error(plainLabel(this)) {
    setObjectName(QStringLiteral("audioTestDialog"));
    setWindowTitle(AudioTestController::title());
    setModal(true);

    auto *title = plainLabel(AudioTestController::title(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(desktopFont(TextRole::TitleLarge, this));
    _notice->setObjectName(QStringLiteral("audioTestNotice"));
    _notice->setWordWrap(true);
    _error->setObjectName(QStringLiteral("audioTestError"));
    _error->setWordWrap(true);
    colourAsError(_error);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(_notice);
    for (const AudioTestController::Voice &voice : AudioTestController::voices()) {
        Row row;
        row.voice = voice.id;
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("audioTestRow_") + voice.id);
        auto *name = plainLabel(voice.label, line);
        name->setFont(desktopFont(TextRole::TitleSmall, line));
        row.play = new QToolButton(line);
        row.play->setObjectName(QStringLiteral("audioTestPlay_") + voice.id);
        // A tool button takes focus by Tab only by default; this lets a click focus it too, which
        // the focus handling in render() builds on.
        row.play->setFocusPolicy(Qt::StrongFocus);
        row.play->setIconSize(QSize(22, 22));
        row.play->setMinimumSize(36, 36);
        // The indicator is a child of the button and lies over it, outside any layout, so render()
        // has to place it.
        row.loading = new BusyIndicator(22, row.play);
        row.loading->setObjectName(QStringLiteral("audioTestLoading_") + voice.id);
        row.loading->hide();
        row.stop = new QPushButton(tr("Stop"), line);
        row.stop->setObjectName(QStringLiteral("audioTestStop_") + voice.id);
        row.stop->setAccessibleName(tr("Stop") + QStringLiteral(" ") + voice.label);
        // The click handler outlives this loop, so it captures its own copy of the id.
        const QString id = voice.id;
        connect(row.play, &QToolButton::clicked, this,
                [this, id] { runDetached(_controller->play(id), "Playing the voice test"); });
        // Stopping names no voice: each row's button calls the same controller slot.
        connect(row.stop, &QPushButton::clicked, _controller, &AudioTestController::stop);
        auto *rowLayout = new QHBoxLayout(line);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(name, 1);
        rowLayout->addWidget(row.play);
        rowLayout->addWidget(row.stop);
        layout->addWidget(line);
        _rows.append(row);
    }
    layout->addWidget(_error);
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("audioTestClose"));
    // reject() ends in done(), which stops the test.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(close);
    layout->addSpacing(4);
    layout->addLayout(actions);
    // Keeps the dialog's minimum inside a narrow window: a window 320 wide gives 296, one of 384
    // or more gives 360.
    setMinimumWidth(qMin(360, context ? context->window()->width() - 24 : 360));

    connect(_controller, &AudioTestController::changed, this, &AudioTestDialog::render);
    // Leaving the foreground ends the test, as closing does.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Merely becoming inactive, as when another window takes the focus, does not stop the
        // test.
        if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
            _controller->stop();
    });
    DesktopBack::attachModal(this);
    render();
}

AudioTestDialog::~AudioTestDialog() = default;

// Returns null for a voice that has no row, as do the two lookups below.
QToolButton *AudioTestDialog::playButton(const QString &voice) const {
    for (const Row &row : _rows)
        if (row.voice == voice)
            return row.play;
    return nullptr;
}

QPushButton *AudioTestDialog::stopButton(const QString &voice) const {
    for (const Row &row : _rows)
        if (row.voice == voice)
            return row.stop;
    return nullptr;
}

BusyIndicator *AudioTestDialog::loadingIndicator(const QString &voice) const {
    for (const Row &row : _rows)
        if (row.voice == voice)
            return row.loading;
    return nullptr;
}

void AudioTestDialog::identificationChanged() {
    _controller->identificationChanged();
}

void AudioTestDialog::render() {
    const QString notice = _controller->radioNotice();
    _notice->setText(notice);
    _notice->setVisible(!notice.isEmpty());
    const QColor iconColour = palette().color(QPalette::ButtonText);
    for (const AudioTestController::Voice &voice : AudioTestController::voices()) {
        auto found =
            std::find_if(_rows.begin(), _rows.end(), [&](const Row &row) { return row.voice == voice.id; });
        // Rows are built once in the constructor, so a voice without one is skipped.
        if (found == _rows.end())
            continue;
        const Row &row = *found;
        const QString tooltip = _controller->playTooltip(voice.id);
        const bool loading = _controller->isLoading(voice.id);
        // The play state is read from the tooltip, so the comparison has to use the controller's
        // own translation of "Play". Any other text selects the pause icon.
        const bool pausing = tooltip != AudioTestController::tr("Play");
        // While loading, the icon is left empty so that the indicator stands alone on the button.
        row.play->setIcon(
            loading ? QIcon()
                    : tintedIcon(pausing ? QStringLiteral("pause") : QStringLiteral("play"), iconColour, 22));
        row.play->setToolTip(tooltip);
        row.play->setAccessibleName(tooltip + QStringLiteral(" ") + voice.label);
        const bool enabled = _controller->isPlayEnabled(voice.id);
        if (!enabled && row.play->hasFocus()) {
            // Disabling the focused button would hand the focus to "Stop", where
            // the next Space would end the test just started.
            _focusReturn = voice.id;
            setFocus(Qt::OtherFocusReason);
        }
        row.play->setEnabled(enabled);
        // The focus returns only if the dialog still holds it. If the user has moved on to another
        // control meanwhile, the memory is cleared and the focus stays there.
        if (enabled && _focusReturn == voice.id) {
            _focusReturn.clear();
            if (hasFocus())
                row.play->setFocus(Qt::OtherFocusReason);
        }
        // Centres the indicator: a button 36 wide and a hint of 22 give an offset of 7. It is
        // worked out on each render because the layout can change the button's size.
        row.loading->move((row.play->width() - row.loading->sizeHint().width()) / 2,
                          (row.play->height() - row.loading->sizeHint().height()) / 2);
        row.loading->resize(row.loading->sizeHint());
        row.loading->setVisible(loading);
        row.stop->setEnabled(_controller->isStopEnabled(voice.id));
    }
    _error->setText(_controller->error());
    _error->setVisible(!_controller->error().isEmpty());
}

void AudioTestDialog::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The error colour and the tinted icons were made from the old palette, so both are made
        // again.
        colourAsError(_error);
        render();
    }
}

// Accepting, rejecting and Escape all pass through here. The test is stopped before the base call,
// which can lead to the dialog's deletion when it is set to delete on close.
void AudioTestDialog::done(int result) {
    _controller->stop();
    QDialog::done(result);
}

// The returned dialog is not visible yet and deletes itself on closing, so a caller that keeps it
// needs a guarded pointer.
AudioTestDialog *showAudioTestDialog(QWidget *context, IdentificationController *identification) {
    if (!identification)
        return nullptr;
    auto *dialog = new AudioTestDialog(identification, &loadAudioTestRecording, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the receiver here and in the connection below, so both end by themselves if it
    // is deleted first.
    QObject::connect(identification, &IdentificationController::changed, dialog,
                     &AudioTestDialog::identificationChanged);
    // The dialog sits on the window, which outlives the session; it goes with
    // its context, while the session's identification is still there to cancel.
    if (context)
        QObject::connect(context, &QObject::destroyed, dialog, [dialog] { delete dialog; });
    runDetached(openWhenSynchronised(dialog), "Opening the voice test");
    return dialog;
}

} // namespace ostrel
