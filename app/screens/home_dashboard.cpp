#include "app/screens/home_dashboard.h"

#include "app/desktop/desktop_manual_ptt.h"
#include "app/live/json_read.h"
#include "app/screens/audio_meter.h"
#include "app/screens/channel_join_switch.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/channel_profile_sheet.h"
#include "app/screens/detached_task.h"
#include "app/screens/home_gateway.h"
#include "app/screens/home_state.h"
#include "app/screens/ptt_button.h"
#include "app/screens/responsive_layout.h"
#include "app/screens/tap_frame.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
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
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QString tint(const QColor &color) {
    return QStringLiteral(
               "background: rgba(%1,%2,%3,40); border: 1px solid rgb(%1,%2,%3); border-radius: 8px;")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
}

QPixmap stationAvatar(const QString &data, const StationRowModel &row, int size) {
    QJsonObject channel;
    if (!data.isEmpty())
        channel.insert(QStringLiteral("avatar_data"), data);
    else if (row.callsign.compare(QLatin1String("ostrel"), Qt::CaseInsensitive) == 0)
        channel.insert(QStringLiteral("channel_id"), channels::worldwideChannelId());
    else
        channel.insert(QStringLiteral("name"), row.name.left(2));
    QPixmap pixmap = channels::_channelAvatar(channel, size / 2, size);
    if (data.isEmpty() && !channel.contains(QStringLiteral("channel_id"))) {
        // Two letters read better than the channel avatar's single initial.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xDB, 0xEA, 0xFE));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(pixmap.rect());
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(size * 2 / 5);
        painter.setFont(font);
        painter.setPen(kBlue);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, row.name.left(2).toUpper());
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(dotColor(row.statusDot));
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(QRectF(size - 11, size - 11, 10, 10));
    return pixmap;
}

// The audio mark of a row: our hearing icon, or "Muted" in red.
QLabel *speakerMark(bool muted, bool active, QWidget *parent) {
    auto *label = new QLabel(parent);
    if (muted) {
        label->setText(QObject::tr("Muted"));
        label->setStyleSheet(QStringLiteral("color: #DC2626; font-size: 10px;"));
        return label;
    }
    QPixmap glyph = QIcon(QStringLiteral(":/ostrel/icons/hearing.svg")).pixmap(16, 16);
    if (active) {
        QPainter tint(&glyph);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(glyph.rect(), kGreen);
    }
    label->setPixmap(glyph);
    return label;
}

} // namespace

