/*
 * Draws the home's dashboard: the channel card, the audio meter, the ranked stations, a notice
 * line and the push-to-talk controls. render() turns the live snapshot into comparable keys and
 * rebuilds the card or the station list only when its key differs from the one last shown. Card
 * texts that tick are replaced in place. User input leaves through HomeState, the gateway or the
 * environment's callbacks, and the widgets show the result at the next render. createManualPtt()
 * wires the manual push-to-talk to the same state and gateway.
 */
#include "app/screens/home_dashboard.h"

#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"
#include "app/desktop/desktop_manual_ptt.h"
#include "app/screens/audio_meter.h"
#include "app/screens/channel_join_switch.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/channel_profile_sheet.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_gateway.h"
#include "app/screens/home_state.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/image_marks.h"
#include "app/screens/plain_label.h"
#include "app/screens/ptt_button.h"
#include "app/screens/responsive_layout.h"
#include "app/screens/tap_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using namespace dashboard;

QString field(const QJsonObject &record, const char *key) {
    return json::text(record, QLatin1StringView(key));
}

const QColor kRed(0xDC, 0x26, 0x26);
const QColor kGreen(0x16, 0xA3, 0x4A);
const QColor kAmber(0xD9, 0x77, 0x06);
const QColor kBlue(0x25, 0x63, 0xEB);
const QColor kGrey(0x9C, 0xA3, 0xAF);

// An unknown or empty name falls through to grey.
QColor dotColor(const QString &name) {
    if (name == QLatin1String("red"))
        return kRed;
    if (name == QLatin1String("green"))
        return kGreen;
    if (name == QLatin1String("amber"))
        return kAmber;
    return kGrey;
}

QLabel *boldLabel(const QString &text, QWidget *parent, const QString &name) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Text in the error colour of the theme, wrapped.
void showAsError(QLabel *label) {
    QPalette palette = label->palette();
    // The colour is read from the application's palette and not from the label's own, so a second
    // call after a theme change picks up the new one.
    palette.setColor(QPalette::WindowText, DesktopColors::of(QApplication::palette()).error);
    label->setPalette(palette);
    label->setWordWrap(true);
}

// The alpha of 40 out of 255 gives a faint fill under a full-strength border. For kGreen the
// result starts "background: rgba(22,163,74,40)", since arg() fills both places of each marker.
QString tint(const QColor &color) {
    return QStringLiteral(
               "background: rgba(%1,%2,%3,40); border: 1px solid rgb(%1,%2,%3); border-radius: 8px;")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
}

// Chooses the picture in three steps: the station's own image, the worldwide channel's avatar for
// the callsign "ostrel" in any case, and otherwise the first two letters of the name. The status
// dot is then painted over whichever it was.
QPixmap stationAvatar(const QString &data, const StationRowModel &row, int size) {
    QJsonObject channel;
    if (!data.isEmpty())
        channel.insert(QStringLiteral("avatar_data"), data);
    else if (row.callsign.compare(QLatin1String("ostrel"), Qt::CaseInsensitive) == 0)
        channel.insert(QStringLiteral("channel_id"), channels::worldwideChannelId());
    else
        channel.insert(QStringLiteral("name"), row.name.left(2));
    QPixmap pixmap = channels::_channelAvatar(channel, size / 2, size);
    // True only for the third case. The avatar drawn just above is wiped and its pixmap reused for
    // the letters.
    if (data.isEmpty() && !channel.contains(QStringLiteral("channel_id"))) {
        // Two letters read better than the channel avatar's single initial.
        const channels::TileColours tile = channels::avatarTileColours();
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(tile.background);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(pixmap.rect());
        QFont font = painter.font();
        font.setBold(true);
        // With the row size of 30 this gives letters 12 pixels high.
        font.setPixelSize(size * 2 / 5);
        painter.setFont(font);
        painter.setPen(tile.text);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, row.name.left(2).toUpper());
    }
    // The painter of the letters ended with its block; a pixmap accepts only one active painter at
    // a time, so that block must stay closed before this one starts.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(dotColor(row.statusDot));
    painter.setPen(QPen(QApplication::palette().color(QPalette::Base), 1.5));
    // At size 30 the dot covers 19 to 29 in both directions. The last pixel is left for the outer
    // half of the 1.5 wide outline, which would otherwise be cut off.
    painter.drawEllipse(QRectF(size - 11, size - 11, 10, 10));
    return pixmap;
}

