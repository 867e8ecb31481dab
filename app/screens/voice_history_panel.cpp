/*
 * Shows the saved voice recordings of one channel and drives their playback, selection and
 * scrolling. The store is the source of the data: clicks call into it, its changed signal runs
 * render, and render writes its state back into the header, the list and the transport. The panel
 * adds view state of its own, such as the ticked ids, a slider drag in progress and the key of the
 * list last built. Rows are rebuilt when that key differs or has been reset, so a change the key
 * doesn't cover needs a reset first. Changing the store or the channel ends the running review
 * before the new one is taken up.
 */
#include "app/screens/voice_history_panel.h"

#include "app/core/unhandled_error.h"
#include "app/history/voice_history.h"
#include "app/screens/busy_indicator.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/plain_label.h"
#include "app/screens/voice_history_presentation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace history_panel;

namespace {

// These buttons carry icons, so the label is given as tooltip and as accessible name. The icon
// comes later, from _updateIcons or, for the play button, from _renderTransport.
QToolButton *transportButton(const QString &name, const QString &label, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *textLabel(const QString &name, QWidget *parent) {
    auto *label = plainLabel(parent);
    label->setObjectName(name);
    return label;
}

// The name serves as the style sheet selector of the row and as the key by which FocusKeeper finds
// the row again, so it must stay the same for a recording across rebuilds.
QString rowName(const QString &id) {
    return QStringLiteral("voiceHistoryRow_") + id;
}

} // namespace

// Builds the lasting widgets once; afterwards the renderers just update them, and only the
// contents of the list are replaced. The store can be null or change later, so the handlers look
// at _store when they run instead of capturing it.
VoiceHistoryPanel::VoiceHistoryPanel(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("voiceHistoryPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    _signedOut = textLabel(QStringLiteral("voiceHistorySignedOut"), this);
    _signedOut->setText(tr("Sign in to view saved voice conversations."));
    _signedOut->setAlignment(Qt::AlignCenter);
    _signedOut->setWordWrap(true);
    layout->addWidget(_signedOut, 1);

    _content = new QWidget(this);
    auto *content = new QVBoxLayout(_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(6);
    layout->addWidget(_content, 1);

    _header = new QWidget(_content);
    _header->setObjectName(QStringLiteral("voiceHistoryHeader"));
    auto *header = new QHBoxLayout(_header);
    header->setContentsMargins(4, 0, 4, 0);
    _selectedCount = textLabel(QStringLiteral("voiceHistorySelectedCount"), _header);
    _selectedCount->setFont(desktopFont(TextRole::TitleSmall, this));
    _limit = new QComboBox(_header);
    _limit->setObjectName(QStringLiteral("voiceHistoryStorageLimit"));
    _limit->setToolTip(
        tr("Recording storage for all channels on this phone. Oldest recordings are removed when full."));
    _limit->setAccessibleName(tr("Recording storage"));
    // The megabytes travel as item data. The activated handler and _renderHeader both work with
    // that number, so the visible label can change freely.
    for (int mb : storageLimits())
        _limit->addItem(limitLabel(mb), mb);
    _storage = textLabel(QStringLiteral("voiceHistoryStorageText"), _header);
    _storage->setForegroundRole(QPalette::PlaceholderText);
    _actions = transportButton(QStringLiteral("voiceHistoryActions"), tr("Voice message actions"), _header);
    _exportBusy = new BusyIndicator(22, _header);
    _exportBusy->setObjectName(QStringLiteral("voiceHistoryExportBusy"));
    _exportBusy->setAccessibleName(tr("Saving recordings"));
    _exportBusy->setToolTip(tr("Saving recordings"));
    header->addWidget(_selectedCount);
    header->addWidget(_limit);
    header->addWidget(_storage, 1);
    header->addWidget(_actions);
    header->addWidget(_exportBusy);
    content->addWidget(_header);

    _error = textLabel(QStringLiteral("voiceHistoryError"), _content);
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(_error);
    _blockedNotice = textLabel(QStringLiteral("voiceHistoryBlocked"), _content);
    _blockedNotice->setText(tr("Live conversation active. Replay is paused."));
    _blockedNotice->setWordWrap(true);
    content->addWidget(_blockedNotice);

    _scroll = new QScrollArea(_content);
    _scroll->setObjectName(QStringLiteral("voiceHistoryScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keyboard goes from row to row; the view follows.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _list = new QWidget(_scroll);
    _list->setObjectName(QStringLiteral("voiceHistoryList"));
    _listLayout = new QVBoxLayout(_list);
    // Room for the focus ring of a row.
    _listLayout->setContentsMargins(4, 4, 4, 4);
    _listLayout->setSpacing(4);
    _scroll->setWidget(_list);
    _list->installEventFilter(this);
    content->addWidget(_scroll, 1);

    // A child of the scroll area and not of the list, so it stays in place while the rows move
    // beneath it.
    _floatingDate = new QPushButton(_scroll);
    _floatingDate->setObjectName(QStringLiteral("voiceHistoryFloatingDate"));
    _floatingDate->setToolTip(tr("Jump to recording date"));
    _floatingDate->hide();

    auto *transport = new QWidget(_content);
    transport->setObjectName(QStringLiteral("voiceHistoryTransport"));
    auto *transportLayout = new QVBoxLayout(transport);
    transportLayout->setContentsMargins(4, 0, 4, 0);
    transportLayout->setSpacing(2);
    auto *seekRow = new QHBoxLayout;
    _position = textLabel(QStringLiteral("voiceHistoryPosition"), transport);
    _seek = new QSlider(Qt::Horizontal, transport);
    _seek->setObjectName(QStringLiteral("voiceHistorySeek"));
    _seek->setAccessibleName(tr("Position"));
    _seek->setFocusPolicy(Qt::StrongFocus);
    // The slider counts in milliseconds, as its range comes from durationMs: an arrow key moves 1
    // second, a page key 5.
    _seek->setSingleStep(1000);
    _seek->setPageStep(5000);
    _duration = textLabel(QStringLiteral("voiceHistoryDuration"), transport);
    seekRow->addWidget(_position);
    seekRow->addWidget(_seek, 1);
    seekRow->addWidget(_duration);
    transportLayout->addLayout(seekRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    _edit = new QPushButton(transport);
    _edit->setObjectName(QStringLiteral("voiceHistoryEdit"));
    _edit->setFlat(true);
    _deleteSelected = transportButton(QStringLiteral("voiceHistoryDeleteSelected"),
                                      tr("Delete selected recordings"), transport);
    _speed = transportButton(QStringLiteral("voiceHistorySpeed"), tr("Playback speed"), transport);
    _speed->setPopupMode(QToolButton::InstantPopup);
    _speed->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *speedMenu = new QMenu(_speed);
    speedMenu->setObjectName(QStringLiteral("voiceHistorySpeedMenu"));
    for (double value : speeds()) {
        QAction *action = speedMenu->addAction(speedLabel(value));
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] {
            if (_store)
                _store->setSpeed(value);
        });
    }
    _speed->setMenu(speedMenu);
    _newer = transportButton(QStringLiteral("voiceHistoryNewer"), tr("Recording above"), transport);
    _older = transportButton(QStringLiteral("voiceHistoryOlder"), tr("Recording below"), transport);
    _replay = transportButton(QStringLiteral("voiceHistoryReplay"), tr("Replay recording"), transport);
    _play = transportButton(QStringLiteral("voiceHistoryPlay"), tr("Play"), transport);
    _playBusy = new BusyIndicator(22, transport);
    _playBusy->setObjectName(QStringLiteral("voiceHistoryPlayBusy"));
    _showCurrent =
        transportButton(QStringLiteral("voiceHistoryShowCurrent"), tr("Show current recording"), transport);
    buttons->addWidget(_edit);
    buttons->addWidget(_deleteSelected);
    buttons->addStretch(1);
    buttons->addWidget(_speed);
    buttons->addWidget(_newer);
    buttons->addWidget(_older);
    buttons->addWidget(_replay);
    buttons->addWidget(_play);
    buttons->addWidget(_playBusy);
    buttons->addWidget(_showCurrent);
    transportLayout->addLayout(buttons);
    content->addWidget(transport);

    // activated fires for a choice by the user and not for setCurrentIndex, so showing the store's
    // limit doesn't choose it again.
    connect(_limit, &QComboBox::activated, this,
            [this](int index) { _chooseLimit(_limit->itemData(index).toInt()); });
    connect(_actions, &QToolButton::clicked, this, &VoiceHistoryPanel::_showActionsSheet);
    connect(_floatingDate, &QPushButton::clicked, this, [this] {
        if (_visibleDate.isValid())
            _showDateChooser(_visibleDate);
    });
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &VoiceHistoryPanel::_updateFloatingDate);
    // The drag remembers which recording it began on. If the selection moves to another one before
    // the release, _seekReleased sees the difference and doesn't seek.
    connect(_seek, &QSlider::sliderPressed, this, [this] {
        if (_store)
            _dragId = _store->selectedId();
        _dragValue = _seek->value();
    });
    // During a drag only the label follows the handle; the store hears of the new position on
    // release.
    connect(_seek, &QSlider::sliderMoved, this, [this](int value) {
        _dragValue = value;
        _position->setText(durationText(value));
    });
    connect(_seek, &QSlider::sliderReleased, this, &VoiceHistoryPanel::_seekReleased);
    // Arrow keys, Page Up/Down, Home and End seek at once.
    connect(_seek, &QSlider::actionTriggered, this, [this](int action) {
        // A drag also arrives here as slider moves. Those are left to the release handler, or each
        // mouse move would cause a seek.
        if (_seek->isSliderDown() || action == QAbstractSlider::SliderMove ||
            action == QAbstractSlider::SliderNoAction)
            return;
        // The signal comes before value() is updated, while sliderPosition() already has the
        // result: an arrow key pressed at 10000 gives 11000 here, with value() still at 10000.
        if (_store && _selectedHere())
            _store->seek(_seek->sliderPosition());
    });
    connect(_edit, &QPushButton::clicked, this, [this] { _setSelectionMode(!_selectionMode); });
    connect(_deleteSelected, &QToolButton::clicked, this, [this] { _runAction(QStringLiteral("delete")); });
    // A step of +1 means the recording above and -1 the one below. As currentEntry falls back to
    // the first recording, both buttons have a starting point even with nothing selected.
    connect(_newer, &QToolButton::clicked, this, [this] {
        if (const auto entry = currentEntry(); entry && _store)
            _store->adjacent(*entry, +1);
    });
    connect(_older, &QToolButton::clicked, this, [this] {
        if (const auto entry = currentEntry(); entry && _store)
            _store->adjacent(*entry, -1);
    });
    // Unlike the play button, this stops the store before playing. The entry is a copy, so it
    // stays usable whatever stop changes.
    connect(_replay, &QToolButton::clicked, this, [this] {
        if (const auto entry = currentEntry(); entry && _store) {
            _store->stop();
            _store->play(*entry);
        }
    });
    connect(_play, &QToolButton::clicked, this, [this] {
        if (const auto entry = currentEntry(); entry && _store)
            _store->play(*entry);
    });
    connect(_showCurrent, &QToolButton::clicked, this, [this] {
        if (_store && _selectedHere())
            _scrollTo(_store->selectedId());
    });
    // The panel listens to its own signal, so emitting notice is enough to show the text on
    // screen.
    connect(this, &VoiceHistoryPanel::notice, this,
            [this](const QString &text) { DesktopNotice::show(this, text); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &VoiceHistoryPanel::applicationStateChanged);

    // Rebuilds put the controls of the list after _actions, which makes the order limit, actions,
    // then rows.
    setTabOrder(_limit, _actions);
    _updateIcons();
    render();
}

// Without this the store would stay in review mode for a panel that is gone.
VoiceHistoryPanel::~VoiceHistoryPanel() {
    _endReview();
}

// A null store is valid and means signed out. The review ends while the old store is still
// connected, and the selection and drag are dropped because their ids belong to that store.
void VoiceHistoryPanel::setStore(VoiceHistory *store) {
    if (store == _store)
        return;
    _endReview();
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    _selectionMode = false;
    _selected.clear();
    _dragValue.reset();
    // Forces the next render to build the rows anew, even if the new store happens to produce the
    // same key.
    _shownList.reset();
    if (_store)
        connect(_store, &VoiceHistory::changed, this, &VoiceHistoryPanel::render);
    _updateReviewing();
    render();
}

// On an unchanged store this can end one review and begin another: the store is paused, gets
// setReviewing(false), and then setReviewing(true) if the new id isn't empty and the panel is
// still showing in the foreground.
void VoiceHistoryPanel::setChannelId(const QString &channelId) {
    if (channelId == _channelId)
        return;
    _endReview();
    _channelId = channelId;
    _selectionMode = false;
    _selected.clear();
    _dragValue.reset();
    _shownList.reset();
    _updateReviewing();
    render();
}

// This flag comes from the caller and is separate from the widget's own visibility. It affects the
// review alone, so nothing is drawn again.
void VoiceHistoryPanel::setShowing(bool showing) {
    if (showing == _showing)
        return;
    _showing = showing;
    _updateReviewing();
}

void VoiceHistoryPanel::applicationStateChanged() {
    _updateReviewing();
}

// Reviewing needs a store, a showing panel, a foreground application and a channel at the same
// time. Comparing with _reviewingStore makes repeated calls harmless: the store is told only when
// the answer changes. An inactive application still counts as foreground, so switching to another
// window doesn't pause playback, while hiding or suspending the application does.
void VoiceHistoryPanel::_updateReviewing() {
    const bool foreground = _environment.foreground ? _environment.foreground() : [] {
        const Qt::ApplicationState state = QGuiApplication::applicationState();
        return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
    }();
    const bool reviewing = _store && _showing && foreground && !_channelId.isEmpty();
    if (reviewing && _reviewingStore != _store) {
        _endReview();
        _reviewingStore = _store;
        _store->setReviewing(true);
    } else if (!reviewing) {
        _endReview();
    }
}

// The member is cleared before the store is called, so if a reaction to pause leads back here, the
// second call returns at once. The local pointer keeps hold of the store for the two calls.
void VoiceHistoryPanel::_endReview() {
    if (!_reviewingStore)
        return;
    QPointer<VoiceHistory> store = _reviewingStore;
    _reviewingStore = nullptr;
    store->pause();
    store->setReviewing(false);
}

// Time may have passed while the panel was hidden. After midnight key.today differs, so this
// render also renews the day labels.
void VoiceHistoryPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    render();
}

// Icons and row style sheets have the colours written into them and don't follow the palette. The
// colours aren't part of the list key, so without the reset _renderList would keep rows in the old
// ones.
void VoiceHistoryPanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        _updateIcons();
        _shownList.reset();
        render();
    }
}

// At the time of these events the rows may not have their final geometry, so the floating date is
// worked out on the next turn of the event loop. The event itself is only observed and goes on to
// the base class.
bool VoiceHistoryPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _list && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        QTimer::singleShot(0, this, &VoiceHistoryPanel::_updateFloatingDate);
    return QWidget::eventFilter(watched, event);
}