HomeDashboard::HomeDashboard(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("homeDashboard"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(this);
    column->setMaximumWidth(600);
    outer->addWidget(column, 1, Qt::AlignHCenter);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 6, 8, 10);
    layout->setSpacing(8);

    _card = new TapFrame(column);
    _card->setObjectName(QStringLiteral("dashboardChannelCard"));
    static_cast<TapFrame *>(_card)->setFrameShape(QFrame::StyledPanel);
    _cardLayout = new QVBoxLayout(_card);
    layout->addWidget(_card);

    _meter = new AudioActivityMeter(column);
    layout->addWidget(_meter);

    auto *scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("dashboardStations"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    _stations = new QWidget(scroll);
    _stationsLayout = new QVBoxLayout(_stations);
    _stationsLayout->setContentsMargins(6, 6, 6, 6);
    _stationsLayout->setSpacing(4);
    scroll->setWidget(_stations);
    layout->addWidget(scroll, 1);

    auto *pttRow = new QHBoxLayout;
    pttRow->setSpacing(10);
    _ptt = new PttButton(column);
    _ptt->onPointer = [this](bool pressed) {
        if (_environment.pttPointer)
            _environment.pttPointer(pressed);
    };
    _ptt->onDisabledTap = [this] { _onDisabledTap(); };
    pttRow->addWidget(_ptt, 1);
    // Only the manual trigger exists so far; the control shows it.
    _trigger = new QLabel(tr("Manual"), column);
    _trigger->setObjectName(QStringLiteral("pttTriggerControl"));
    _trigger->setFixedHeight(PttButton::kHeight);
    _trigger->setAlignment(Qt::AlignCenter);
    _trigger->setMinimumWidth(72);
    _trigger->setFrameShape(QFrame::StyledPanel);
    pttRow->addWidget(_trigger);
    layout->addLayout(pttRow);

    render();
}

DesktopManualPtt *HomeDashboard::createManualPtt(QSettings &settings, HomeGateway *gateway, HomeState *state,
                                                 QObject *parent) {
    QPointer<HomeState> guard(state);
    return new DesktopManualPtt(
        settings,
        [gateway](bool pressed) {
            if (!gateway)
                return;
            if (pressed)
                gateway->startPtt();
            else
                gateway->stopPtt();
        },
        [guard] { return guard && pttButtonModel(guard->snapshot()).enabled; }, parent);
}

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

void HomeDashboard::render() {
    if (!_environment.state)
        return;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    if (CardKey card = _cardKey(snapshot); card != _shownCard) {
        if (!_updateCardTexts(card))
            _renderCard(card);
        _shownCard = std::move(card);
    }
    renderLevels();
    if (StationsKey stations = _stationsKey(snapshot); stations != _shownStations) {
        _renderStations(stations);
        _shownStations = std::move(stations);
    }
    _ptt->setModel(pttButtonModel(snapshot));
}

bool HomeDashboard::_updateCardTexts(const CardKey &key) {
    // The countdown ticks every second and the latency follows each ping;
    // only their labels change then.
    if (!_shownCard || !_cardStatus)
        return false;
    const ChannelCardModel &shown = _shownCard->model;
    const ChannelCardModel &next = key.model;
    if (shown.latencyText.isEmpty() != next.latencyText.isEmpty() ||
        shown.countdownText.isEmpty() != next.countdownText.isEmpty())
        return false;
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

HomeDashboard::CardKey HomeDashboard::_cardKey(const LiveSnapshot &snapshot) const {
    CardKey key;
    key.channel = cardChannel(snapshot, _environment.state->selectedChannelId());
    if (key.channel.isEmpty()) {
        key.empty = emptyCard(snapshot);
        return key;
    }
    key.model = channelCard(snapshot, key.channel);
    key.favourite = _environment.state->favoriteChannelIds().contains(key.model.id);
    key.compact = width() > 0 && width() < 420;
    return key;
}

HomeDashboard::StationsKey HomeDashboard::_stationsKey(const LiveSnapshot &snapshot) const {
    StationsKey key;
    const QList<StationItem> items = rankedStationItems(snapshot);
    if (items.isEmpty()) {
        key.emptyText = emptyStationsText(snapshot);
        return key;
    }
    key.rows.reserve(items.size());
    for (const StationItem &item : items) {
        RowKey row;
        row.linked = item.linked;
        if (item.linked) {
            row.link = linkedRow(snapshot, item.record);
            row.linkRecord = item.record;
        } else {
            row.station = stationRow(snapshot, item.record, _environment.state->localAudioMutes());
            row.avatarData = snapshot.avatars().value(row.station.callsign.toUpper());
        }
        key.rows.append(std::move(row));
    }
    return key;
}

void HomeDashboard::_renderCard(const CardKey &key) {
    _cardStatus = nullptr;
    _cardLatency = nullptr;
    _cardCountdown = nullptr;
    clearRebuiltLayout(_cardLayout);
    auto *card = static_cast<TapFrame *>(_card);
    const QJsonObject &channel = key.channel;
    QPointer<HomeDashboard> self(this);
    if (channel.isEmpty()) {
        const EmptyCardModel &empty = key.empty;
        auto *row = new QWidget(card);
        auto *layout = new QHBoxLayout(row);
        auto *logo = new QLabel(row);
        logo->setPixmap(
            channels::_channelAvatar(QJsonObject{{"channel_id", channels::worldwideChannelId()}}, 12, 44));
        layout->addWidget(logo);
        auto *texts = new QVBoxLayout;
        texts->addWidget(boldLabel(empty.title, row, QStringLiteral("dashboardCardTitle")));
        auto *text = new QLabel(empty.text, row);
        text->setObjectName(QStringLiteral("dashboardCardText"));
        text->setWordWrap(true);
        texts->addWidget(text);
        layout->addLayout(texts, 1);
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
            auto *busy = new QLabel(tr("..."), row);
            busy->setObjectName(QStringLiteral("dashboardCardProgress"));
            layout->addWidget(busy);
        }
        _cardLayout->addWidget(row);
        card->onTap = action;
        return;
    }

    const ChannelCardModel &model = key.model;
    const bool compact = key.compact;
    auto *row = new QWidget(card);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(compact ? 2 : 6, compact ? 2 : 6, compact ? 2 : 6, compact ? 2 : 6);
    auto *avatar = new QPushButton(row);
    avatar->setObjectName(QStringLiteral("dashboardChannelAvatar"));
    avatar->setFlat(true);
    const int avatarSize = compact ? 36 : 48;
    avatar->setIcon(QIcon(channels::_channelAvatar(channel, 12, avatarSize)));
    avatar->setIconSize(QSize(avatarSize, avatarSize));
    avatar->setAccessibleName(tr("Channel profile"));
    connect(avatar, &QPushButton::clicked, this, [this, channel, model] {
        showChannelProfileSheet(this, channel, QString::number(model.connected), model.limit);
    });
    layout->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    auto *titleRow = new QHBoxLayout;
    auto *title = boldLabel(model.title, row, QStringLiteral("dashboardCardTitle"));
    title->setWordWrap(true);
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    titleRow->addWidget(title, 1);
    if (model.owner || model.administrator) {
        auto *badge = new QLabel(model.owner ? tr("Owner") : tr("Admin"), row);
        badge->setObjectName(model.owner ? QStringLiteral("dashboardOwnerBadge")
                                         : QStringLiteral("dashboardAdminBadge"));
        badge->setStyleSheet(QStringLiteral("color: #2563EB; font-size: 10px;"));
        titleRow->addWidget(badge);
    }
    texts->addLayout(titleRow);
    auto *statusRow = new QHBoxLayout;
    const QColor dot = model.joined ? kGreen : model.joining ? kBlue : kGrey;
    auto *dotLabel = new QLabel(QStringLiteral("●"), row);
    dotLabel->setStyleSheet(QStringLiteral("color: %1;").arg(dot.name()));
    statusRow->addWidget(dotLabel);
    auto *status = new QLabel(model.statusText, row);
    status->setObjectName(QStringLiteral("dashboardCardStatus"));
    _cardStatus = status;
    statusRow->addWidget(status);
    if (!model.latencyText.isEmpty()) {
        auto *latency = new QLabel(model.latencyText, row);
        latency->setObjectName(QStringLiteral("dashboardLatency"));
        _cardLatency = latency;
        statusRow->addWidget(latency);
    }
    if (!model.countdownText.isEmpty()) {
        auto *countdown = new QLabel(model.countdownText, row);
        countdown->setObjectName(QStringLiteral("dashboardCountdown"));
        _cardCountdown = countdown;
        countdown->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(kRed.name()));
        statusRow->addWidget(countdown);
    }
    statusRow->addStretch(1);
    texts->addLayout(statusRow);
    layout->addLayout(texts, 1);

    if (model.audioTest) {
        auto *play = new QPushButton(tr("Play Test Audio"), row);
        play->setObjectName(QStringLiteral("dashboardPlayTestAudio"));
        // The audio test dialog does not exist yet; the button says so instead of pretending.
        play->setEnabled(false);
        play->setToolTip(tr("The audio test is not available yet."));
        layout->addWidget(play);
    }
    auto *toggle = new ChannelJoinSwitch(row);
    toggle->setObjectName(QStringLiteral("dashboardJoinSwitch"));
    toggle->setState(model.joined || model.joining, model.joining, model.switchEnabled);
    connect(toggle, &QAbstractButton::clicked, this, [self] {
        if (self)
            self->_environment.state->_toggleDashboardChannel();
    });
    layout->addWidget(toggle);

    auto *menuButton = new QToolButton(row);
    menuButton->setObjectName(QStringLiteral("dashboardChannelActions"));
    menuButton->setText(QStringLiteral("⋮"));
    menuButton->setAccessibleName(tr("Channel actions"));
    menuButton->setToolTip(tr("Channel actions"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(menuButton);
    QAction *chat = menu->addAction(tr("Open Chat"));
    chat->setEnabled(!model.audioTest);
    connect(chat, &QAction::triggered, this, [self] {
        if (self)
            self->_environment.state->_openDashboardChannelChat();
    });
    QAction *fav = menu->addAction(key.favourite ? tr("Remove from Favorites") : tr("Add to Favorites"));
    const QString id = model.id;
    connect(fav, &QAction::triggered, this, [self, id] {
        if (self)
            self->_environment.state->_toggleFavoriteChannel(id);
    });
    menuButton->setMenu(menu);
    layout->addWidget(menuButton);
    _cardLayout->addWidget(row);
    card->onTap = [self] {
        if (self)
            runDetached(self->_environment.state->_selectPage(HomeState::ChannelsPage), "Page selection");
    };
}

void HomeDashboard::_renderStations(const StationsKey &key) {
    clearRebuiltLayout(_stationsLayout);
    const int height = rowHeight(DesktopLayout::systemTextScale());
    if (key.rows.isEmpty()) {
        auto *empty = new QLabel(key.emptyText, _stations);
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
        if (item.linked) {
            const LinkedRowModel &row = item.link;
            frame->setObjectName(QStringLiteral("linkedRow_") + field(item.linkRecord, "channel_id"));
            if (row.active)
                frame->setStyleSheet(
                    QStringLiteral("QFrame#%1 { %2 }").arg(frame->objectName(), tint(kGreen)));
            else if (row.queued)
                frame->setStyleSheet(
                    QStringLiteral("QFrame#%1 { %2 }").arg(frame->objectName(), tint(kAmber)));
            auto *avatar = new QLabel(frame);
            avatar->setPixmap(channels::_channelAvatar(item.linkRecord, 8, 30));
            layout->addWidget(avatar);
            auto *texts = new QVBoxLayout;
            texts->addWidget(boldLabel(row.name, frame, QStringLiteral("linkedName")));
            auto *detail = new QLabel(row.detail, frame);
            detail->setObjectName(QStringLiteral("linkedDetail"));
            detail->setStyleSheet(QStringLiteral("color: %1;").arg((row.active ? kGreen : kBlue).name()));
            texts->addWidget(detail);
            layout->addLayout(texts, 1);
            layout->addWidget(new QLabel(tr("Link"), frame));
            layout->addWidget(speakerMark(row.incomingMuted, row.active, frame));
        } else {
            const StationRowModel &row = item.station;
            frame->setObjectName(QStringLiteral("stationRow_") + row.callsign.toUpper());
            const QColor highlight = row.activity == Activity::Transmitting ? kRed
                                     : row.activity == Activity::Receiving  ? kGreen
                                                                            : kAmber;
            if (row.activity != Activity::None)
                frame->setStyleSheet(
                    QStringLiteral("QFrame#%1 { %2 }").arg(frame->objectName(), tint(highlight)));
            auto *avatar = new QLabel(frame);
            avatar->setPixmap(stationAvatar(item.avatarData, row, 30));
            layout->addWidget(avatar);
            auto *texts = new QVBoxLayout;
            auto *nameRow = new QHBoxLayout;
            nameRow->addWidget(boldLabel(row.name, frame, QStringLiteral("stationName")));
            if (!row.suffix.isEmpty()) {
                auto *tag = new QLabel(row.suffix, frame);
                tag->setStyleSheet(QStringLiteral("color: #2563EB; font-weight: bold;"));
                nameRow->addWidget(tag);
            }
            nameRow->addStretch(1);
            texts->addLayout(nameRow);
            if (!row.displayName.isEmpty())
                texts->addWidget(new QLabel(row.displayName, frame));
            layout->addLayout(texts, 1);
            if (row.activity == Activity::Queued && row.queuePosition >= 0) {
                auto *position = new QLabel(QString::number(row.queuePosition + 1), frame);
                position->setObjectName(QStringLiteral("stationQueuePosition"));
                position->setStyleSheet(QStringLiteral("color: #D97706; font-weight: bold;"));
                layout->addWidget(position);
            }
            if (row.role == QLatin1String("owner") || row.role == QLatin1String("admin")) {
                auto *badge =
                    new QLabel(row.role == QLatin1String("owner") ? tr("Owner") : tr("Admin"), frame);
                badge->setStyleSheet(QStringLiteral("color: #2563EB; font-size: 10px;"));
                layout->addWidget(badge);
            }
            if (const QString code = channels::_countryCode(row.country); !code.isEmpty())
                layout->addWidget(new QLabel(code, frame));
            QLabel *speaker = speakerMark(row.muted, false, frame);
            speaker->setObjectName(QStringLiteral("stationSpeaker"));
            layout->addWidget(speaker);
        }
        _stationsLayout->addWidget(frame);
    }
    _stationsLayout->addStretch(1);
}

} // namespace ostrel