// The audio mark of a row: a speaker in the text colour (green while
// active), crossed out in red when muted.
QLabel *speakerMark(bool muted, bool active, QWidget *parent) {
    // Muted wins over active, so a muted row shows the crossed-out red mark even while audio
    // arrives. The parent must not be null, because its pixel ratio sizes the icon.
    auto *label = plainLabel(parent);
    const QColor colour = muted    ? DesktopColors::of(QApplication::palette()).error
                          : active ? kGreen
                                   : QApplication::palette().color(QPalette::WindowText);
    label->setPixmap(iconPixmap(muted ? QStringLiteral("volume_off") : QStringLiteral("volume_up"), colour,
                                18, parent->devicePixelRatioF()));
    label->setAccessibleName(muted ? QObject::tr("Muted") : QObject::tr("Audio on"));
    label->setToolTip(label->accessibleName());
    return label;
}

QLabel *roleBadge(bool owner, QWidget *parent, const QString &name) {
    QLabel *badge =
        marks::label(owner ? marks::ownerBadgePath() : marks::administratorBadgePath(), marks::badgeSize(),
                     owner ? QObject::tr("Owner") : QObject::tr("Administrator"), parent);
    badge->setObjectName(name);
    return badge;
}

} // namespace

// Builds the lasting frame once: card, meter, station list, notice and push-to-talk row. Later
// renders replace only the contents of the card and of the list.
HomeDashboard::HomeDashboard(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("homeDashboard"));
    // At most 600 wide, centred: the column takes the width, the sides the rest.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _column = new QWidget(this);
    _column->setObjectName(QStringLiteral("dashboardColumn"));
    _column->setMaximumWidth(kMaxWidth);
    _column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(1);
    // At 500 wide the column gets 1000 of 1002 parts, nearly everything. Once it reaches its
    // maximum the two outer stretches share the surplus equally, which centres it.
    outer->addWidget(_column, 1000);
    outer->addStretch(1);
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(8, 6, 8, 10);
    _columnLayout->setSpacing(8);
    auto *layout = _columnLayout;

    auto *card = new TapFrame(_column);
    _card = card;
    _card->setObjectName(QStringLiteral("dashboardChannelCard"));
    card->setFrameShape(QFrame::StyledPanel);
    // Cards stand on the base colour, a step off the window on both palettes.
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    _cardLayout = new QVBoxLayout(_card);
    _cardLayout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(_card);

    _meter = new AudioActivityMeter(_column);
    layout->addWidget(_meter);

    auto *scroll = new QScrollArea(_column);
    scroll->setObjectName(QStringLiteral("dashboardStations"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    // Without a horizontal bar a row cannot be scrolled sideways, so rows have to make do with the
    // width of the column.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->viewport()->setBackgroundRole(QPalette::Base);
    _stations = new QWidget(scroll);
    _stationsLayout = new QVBoxLayout(_stations);
    _stationsLayout->setContentsMargins(6, 6, 6, 6);
    _stationsLayout->setSpacing(4);
    scroll->setWidget(_stations);
    // The list alone stretches, so spare height goes to the stations and not to the card or the
    // buttons.
    layout->addWidget(scroll, 1);

    _notice = plainLabel(_column);
    _notice->setObjectName(QStringLiteral("pttNotice"));
    _notice->setAccessibleName(tr("Push to talk notice"));
    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _notice->hide();
    layout->addWidget(_notice);

    auto *pttRow = new QHBoxLayout;
    pttRow->setSpacing(10);
    _ptt = new PttButton(_column);
    _ptt->setProperty("focusRingRadius", PttButton::kRadius);
    // The callbacks are looked up at the time of the press, so an environment without them simply
    // ignores it.
    _ptt->onPointer = [this](bool pressed) {
        if (_environment.pttPointer)
            _environment.pttPointer(pressed);
    };
    _ptt->onDisabledTap = [this] { _onDisabledTap(); };
    pttRow->addWidget(_ptt, 1);
    _trigger = new PttTriggerControl(_column);
    connect(_trigger, &PttTriggerControl::clicked, this, [this] {
        if (_environment.selectTrigger)
            _environment.selectTrigger();
    });
    pttRow->addWidget(_trigger);
    layout->addLayout(pttRow);

    // Needs _notice to exist, and render() needs all the widgets above, so both stay last.
    _applyColours();
    render();
}

// Makes the manual push-to-talk with one function that starts or stops talking and one that says
// whether talking is allowed. It touches no dashboard widget. The state is held weakly, but the
// gateway is a plain pointer and must outlive the returned object.
DesktopManualPtt *HomeDashboard::createManualPtt(QSettings &settings, HomeGateway *gateway, HomeState *state,
                                                 QWidget *home, QObject *parent,
                                                 std::function<bool()> triggerAllows) {
    QPointer<HomeState> guard(state);
    auto *manual = new DesktopManualPtt(
        settings,
        [gateway, guard](bool pressed) {
            // The state hears of the press first, and hears of it even when no gateway can
            // transmit.
            if (guard)
                guard->pttPressChanged(pressed);
            if (!gateway)
                return;
            if (pressed)
                gateway->startPtt();
            else
                gateway->stopPtt();
        },
        [guard, triggerAllows] {
            // All conditions are read again at each question. A state that has gone forbids
            // talking, whereas a missing triggerAllows adds no restriction.
            return guard && manualPttMayTalk(guard->snapshot()) && (!triggerAllows || triggerAllows());
        },
        parent);
    if (home) {
        // A sheet or dialog over the home keeps the typed keys to itself.
        QPointer<QWidget> context(home);
        // When the home has been deleted the probe answers false instead of following a dead
        // pointer.
        manual->setBackHandlerProbe([context] {
            const DesktopBack *back = context ? DesktopBack::of(context) : nullptr;
            return back && back->hasHandler();
        });
    }
    return manual;
}

// Without a callback the models are computed from a default radio, so callers need no special
// case.
dashboard::DashboardRadio HomeDashboard::_radio() const {
    return _environment.radio ? _environment.radio() : dashboard::DashboardRadio();
}

// Decides by the snapshot at the moment of the tap what a press on the disabled talk button does:
// reconnect, toggle the channel or nothing.
void HomeDashboard::_onDisabledTap() {
    if (!_environment.state)
        return;
    switch (disabledTap(_environment.state->snapshot())) {
    case DisabledTap::Reconnect:
        if (_environment.gateway)
            _environment.gateway->reconnect();
        break;
    case DisabledTap::ToggleChannel:
        _environment.state->_toggleDashboardChannel();
        break;
    case DisabledTap::Nothing:
        break;
    }
}

// An empty card has no menu button, so the call does nothing while one is shown.
void HomeDashboard::showChannelActions() {
    if (_cardMenu)
        _cardMenu->showMenu();
}

// Brings all parts up to date with the current snapshot. Cheap to call often, because the card and
// the list are skipped while their keys stay the same.
void HomeDashboard::render() {
    if (!_environment.state)
        return;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    if (CardKey card = _cardKey(snapshot); card != _shownCard) {
        // The in-place update is tried first and the full rebuild is the fallback. The new key is
        // stored only afterwards, since _updateCardTexts() compares it with the old one.
        if (!_updateCardTexts(card))
            _renderCard(card);
        _shownCard = std::move(card);
    }
    // Levels have no key and are set on each call. The method also stands alone, so the meter can
    // move without a look at the card and the stations.
    renderLevels();
    if (StationsKey stations = _stationsKey(snapshot); stations != _shownStations) {
        _renderStations(stations);
        _shownStations = std::move(stations);
    }
    _ptt->setModel(pttButtonModel(snapshot, _radio()));
    // Without a callback the control is drawn for the "manual" trigger.
    _trigger->setModel(_environment.triggerModel
                           ? _environment.triggerModel()
                           : pttTriggerControlModel(QStringLiteral("manual"), false, snapshot));
    const QString notice = _environment.state->pttNoticeText();
    if (_notice->text() != notice)
        _notice->setText(notice);
    // An empty notice is hidden, so that it takes no room in the column.
    _notice->setVisible(!notice.isEmpty());
}

// Returns true when the shown card needs at most new status, latency or countdown texts, and sets
// them. False asks render() for a rebuild, as for the first card or when an empty card is showing,
// which has no status label.
bool HomeDashboard::_updateCardTexts(const CardKey &key) {
    // The countdown ticks every second and the latency follows each ping;
    // only their labels change then.
    if (!_shownCard || !_cardStatus)
        return false;
    const ChannelCardModel &shown = _shownCard->model;
    const ChannelCardModel &next = key.model;
    // The latency and countdown labels exist only if their text was not empty when the card was
    // built. Going from "12 ms" to "15 ms" can be done in place; going from "" to "12 ms" needs a
    // label that is not there.
    if (shown.latencyText.isEmpty() != next.latencyText.isEmpty() ||
        shown.countdownText.isEmpty() != next.countdownText.isEmpty())
        return false;
    // Takes the new key and puts the three old texts back. If the result equals the shown key,
    // nothing but those texts has changed, and a field added to the key later is covered without
    // an edit here.
    CardKey same = key;
    same.model.statusText = shown.statusText;
    same.model.latencyText = shown.latencyText;
    same.model.countdownText = shown.countdownText;
    if (same != *_shownCard)
        return false;
    _cardStatus->setText(next.statusText);
    if (_cardLatency)
        _cardLatency->setText(next.latencyText);
    if (_cardCountdown)
        _cardCountdown->setText(next.countdownText);
    return true;
}

// Transmitting is asked first, so the meter shows the outgoing level in red when both hold. When
// idle it falls to zero in grey.
void HomeDashboard::renderLevels() {
    if (!_environment.state)
        return;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    if (snapshot.transmitting())
        _meter->setLevel(snapshot.txLevel(), kRed);
    else if (snapshot.receiving())
        _meter->setLevel(snapshot.rxLevel(), kGreen);
    else
        _meter->setLevel(0, kGrey);
}

// Gathers what the card's drawing depends on apart from the theme. Something drawn but left out of
// the key would go stale, because render() would see no change.
HomeDashboard::CardKey HomeDashboard::_cardKey(const LiveSnapshot &snapshot) const {
    CardKey key;
    key.channel = cardChannel(snapshot, _environment.state->selectedChannelId());
    // With no channel only the empty model is filled. The other fields keep their defaults, so two
    // empty cards differ just by what they say.
    if (key.channel.isEmpty()) {
        key.empty = emptyCard(snapshot);
        return key;
    }
    key.model = channelCard(snapshot, key.channel, _radio());
    key.favourite = _environment.state->favoriteChannelIds().contains(key.model.id);
    // Widths from 1 to 419 are compact and 420 is not. A width of 0, before the first layout,
    // counts as wide.
    key.compact = _column->width() > 0 && _column->width() < 420;
    key.nightMode = _environment.state->nightMode();
    return key;
}

// Holds the rows in their ranked order, so a mere change of order also redraws the list. With no
// rows only the message is set.
HomeDashboard::StationsKey HomeDashboard::_stationsKey(const LiveSnapshot &snapshot) const {
    StationsKey key;
    const QList<StationItem> items = rankedStationItems(snapshot);
    if (items.isEmpty()) {
        key.emptyText = emptyStationsMessage(snapshot);
        return key;
    }
    key.rows.reserve(items.size());
    for (const StationItem &item : items) {
        RowKey row;
        row.linked = item.linked;
        // Just one half of the row is filled; the other keeps its defaults and so never causes a
        // difference.
        if (item.linked) {
            row.link = linkedRow(snapshot, item.record);
            row.linkRecord = item.record;
        } else {
            row.station = stationRow(snapshot, item.record, _environment.state->localAudioMutes());
            // Part of the key so that an image arriving later redraws the row.
            row.avatarData = IdentityAvatar::imageDataFor(snapshot, row.station.callsign);
        }
        key.rows.append(std::move(row));
    }
    return key;
}

// Replaces the whole content of the card. The frame itself stays, so its tap handlers, focus
// policy and accessible name may still be those of the previous card.
void HomeDashboard::_renderCard(const CardKey &key) {
    // Lives from before the old widgets are cleared until the function returns, so it spans the
    // whole rebuild on both the empty and the full path. It must stay ahead of
    // clearRebuiltLayout().
    const FocusKeeper focus(_card, &_cardFocus, _card);
    // These name widgets of the card about to go. The empty card sets none of them, and
    // _updateCardTexts() and showChannelActions() rely on finding null then.
    _cardStatus = nullptr;
    _cardLatency = nullptr;
    _cardCountdown = nullptr;
    _cardMenu = nullptr;
    clearRebuiltLayout(_cardLayout);
    auto *card = static_cast<TapFrame *>(_card);
    const QJsonObject &channel = key.channel;
    QPointer<HomeDashboard> self(this);
    if (channel.isEmpty()) {
        const EmptyCardModel &empty = key.empty;
        auto *row = new QWidget(card);
        auto *layout = new QHBoxLayout(row);
        auto *logo = plainLabel(row);
        logo->setPixmap(
            channels::_channelAvatar(QJsonObject{{"channel_id", channels::worldwideChannelId()}}, 12, 44));
        layout->addWidget(logo);
        auto *texts = new QVBoxLayout;
        texts->addWidget(boldLabel(empty.title, row, QStringLiteral("dashboardCardTitle")));
        auto *text = plainLabel(empty.text, row);
        text->setObjectName(QStringLiteral("dashboardCardText"));
        text->setWordWrap(true);
        // A retry card takes the error colour only when the snapshot really holds an error;
        // otherwise its text looks normal.
        if (empty.action == EmptyCardAction::Retry && !_environment.state->snapshot().error().isEmpty())
            showAsError(text);
        texts->addWidget(text);
        layout->addLayout(texts, 1);
        // Stays empty when the card offers neither Browse nor Retry. That choice then decides
        // between a button and the "..." label, and whether a tap on the card does something.
        std::function<void()> action;
        if (empty.action == EmptyCardAction::Browse)
            action = [self] {
                if (self)
                    self->_environment.state->_toggleDashboardChannel();
            };
        else if (empty.action == EmptyCardAction::Retry)
            action = [self] {
                if (self && self->_environment.gateway)
                    self->_environment.gateway->reconnect();
            };
        if (action) {
            auto *button =
                new QPushButton(empty.action == EmptyCardAction::Browse ? tr("Browse") : tr("Retry"), row);
            button->setObjectName(QStringLiteral("dashboardCardAction"));
            connect(button, &QPushButton::clicked, this, action);
            layout->addWidget(button);
        } else {
            auto *busy = plainLabel(tr("..."), row);
            busy->setObjectName(QStringLiteral("dashboardCardProgress"));
            busy->setAccessibleName(tr("Connecting"));
            layout->addWidget(busy);
        }
        _cardLayout->addWidget(row);
        row->show();
        // The button inside takes the keyboard; the card answers the mouse.
        card->onTap = action;
        // The frame outlives each card, so the menu handler left by an earlier full card has to
        // go: this card has no menu.
        card->onSecondaryTap = nullptr;
        card->setFocusPolicy(Qt::NoFocus);
        orderTabs(card, card);
        return;
    }

    const ChannelCardModel &model = key.model;
    const bool compact = key.compact;
    auto *row = new QWidget(card);
    auto *layout = new QHBoxLayout(row);
    const int margin = compact ? 2 : 6;
    layout->setContentsMargins(margin, margin, margin, margin);
    auto *avatar = new QPushButton(row);
    avatar->setObjectName(QStringLiteral("dashboardChannelAvatar"));
    avatar->setFlat(true);
    const int avatarSize = compact ? 36 : 48;
    avatar->setIcon(QIcon(channels::_channelAvatar(channel, 12, avatarSize)));
    avatar->setIconSize(QSize(avatarSize, avatarSize));
    avatar->setAccessibleName(tr("Channel profile"));
    avatar->setToolTip(tr("Channel profile"));
    // Channel and model are captured by value. Both belong to the key, so a new member count
    // rebuilds the card and with it this handler.
    connect(avatar, &QPushButton::clicked, this, [this, channel, model] {
        showChannelProfileSheet(this, channel, QString::number(model.connected), model.limit);
    });
    layout->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto *title = boldLabel(model.title, row, QStringLiteral("dashboardCardTitle"));
    title->setFont(desktopFont(compact ? TextRole::TitleSmall : TextRole::TitleMedium, this));
    title->setWordWrap(true);
    // Room for two lines: with a line spacing of 18 the limit is 38 pixels. It must follow
    // setFont(), or the height would be measured with the old font.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleRow->addWidget(title, 1);
    // Being owner wins when both flags are set, so there is at most one badge.
    if (model.owner || model.administrator)
        titleRow->addWidget(roleBadge(model.owner, row,
                                      model.owner ? QStringLiteral("dashboardOwnerBadge")
                                                  : QStringLiteral("dashboardAdminBadge")),
                            0, Qt::AlignVCenter);
    texts->addLayout(titleRow);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    // Joined is asked before joining: green, then blue, and grey for neither.
    const QColor dot = model.joined ? kGreen : model.joining ? kBlue : kGrey;
    auto *dotLabel = plainLabel(QStringLiteral("●"), row);
    dotLabel->setObjectName(QStringLiteral("dashboardCardDot"));
    dotLabel->setStyleSheet(QStringLiteral("color: %1;").arg(dot.name()));
    statusRow->addWidget(dotLabel);
    auto *status = plainLabel(model.statusText, row);
    status->setObjectName(QStringLiteral("dashboardCardStatus"));
    // Kept for _updateCardTexts(), where a status label that is set also means that a full card is
    // showing.
    _cardStatus = status;
    statusRow->addWidget(status);
    // No label at all for an empty text, rather than a blank one. _updateCardTexts() counts on
    // this to tell when a rebuild is due, and the countdown below follows the same rule.
    if (!model.latencyText.isEmpty()) {
        auto *latency = plainLabel(model.latencyText, row);
        latency->setObjectName(QStringLiteral("dashboardLatency"));
        latency->setForegroundRole(QPalette::PlaceholderText);
        _cardLatency = latency;
        statusRow->addWidget(latency);
    }
    if (!model.countdownText.isEmpty()) {
        auto *countdown = plainLabel(model.countdownText, row);
        countdown->setObjectName(QStringLiteral("dashboardCountdown"));
        _cardCountdown = countdown;
        countdown->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(kRed.name()));
        statusRow->addWidget(countdown);
    }
    statusRow->addStretch(1);
    texts->addLayout(statusRow);
    if (!model.reasonText.isEmpty()) {
        auto *reason = plainLabel(model.reasonText, row);
        reason->setObjectName(QStringLiteral("dashboardCardReason"));
        showAsError(reason);
        texts->addWidget(reason);
    }
    layout->addLayout(texts, 1);

    // The button belongs to the audio test channel only, and is there even without audio, then
    // disabled with a tooltip that gives the reason.
    if (model.audioTest) {
        auto *play = new QPushButton(tr("Play Test Audio"), row);
        play->setObjectName(QStringLiteral("dashboardPlayTestAudio"));
        if (_environment.playTestAudio) {
            connect(play, &QPushButton::clicked, this, [self] {
                if (self && self->_environment.playTestAudio)
                    self->_environment.playTestAudio();
            });
        } else {
            // A session without audio has no identification to play the test through.
            play->setEnabled(false);
            play->setToolTip(tr("The audio test needs the desktop audio."));
        }
        layout->addWidget(play);
    }
    auto *toggle = new ChannelJoinSwitch(row);
    toggle->setObjectName(QStringLiteral("dashboardJoinSwitch"));
    // The padlock mark is part of the title text, so "🔒 Club" is passed on as "Club".
    toggle->setChannelName(QString(model.title).remove(QStringLiteral("🔒 ")));
    // The switch already stands on while joining. With joined false and joining true the first two
    // arguments are both true.
    toggle->setState(model.joined || model.joining, model.joining, model.switchEnabled);
    // A click only asks the state to toggle; the position shown comes from the next model.
    connect(toggle, &QAbstractButton::clicked, this, [self] {
        if (self)
            self->_environment.state->_toggleDashboardChannel();
    });
    layout->addWidget(toggle);

    auto *menuButton = new QToolButton(row);
    menuButton->setObjectName(QStringLiteral("dashboardChannelActions"));
    menuButton->setIcon(tintedIcon(QStringLiteral("more_vert"), palette().color(QPalette::ButtonText)));
    menuButton->setAutoRaise(true);
    menuButton->setAccessibleName(tr("Channel actions"));
    menuButton->setToolTip(tr("Channel actions"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // The arrow of a menu button would say the same twice.
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(menuButton);
    menu->setObjectName(QStringLiteral("dashboardChannelMenu"));
    QAction *chat = menu->addAction(tr("Open Chat"));
    chat->setObjectName(QStringLiteral("channelMenuOpenChat"));
    // The audio test channel has no chat to open from here.
    chat->setEnabled(!model.audioTest);
    connect(chat, &QAction::triggered, this, [self] {
        if (self)
            self->_environment.state->_openDashboardChannelChat();
    });
    // The favourite flag is part of the key, so toggling it rebuilds the card and the caption
    // follows.
    QAction *fav = menu->addAction(key.favourite ? tr("Remove from Favorites") : tr("Add to Favorites"));
    fav->setObjectName(QStringLiteral("channelMenuFavorite"));
    // Copied because model refers into the caller's key, which is moved away once the card is
    // drawn.
    const QString id = model.id;
    connect(fav, &QAction::triggered, this, [self, id] {
        if (self)
            self->_environment.state->_toggleFavoriteChannel(id);
    });
    QAction *night = menu->addAction(tr("Night Mode"));
    night->setObjectName(QStringLiteral("channelMenuNightMode"));
    night->setCheckable(true);
    night->setChecked(key.nightMode);
    // For a checkable action the signal carries the new state, so the state is told on or off
    // instead of having to flip.
    connect(night, &QAction::triggered, this, [self](bool on) {
        if (self)
            self->_environment.state->_setNightMode(on);
    });
    QAction *invite = menu->addAction(tr("Invite Friends"));
    invite->setObjectName(QStringLiteral("channelMenuInviteFriends"));
    connect(invite, &QAction::triggered, this, [self] {
        if (self)
            self->_environment.state->_inviteFriendsToDashboardChannel();
    });
    menuButton->setMenu(menu);
    // Stored once the menu is attached, so that showChannelActions() can open it.
    _cardMenu = menuButton;
    layout->addWidget(menuButton);
    _cardLayout->addWidget(row);
    row->show();
    // The first action opens the channels page. The second opens the same menu as the button,
    // through the dashboard's current _cardMenu.
    card->setActions(
        [self] {
            if (self)
                runDetached(self->_environment.state->_selectPage(HomeState::ChannelsPage), "Page selection");
        },
        [self] {
            if (self)
                self->showChannelActions();
        });
    card->setAccessibleName(model.title);
    orderTabs(card, card);
}

// Rebuilds the list from the key alone, one frame per linked channel or station, in the key's
// order.
void HomeDashboard::_renderStations(const StationsKey &key) {
    const FocusKeeper focus(_stations, &_stationsFocus);
    clearRebuiltLayout(_stationsLayout);
    // Follows the system's text scale, so that larger text is not squeezed into rows of a fixed
    // height.
    const int height = rowHeight(DesktopLayout::systemTextScale());
    if (key.rows.isEmpty()) {
        auto *empty = plainLabel(key.emptyText, _stations);
        empty->setObjectName(QStringLiteral("dashboardStationsEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        _stationsLayout->addWidget(empty);
        _stationsLayout->addStretch(1);
        return;
    }
    for (const RowKey &item : key.rows) {
        auto *frame = new TapFrame(_stations);
        frame->setMinimumHeight(height);
        auto *layout = new QHBoxLayout(frame);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->setSpacing(8);
        if (item.linked) {
            const LinkedRowModel &row = item.link;
            // The name must be set before the style sheet below, whose selector is built from it.
            frame->setObjectName(QStringLiteral("linkedRow_") + field(item.linkRecord, "channel_id"));
            // Active wins over queued, and a row that is neither stays plain. The selector names
            // this one frame because QLabel is a QFrame too: a bare QFrame rule would also tint
            // and border each label inside.
            if (row.active)
                frame->setStyleSheet(
                    QStringLiteral("QFrame#%1 { %2 }").arg(frame->objectName(), tint(kGreen)));
            else if (row.queued)
                frame->setStyleSheet(
                    QStringLiteral("QFrame#%1 { %2 }").arg(frame->objectName(), tint(kAmber)));
            auto *avatar = plainLabel(frame);
            avatar->setPixmap(channels::_channelAvatar(item.linkRecord, 8, 30));
            layout->addWidget(avatar);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            texts->addWidget(boldLabel(row.name, frame, QStringLiteral("linkedName")));
            auto *detail = plainLabel(row.detail, frame);
            detail->setObjectName(QStringLiteral("linkedDetail"));
            // A queued link keeps the blue text; its amber shows only in the frame.
            detail->setStyleSheet(QStringLiteral("color: %1;").arg((row.active ? kGreen : kBlue).name()));
            texts->addWidget(detail);
            layout->addLayout(texts, 1);
            QLabel *link =
                marks::label(marks::linkMarkPath(), marks::badgeSize(), tr("Linked channel"), frame);
            link->setObjectName(QStringLiteral("linkedMark"));
            layout->addWidget(link);
            // A location without a mark adds nothing to the row. "worldwide" gets the square badge
            // size and its own caption, others the flag size and their code in capitals, so "de"
            // reads "DE".
            if (const QString path = marks::locationMarkPath(row.location); !path.isEmpty()) {
                QLabel *location = marks::label(
                    path, row.location == QLatin1String("worldwide") ? marks::badgeSize() : marks::flagSize(),
                    row.location == QLatin1String("worldwide") ? tr("Worldwide") : row.location.toUpper(),
                    frame);
                location->setObjectName(QStringLiteral("linkedLocation"));
                layout->addWidget(location);
            }
            QLabel *speaker = speakerMark(row.incomingMuted, row.active, frame);
            speaker->setObjectName(QStringLiteral("linkedSpeaker"));
            layout->addWidget(speaker);
        } else {
            const StationRowModel &row = item.station;
            frame->setObjectName(QStringLiteral("stationRow_") + row.callsign.toUpper());
            // Amber is what remains after transmitting and receiving. It is also computed for a
            // row without activity, but the test below keeps it from being used there.
            const QColor highlight = row.activity == Activity::Transmitting ? kRed
                                     : row.activity == Activity::Receiving  ? kGreen
                                                                            : kAmber;
            if (row.activity != Activity::None)
                frame->setStyleSheet(
                    QStringLiteral("QFrame#%1 { %2 }").arg(frame->objectName(), tint(highlight)));
            // Exposes the activity as a number on the frame, since the tint alone cannot be read
            // back.
            frame->setProperty("activity", int(row.activity));
            auto *avatar = plainLabel(frame);
            avatar->setObjectName(QStringLiteral("stationAvatar"));
            avatar->setPixmap(stationAvatar(item.avatarData, row, 30));
            layout->addWidget(avatar);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            auto *nameRow = new QHBoxLayout;
            nameRow->setSpacing(2);
            nameRow->addWidget(boldLabel(row.name, frame, QStringLiteral("stationName")));
            if (!row.suffix.isEmpty()) {
                auto *tag = plainLabel(row.suffix, frame);
                tag->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(kBlue.name()));
                nameRow->addWidget(tag);
            }
            nameRow->addStretch(1);
            texts->addLayout(nameRow);
            if (!row.displayName.isEmpty()) {
                auto *name = plainLabel(row.displayName, frame);
                name->setForegroundRole(QPalette::PlaceholderText);
                texts->addWidget(name);
            }
            layout->addLayout(texts, 1);
            // Positions count from zero, so the first in the queue, 0, is shown as "1". A negative
            // position means that there is none to show.
            if (row.activity == Activity::Queued && row.queuePosition >= 0) {
                auto *position = plainLabel(QString::number(row.queuePosition + 1), frame);
                position->setObjectName(QStringLiteral("stationQueuePosition"));
                position->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(kAmber.name()));
                layout->addWidget(position);
            }
            // Other roles, the empty one included, get no badge.
            if (row.role == QLatin1String("owner") || row.role == QLatin1String("admin"))
                layout->addWidget(
                    roleBadge(row.role == QLatin1String("owner"), frame, QStringLiteral("stationRoleBadge")));
            if (const QString path = marks::countryFlagPath(row.countryCode); !path.isEmpty()) {
                QLabel *flag = marks::label(path, marks::flagSize(), row.country, frame);
                flag->setObjectName(QStringLiteral("stationFlag"));
                layout->addWidget(flag);
            }
            // Active is always false here: a station's activity shows in the frame's tint, so the
            // speaker tells only of muting.
            QLabel *speaker = speakerMark(row.muted, false, frame);
            speaker->setObjectName(QStringLiteral("stationSpeaker"));
            layout->addWidget(speaker);
        }
        QPointer<HomeDashboard> self(this);
        // Copied because item refers into the key, which render() moves into _shownStations after
        // this call.
        const QString callsign = item.station.callsign;
        const QJsonObject linked = item.linkRecord;
        frame->setActions([self, linked, callsign, isLinked = item.linked] {
            if (!self)
                return;
            // A linked row hands over the record it was drawn from, whereas a station is looked up
            // again below.
            if (isLinked) {
                if (self->_environment.linkedChannelActions)
                    self->_environment.linkedChannelActions(linked);
                return;
            }
            if (!self->_environment.stationActions || !self->_environment.state)
                return;
            // The key holds only the row's model, so the full record is fetched from the snapshot
            // at the time of the click and is up to date. The callsign must match exactly and the
            // first match is used; if the station has left meanwhile, nothing opens.
            for (const QJsonObject &station : json::maps(self->_environment.state->snapshot().stations()))
                if (json::text(station, QLatin1String("callsign")) == callsign) {
                    self->_environment.stationActions(station);
                    return;
                }
        });
        frame->setAccessibleName(item.linked ? item.link.name : item.station.callsign);
        _stationsLayout->addWidget(frame);
        // Shown now, with the button that changes in the same snapshot.
        frame->show();
    }
    // Takes the spare height, so a short list stays at the top instead of spreading out.
    _stationsLayout->addStretch(1);
    orderTabs(_stations->parentWidget(), _stations);
}

// Adjusts the side margins to the new size, then renders only if the card's key no longer matches,
// as when the column crosses 420 pixels. A resize that leaves the key alone costs one comparison.
void HomeDashboard::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int inset = int(DesktopLayout::of(this, QSizeF(size())).pageInset());
    _columnLayout->setContentsMargins(inset, 6, inset, 10);
    // The compact card follows the width.
    if (_shownCard && _environment.state && _cardKey(_environment.state->snapshot()) != *_shownCard)
        render();
}

void HomeDashboard::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Icons, marks and tiles take the theme's colours: draw everything again.
        _applyColours();
        // The keys hold no colours, so after a theme change they would compare equal and render()
        // would skip the work. Emptying both forces a full rebuild, since _updateCardTexts() also
        // refuses without a shown card.
        _shownCard.reset();
        _shownStations.reset();
        render();
    }
}

// The notice label survives the renders, so its colour has to be renewed here, while labels inside
// the card are coloured afresh each time they are built.
void HomeDashboard::_applyColours() {
    showAsError(_notice);
}

} // namespace ostrel