// The play icon is missing here because it depends on whether something is playing;
// _renderTransport sets it on each pass.
void VoiceHistoryPanel::_updateIcons() {
    const QColor ink = palette().color(QPalette::ButtonText);
    _actions->setIcon(tintedIcon(QStringLiteral("more_vert"), ink));
    _deleteSelected->setIcon(tintedIcon(QStringLiteral("delete"), DesktopColors::of(palette()).error));
    _newer->setIcon(tintedIcon(QStringLiteral("skip_up"), ink));
    _older->setIcon(tintedIcon(QStringLiteral("skip_down"), ink));
    _replay->setIcon(tintedIcon(QStringLiteral("replay"), ink));
    _showCurrent->setIcon(tintedIcon(QStringLiteral("my_location"), ink));
    _edit->setIcon(tintedIcon(QStringLiteral("checklist"), ink));
    _speed->setIcon(tintedIcon(QStringLiteral("speed"), ink));
    _floatingDate->setIcon(tintedIcon(QStringLiteral("expand_more"), ink));
    QPalette errorPalette = _error->palette();
    errorPalette.setColor(QPalette::WindowText, DesktopColors::of(palette()).error);
    _error->setPalette(errorPalette);
    QPalette blockedPalette = _blockedNotice->palette();
    blockedPalette.setColor(QPalette::WindowText, DesktopColors::of(palette()).warning);
    _blockedNotice->setPalette(blockedPalette);
}

