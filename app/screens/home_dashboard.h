#pragma once

#include "app/screens/dashboard_presentation.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QSettings;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AudioActivityMeter;
class ChannelJoinSwitch;
class DesktopManualPtt;
class HomeGateway;
class HomeState;
class PttButton;

// Page 0 of the home: the current channel's card, the level meter, the
// stations and linked channels by activity, and the push-to-talk button.
// A view over the home state's snapshot. Levels change many times a second
// while audio flows, so the card and the rows are rebuilt only when what they
// show has changed.
class HomeDashboard : public QWidget {
public:
    struct Environment {
        HomeState *state = nullptr;
        HomeGateway *gateway = nullptr;
        // The manual PTT pointer handler (DesktopManualPtt::pointer).
        std::function<void(bool pressed)> pttPointer;
    };

    HomeDashboard(Environment environment, QWidget *parent = nullptr);

    void render();
    // The meter alone, for a change of level only.
    void renderLevels();

    PttButton *pttButton() const { return _ptt; }

    // The manual push-to-talk of a home: button and hotkey as one press that
    // starts and stops the floor request, allowed while the button is.
    static DesktopManualPtt *createManualPtt(QSettings &settings, HomeGateway *gateway, HomeState *state,
                                             QObject *parent);

    // What the card and the rows show; equal keys draw the same widgets.
    struct CardKey {
        QJsonObject channel;
        dashboard::EmptyCardModel empty;
        dashboard::ChannelCardModel model;
        bool favourite = false;
        bool compact = false;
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

private:
    void _renderCard(const CardKey &key);
    bool _updateCardTexts(const CardKey &key);
    void _renderStations(const StationsKey &key);
    CardKey _cardKey(const LiveSnapshot &snapshot) const;
    StationsKey _stationsKey(const LiveSnapshot &snapshot) const;
    void _onDisabledTap();

    Environment _environment;
    QWidget *_card = nullptr;
    QVBoxLayout *_cardLayout = nullptr;
    AudioActivityMeter *_meter = nullptr;
    QWidget *_stations = nullptr;
    QVBoxLayout *_stationsLayout = nullptr;
    PttButton *_ptt = nullptr;
    QLabel *_trigger = nullptr;
    std::optional<CardKey> _shownCard;
    QPointer<QLabel> _cardStatus;
    QPointer<QLabel> _cardLatency;
    QPointer<QLabel> _cardCountdown;
    std::optional<StationsKey> _shownStations;
};

} // namespace ostrel
