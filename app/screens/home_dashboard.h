#pragma once

#include "app/screens/dashboard_presentation.h"
#include "app/screens/ptt_trigger_control.h"
#include "app/screens/tap_frame.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QSettings;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AudioActivityMeter;
class DesktopManualPtt;
class HomeGateway;
class HomeState;
class PttButton;

// Page 0 of the home: the current channel's card, the level meter, the
// stations and linked channels by activity, and the push-to-talk button with
// its notice. A view over the home state's snapshot. Levels change many
// times a second while audio flows, so the card and the rows are rebuilt only
// when what they show has changed; the keyboard focus stays where it was.
class HomeDashboard : public QWidget {
public:
    struct Environment {
        HomeState *state = nullptr;
        HomeGateway *gateway = nullptr;
        // The manual PTT pointer handler (DesktopManualPtt::pointer).
        std::function<void(bool pressed)> pttPointer;
        // The PTT trigger corner control: what it shows, and its click.
        std::function<PttTriggerControlModel()> triggerModel;
        std::function<void()> selectTrigger;
        // The serial radio's keying, countdown and time-outs.
        std::function<dashboard::DashboardRadio()> radio;
        // A station row's and a linked-channel row's actions, with the record as the snapshot has it.
        std::function<void(const QJsonObject &station)> stationActions;
        std::function<void(const QJsonObject &linked)> linkedChannelActions;
        // Opens the voice test of the audio test channel; unset leaves "Play Test Audio" disabled.
        std::function<void()> playTestAudio;
    };

    static constexpr int kMaxWidth = 600;

    HomeDashboard(Environment environment, QWidget *parent = nullptr);

    void render();
    // The meter alone, for a change of level only.
    void renderLevels();

    PttButton *pttButton() const { return _ptt; }
    QLabel *pttNotice() const { return _notice; }
    QWidget *column() const { return _column; }
    // Opens the channel card's actions menu (the Menu key on the card).
    void showChannelActions();

    // The manual push-to-talk of a home: button and hotkey as one press that
    // starts and stops the floor request; the hotkey talks only while
    // manualPttMayTalk allows, else its key goes to the focused control. With
    // `home` set, the hotkey also stays off while a sheet or dialog covers it.
    // `triggerAllows` adds the receive trigger's and the radio's say.
    static DesktopManualPtt *createManualPtt(QSettings &settings, HomeGateway *gateway, HomeState *state,
                                             QWidget *home, QObject *parent,
                                             std::function<bool()> triggerAllows = {});
    PttTriggerControl *triggerControl() const { return _trigger; }

    // What the card and the rows show; equal keys draw the same widgets.
    struct CardKey {
        QJsonObject channel;
        dashboard::EmptyCardModel empty;
        dashboard::ChannelCardModel model;
        bool favourite = false;
        bool compact = false;
        bool nightMode = false;
        bool operator==(const CardKey &) const = default;
    };
    struct RowKey {
        bool linked = false;
        dashboard::StationRowModel station;
        dashboard::LinkedRowModel link;
        QJsonObject linkRecord;
        QString avatarData;
        bool operator==(const RowKey &) const = default;
    };
    struct StationsKey {
        QList<RowKey> rows;
        QString emptyText;
        bool operator==(const StationsKey &) const = default;
    };

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _renderCard(const CardKey &key);
    bool _updateCardTexts(const CardKey &key);
    void _renderStations(const StationsKey &key);
    CardKey _cardKey(const LiveSnapshot &snapshot) const;
    StationsKey _stationsKey(const LiveSnapshot &snapshot) const;
    void _onDisabledTap();
    dashboard::DashboardRadio _radio() const;
    void _applyColours();

    Environment _environment;
    QWidget *_column = nullptr;
    QVBoxLayout *_columnLayout = nullptr;
    QWidget *_card = nullptr;
    QVBoxLayout *_cardLayout = nullptr;
    AudioActivityMeter *_meter = nullptr;
    QWidget *_stations = nullptr;
    QVBoxLayout *_stationsLayout = nullptr;
    QLabel *_notice = nullptr;
    PttButton *_ptt = nullptr;
    PttTriggerControl *_trigger = nullptr;
    std::optional<CardKey> _shownCard;
    QPointer<QLabel> _cardStatus;
    QPointer<QLabel> _cardLatency;
    QPointer<QLabel> _cardCountdown;
    QPointer<QToolButton> _cardMenu;
    std::optional<StationsKey> _shownStations;
    FocusMemo _cardFocus;
    FocusMemo _stationsFocus;
};

} // namespace ostrel