VoiceHistoryEntries VoiceHistoryPanel::entries() const {
    if (!_store || _channelId.isEmpty())
        return {};
    return _store->entriesFor(_channelId);
}

// The store has a single selection, which may belong to another channel or to a recording that no
// longer exists. Both cases count as not selected here.
bool VoiceHistoryPanel::_selectedHere() const {
    if (!_store || _store->selectedId().isEmpty())
        return false;
    const std::optional<VoiceHistoryEntry> entry = _store->entry(_store->selectedId());
    return entry && entry->channel == _channelId;
}

// Falls back to the first recording of the channel, so the transport has a target before anything
// has been chosen. The result therefore needn't be the store's selection; code that cares, such as
// seeking, asks _selectedHere as well.
std::optional<VoiceHistoryEntry> VoiceHistoryPanel::currentEntry() const {
    if (!_store)
        return std::nullopt;
    if (_selectedHere())
        return _store->entry(_store->selectedId());
    const VoiceHistoryEntries list = entries();
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

bool VoiceHistoryPanel::_blocked() const {
    return _store && _store->playbackBlocked();
}

QDateTime VoiceHistoryPanel::_now() const {
    return _environment.now ? _environment.now() : QDateTime::currentDateTime();
}

// Rows are grouped by local date too, so the label for today and the day headers change over at
// the same midnight.
QDate VoiceHistoryPanel::_today() const {
    return _now().toLocalTime().date();
}

// The three renderers use _store without a check and rely on the early return here. The selection
// is cleaned up before they run, since the header count, the transport and the list key all read
// it.
void VoiceHistoryPanel::render() {
    _signedOut->setVisible(!_store);
    _content->setVisible(_store);
    if (!_store)
        return;
    // Recordings deleted elsewhere (budget, another panel) leave the selection.
    const VoiceHistoryEntries list = entries();
    QSet<QString> present;
    for (const VoiceHistoryEntry &entry : list)
        present.insert(entry.id);
    // With a and b ticked and only b and c still present, b remains and the count falls from 2 to
    // 1.
    _selected.intersect(present);
    // With nothing left to tick, the panel must not stay in selection mode.
    if (list.isEmpty())
        _selectionMode = false;
    _renderHeader();
    _renderList();
    _renderTransport();
}

// In selection mode the count takes the place of the storage limit and usage; outside it the
// reverse holds.
void VoiceHistoryPanel::_renderHeader() {
    const bool exporting = _store->isExporting();
    _selectedCount->setVisible(_selectionMode);
    _selectedCount->setText(QString::number(_selected.size()) + tr(" selected"));
    _limit->setVisible(!_selectionMode);
    _storage->setVisible(!_selectionMode);
    _limit->setEnabled(!exporting);
    const int index = _limit->findData(_store->storageLimitMb());
    // A limit that isn't among the offered ones gives -1 and leaves the box as it was.
    if (index >= 0 && index != _limit->currentIndex()) {
        const QSignalBlocker block(_limit);
        _limit->setCurrentIndex(index);
    }
    _storage->setText(storageText(_store->storedBytes() + _store->partBytes(), _store->remainingBytes()));
    // The focus leaves the actions button for the ring while an export runs.
    const bool hadFocus = _actions->hasFocus();
    // Hiding a focused widget takes its focus away, so hadFocus has to be read before this line.
    _actions->setVisible(!exporting);
    _actions->setEnabled(!entries().isEmpty());
    _exportBusy->setVisible(exporting);
    if (hadFocus && exporting)
        _edit->setFocus(Qt::OtherFocusReason);
    _error->setText(_store->error());
    _error->setVisible(!_store->error().isEmpty());
    _blockedNotice->setVisible(_blocked());
}

// Gathers the state into plain facts, lets transport() decide what each control may do, and
// applies the answer. The position comes from the drag if there is one, else from the store if its
// selection is in this channel, else it is 0. So a first recording that is merely the fallback
// shows 0 and its full duration.
void VoiceHistoryPanel::_renderTransport() {
    const VoiceHistoryEntries list = entries();
    const std::optional<VoiceHistoryEntry> current = currentEntry();
    const bool selected = _selectedHere();
    TransportFacts facts;
    facts.hasRecordings = !list.isEmpty();
    facts.selected = selected;
    facts.playing = selected && _store->isPlaying();
    facts.loading = _store->isLoading();
    facts.blocked = _blocked();
    facts.exporting = _store->isExporting();
    facts.hasNewer = current && _store->hasAdjacent(*current, +1);
    facts.hasOlder = current && _store->hasAdjacent(*current, -1);
    facts.selectionMode = _selectionMode;
    facts.selectedCount = int(_selected.size());
    const TransportModel model = transport(facts);

    const int duration = current ? int(current->durationMs()) : 0;
    // A drag counts only for the recording it began on. If another one becomes current meanwhile,
    // its own position is shown.
    const bool dragging = _dragValue && current && _dragId == current->id;
    const int position = dragging ? *_dragValue : (selected ? _store->positionMs() : 0);
    _seek->setEnabled(model.sliderEnabled);
    // While the handle is held neither range nor value is touched, or each change of the store
    // would pull it out of the user's hand.
    if (!_seek->isSliderDown()) {
        const QSignalBlocker block(_seek);
        // The range has to come first because setValue clamps to it: going from a recording of
        // 5000 to one of 60000 at position 30000 would otherwise stop at 5000.
        _seek->setRange(0, duration);
        _seek->setValue(qBound(0, position, duration));
    }
    _position->setText(durationText(position));
    _duration->setText(durationText(duration));

    _edit->setText(model.editText);
    _edit->setEnabled(model.editEnabled);
    _deleteSelected->setVisible(model.deleteSelectedVisible);
    _deleteSelected->setEnabled(model.deleteSelectedEnabled);
    _speed->setText(speedLabel(_store->speed()));
    _speed->setEnabled(model.speedEnabled);
    _speed->setAccessibleDescription(speedLabel(_store->speed()));
    _newer->setEnabled(model.newerEnabled);
    _older->setEnabled(model.olderEnabled);
    _replay->setEnabled(model.replayEnabled);
    // The store may be loading a recording of another channel; the spinner is meant for a load
    // that belongs to this list.
    const bool loading = _store->isLoading() && selected;
    const QColor ink = palette().color(QPalette::ButtonText);
    _play->setIcon(tintedIcon(facts.playing ? QStringLiteral("pause") : QStringLiteral("play"), ink));
    _play->setToolTip(model.playText);
    _play->setAccessibleName(model.playText);
    _play->setEnabled(model.playEnabled);
    _playBusy->setVisible(loading);
    _showCurrent->setEnabled(model.showCurrentEnabled);
}

// The drag state moves into locals and is cleared before the seek, so a render set off by the seek
// reads the store's position and not the old drag. The final render also puts the handle back when
// no seek took place.
void VoiceHistoryPanel::_seekReleased() {
    const std::optional<int> value = _dragValue;
    const QString id = _dragId;
    _dragValue.reset();
    _dragId.clear();
    if (value && _store && !id.isEmpty() && id == _store->selectedId())
        _store->seek(*value);
    render();
}

// Collects what the rows depend on into a key and returns early if it equals the last one, so
// frequent changes such as the playback position don't replace the rows. A new input to the look
// of a row belongs in the key, or old rows will stay on screen.
void VoiceHistoryPanel::_renderList() {
    const VoiceHistoryEntries list = entries();
    const std::optional<VoiceHistoryEntry> current = currentEntry();
    ListKey key;
    for (const VoiceHistoryEntry &entry : list) {
        key.ids.append(entry.id);
        // The image is part of the key, so a picture that arrives later makes the next render
        // rebuild the rows.
        key.avatars.append(_environment.avatarImage ? _environment.avatarImage(entry.callsign) : QString());
    }
    key.currentId = _selectedHere() ? _store->selectedId() : QString();
    key.loadingId = _store->isLoading() ? _store->selectedId() : QString();
    key.selected = _selected;
    key.selectionMode = _selectionMode;
    key.recordingEnabled = _store->recordingEnabled();
    key.autoPlay = _store->autoPlay();
    // The same recordings need new day labels once the date changes.
    key.today = _today();
    if (_shownList && *_shownList == key)
        return;
    // Stored before the rebuild, so a render that comes in during it with the same state returns
    // above and doesn't start a second one.
    _shownList = key;

    // Must be created while the old rows still exist, since it notes which one has the focus. Its
    // destructor runs at the end of this function, when the new rows are in place; _edit is the
    // fallback if the target can't take the focus.
    FocusKeeper keep(_list, &_listFocus, _edit);
    clearRebuiltLayout(_listLayout);
    _rowKeys.clear();
    if (list.isEmpty()) {
        // Even an empty list gets a header for today, because the first header carries the save
        // and auto-play switches.
        _listLayout->addWidget(_dateHeader(key.today, true));
        _listLayout->addWidget(_emptyList());
    } else {
        const QList<bool> headers = dayHeaderRows(list);
        for (int i = 0; i < list.size(); ++i) {
            const VoiceHistoryEntry &entry = list.at(i);
            // Each flag belongs to the recording at the same index and asks for a day header above
            // it. Only the one above row 0 gets the switches.
            if (headers.at(i))
                _listLayout->addWidget(_dateHeader(entry.time.toLocalTime().date(), i == 0));
            QWidget *row = _row(entry, entry.id == key.currentId, entry.id == key.loadingId);
            _rowKeys.insert(entry.id, row);
            _listLayout->addWidget(row);
        }
    }
    _listLayout->addStretch(1);
    orderTabs(_actions, _list);
    _requestAvatars();
}

QWidget *VoiceHistoryPanel::_dateHeader(const QDate &day, bool first) {
    auto *header = new QWidget(_list);
    header->setProperty("day", day);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 6, 0, 2);
    auto *button = new QPushButton(dayLabel(day, _today()), header);
    button->setObjectName(QStringLiteral("voiceHistoryDateHeader_") + day.toString(Qt::ISODate));
    button->setFlat(true);
    button->setToolTip(tr("Jump to recording date"));
    button->setAccessibleName(dayLabel(day, _today()));
    button->setAccessibleDescription(tr("Jump to recording date"));
    button->setIcon(tintedIcon(QStringLiteral("expand_more"), palette().color(QPalette::ButtonText)));
    // The reversed direction puts the arrow to the right of the date.
    button->setLayoutDirection(Qt::RightToLeft);
    button->setFont(desktopFont(TextRole::TitleSmall, this));
    button->setEnabled(!entries().isEmpty());
    connect(button, &QPushButton::clicked, this, [this, day] { _showDateChooser(day); });
    layout->addWidget(button);
    layout->addStretch(1);
    if (first) {
        auto *save = new QCheckBox(tr("Save"), header);
        save->setObjectName(QStringLiteral("voiceHistorySaveSwitch"));
        // Set before the signal is connected, so building the header doesn't write the setting
        // back to the store. The auto-play box below follows the same order.
        save->setChecked(_store->recordingEnabled());
        save->setAccessibleName(tr("Save"));
        connect(save, &QCheckBox::toggled, this, [this](bool on) {
            if (_store)
                runDetached(_store->setRecordingEnabled(on), "Voice history recording switch");
        });
        auto *autoPlay = new QCheckBox(tr("Auto-play"), header);
        autoPlay->setObjectName(QStringLiteral("voiceHistoryAutoPlaySwitch"));
        autoPlay->setChecked(_store->autoPlay());
        autoPlay->setAccessibleName(tr("Auto-play"));
        connect(autoPlay, &QCheckBox::toggled, this, [this](bool on) {
            if (_store)
                _store->setAutoPlay(on);
        });
        layout->addWidget(save);
        layout->addWidget(autoPlay);
    }
    return header;
}

QWidget *VoiceHistoryPanel::_emptyList() {
    auto *text = plainLabel(tr("No saved voice conversations yet.") + QLatin1Char('\n') +
                                tr("Transmissions sent and received in this channel will appear here."),
                            _list);
    text->setObjectName(QStringLiteral("voiceHistoryEmpty"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    text->setMinimumHeight(80);
    return text;
}

// Builds one row as a single target for clicks and keys; the widgets inside only display.
// _renderList calls it with a store in place, which the playing check below relies on.
QWidget *VoiceHistoryPanel::_row(const VoiceHistoryEntry &entry, bool current, bool loading) {
    auto *row = new TapFrame(_list);
    row->setObjectName(rowName(entry.id));
    row->setProperty("recordingId", entry.id);
    const bool selected = _selected.contains(entry.id);
    row->setProperty("current", current);
    row->setProperty("selected", selected);
    if (current || selected) {
        QColor tint = palette().color(QPalette::Highlight);
        // A row that is both current and ticked gets the stronger tint of the ticked state.
        tint.setAlphaF(selected ? 0.28 : 0.16);
        QColor edge = palette().color(QPalette::Highlight);
        // The selector names this one frame because a QLabel is a QFrame too: a plain QFrame rule
        // would draw borders around the labels inside. HexArgb keeps the transparency, so 0.28
        // becomes the leading 47 in the colour, which the short form would drop.
        row->setStyleSheet(
            QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                .arg(row->objectName(), tint.name(QColor::HexArgb), edge.name()));
    }
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(10);
    if (_selectionMode) {
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("voiceHistoryRowCheck"));
        check->setChecked(selected);
        // The row takes the keyboard and the clicks; the box only shows the state.
        check->setFocusPolicy(Qt::NoFocus);
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(check);
    }
    auto *avatarBox = new QWidget(row);
    avatarBox->setFixedSize(34, 34);
    auto *avatar = new IdentityAvatar(34, avatarBox);
    avatar->setShowsPresence(false);
    avatar->setFocusPolicy(Qt::NoFocus);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->setStation(entry.callsign,
                       _environment.avatarImage ? _environment.avatarImage(entry.callsign) : QString());
    // Made after the avatar in the same box and at the same size, so the ring lies on top of it.
    if (loading) {
        auto *ring = new BusyIndicator(34, avatarBox);
        ring->setObjectName(QStringLiteral("voiceHistoryRowLoading"));
        ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layout->addWidget(avatarBox);

    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    const QString callsign = entry.outgoing ? entry.callsign + tr(" (you)") : entry.callsign;
    auto *call = textLabel(QStringLiteral("voiceHistoryRowCallsign"), row);
    call->setText(callsign);
    call->setFont(desktopFont(TextRole::TitleSmall, this));
    names->addWidget(call);
    if (!entry.name.trimmed().isEmpty()) {
        auto *name = textLabel(QStringLiteral("voiceHistoryRowName"), row);
        name->setText(entry.name.trimmed());
        name->setForegroundRole(QPalette::PlaceholderText);
        names->addWidget(name);
    }
    layout->addLayout(names, 1);
    auto *times = new QVBoxLayout;
    times->setSpacing(0);
    auto *time = textLabel(QStringLiteral("voiceHistoryRowTime"), row);
    time->setText(timeText(entry.time));
    time->setAlignment(Qt::AlignRight);
    auto *duration = textLabel(QStringLiteral("voiceHistoryRowDuration"), row);
    duration->setText(durationText(entry.durationMs()));
    duration->setAlignment(Qt::AlignRight);
    duration->setForegroundRole(QPalette::PlaceholderText);
    times->addWidget(time);
    times->addWidget(duration);
    layout->addLayout(times);

    // The focus lands on the frame and not on its labels, so their texts are joined into one
    // accessible name. In selection mode it ends with the ticked state in place of the playing
    // note.
    QStringList spoken{callsign};
    if (!entry.name.trimmed().isEmpty())
        spoken.append(entry.name.trimmed());
    spoken.append(timeText(entry.time));
    spoken.append(durationText(entry.durationMs()));
    if (_selectionMode)
        spoken.append(selected ? tr("selected") : tr("not selected"));
    else if (current && _store->isPlaying())
        spoken.append(tr("playing"));
    row->setAccessibleName(spoken.join(QStringLiteral(", ")));
    // The handlers keep the id and not the entry, so a tap looks the recording up afresh and finds
    // out if it has been deleted.
    const QString id = entry.id;
    QPointer<TapFrame> guard(row);
    row->setActions([this, id] { _tapRow(id); },
                    [this, id, guard] {
                        // With the pointer over the row the menu opens at the pointer. Otherwise
                        // the request came from the keyboard, and the menu opens inside the row:
                        // for a height of 48 that is the point 24, 24. If the row is gone, the
                        // pointer position is used.
                        const QPoint at = guard && guard->underMouse() ? QCursor::pos()
                                          : guard ? guard->mapToGlobal(QPoint(24, guard->height() / 2))
                                                  : QCursor::pos();
                        _showRowMenu(id, at);
                    });
    return row;
}

// In selection mode a tap just changes the tick and never reaches playback. Otherwise rowTap
// decides from the blocked state, whether this row is already the selection and whether a load is
// running; only its Play answer starts anything.
void VoiceHistoryPanel::_tapRow(const QString &id) {
    if (!_store)
        return;
    if (_selectionMode) {
        _toggleSelected(id);
        return;
    }
    const std::optional<VoiceHistoryEntry> entry = _store->entry(id);
    if (!entry)
        return;
    if (rowTap(_blocked(), _store->selectedId() == id, _store->isLoading()) == RowTap::Play)
        _store->play(*entry);
}

void VoiceHistoryPanel::_toggleSelected(const QString &id) {
    if (_selected.contains(id))
        _selected.remove(id);
    else
        _selected.insert(id);
    // The changed selection alters the list key, so the tapped row is replaced during its own
    // click. That works because clearRebuiltLayout defers the deletion to the event loop.
    render();
}

// Refuses to turn on for an empty list. Leaving the mode forgets the ticks, so the next time
// starts from none.
void VoiceHistoryPanel::_setSelectionMode(bool on) {
    _selectionMode = on && !entries().isEmpty();
    if (!_selectionMode)
        _selected.clear();
    render();
}

// The scroll value is the list coordinate at the top edge of the view, so the first row whose
// bottom reaches it is the topmost visible one. At 100, a row from 10 to 60 is passed over and the
// next, from 64 to 114, gives the date.
void VoiceHistoryPanel::_updateFloatingDate() {
    const int offset = _scroll->verticalScrollBar()->value();
    QDate day;
    for (int i = 0; i < _listLayout->count(); ++i) {
        QWidget *widget = _listLayout->itemAt(i)->widget();
        // Day headers and the empty text have no recordingId, and the closing stretch has no
        // widget; none of them can supply a date.
        if (!widget || !widget->property("recordingId").isValid())
            continue;
        if (widget->geometry().bottom() >= offset) {
            if (const auto entry =
                    _store ? _store->entry(widget->property("recordingId").toString()) : std::nullopt)
                day = entry->time.toLocalTime().date();
            break;
        }
    }
    _visibleDate = day;
    // Within the first 8 pixels the list's own header is still about in view, so the button stays
    // hidden.
    const bool shown = offset > 8 && day.isValid();
    if (shown) {
        _floatingDate->setText(dayLabel(day, _today()));
        // The size has to be settled before the move, as centring uses the width: a button of 120
        // in a view of 400 starts at 140.
        _floatingDate->adjustSize();
        const QWidget *viewport = _scroll->viewport();
        _floatingDate->move(viewport->x() + (viewport->width() - _floatingDate->width()) / 2,
                            viewport->y() + 4);
        _floatingDate->raise();
    }
    _floatingDate->setVisible(shown);
}

// Moves the view just far enough to show the row with a margin of 4, then gives the row the focus.
// With a view of 300 at 100, a row from 450 to 500 ends below 400, so the target is 500 - 300 + 4
// = 204. A row already in view keeps the position, but the animation still runs and its end still
// sets the focus. An unknown id does nothing.
void VoiceHistoryPanel::_scrollTo(const QString &id) {
    QWidget *row = _rowKeys.value(id);
    if (!row)
        return;
    // A later jump raises the token, so the finished handler of an earlier one no longer matches
    // and leaves the focus alone.
    const int token = ++_jumpToken;
    if (_scrollAnimation)
        _scrollAnimation->stop();
    QScrollBar *bar = _scroll->verticalScrollBar();
    const int viewport = _scroll->viewport()->height();
    const QRect geometry = row->geometry();
    int target = bar->value();
    if (geometry.top() < target)
        target = geometry.top() - 4;
    else if (geometry.bottom() > target + viewport)
        target = geometry.bottom() - viewport + 4;
    // The margin can point past the ends of the list, for instance below 0 for a row at the very
    // top.
    target = qBound(bar->minimum(), target, bar->maximum());
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    _scrollAnimation = animation;
    // The list may be rebuilt during the 200 ms, which deletes the row; the guarded pointer then
    // turns null and no focus is set.
    QPointer<QWidget> focus = row;
    connect(animation, &QPropertyAnimation::finished, this, [this, token, focus] {
        if (token == _jumpToken && focus)
            focus->setFocus(Qt::OtherFocusReason);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The flag folds several rebuilds in a row into one pass. That pass reads entries() when it runs,
// so after a quick change of channel it asks for the callsigns of the new one.
void VoiceHistoryPanel::_requestAvatars() {
    if (_avatarsScheduled || !_environment.requestAvatar)
        return;
    _avatarsScheduled = true;
    // After the frame, so a rebuild never waits on the gateway.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the requests go out, so a rebuild they bring about can schedule the next
        // pass.
        _avatarsScheduled = false;
        for (const VoiceHistoryEntry &entry : entries()) {
            // Trimming and upper case make " ab1" and "AB1" the same callsign, which is then
            // requested once.
            const QString callsign = entry.callsign.trimmed().toUpper();
            if (callsign.isEmpty() || _avatarsRequested.contains(callsign))
                continue;
            _avatarsRequested.insert(callsign);
            _environment.requestAvatar(callsign);
        }
    });
}

} // namespace ostrel
