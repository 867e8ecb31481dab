#pragma once

#include "app/screens/dashboard_presentation.h"

#include <QWidget>

#include <functional>

class QLabel;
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
// A view over the home state's snapshot; rebuilt on every render.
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

    PttButton *pttButton() const { return _ptt; }

    // The manual push-to-talk of a home: button and hotkey as one press that
    // starts and stops the floor request, allowed while the button is.
    static DesktopManualPtt *createManualPtt(QSettings &settings, HomeGateway *gateway, HomeState *state,
                                             QObject *parent);

private:
    void _renderCard(const LiveSnapshot &snapshot);
    void _renderStations(const LiveSnapshot &snapshot);
    void _onDisabledTap();

    Environment _environment;
    QWidget *_card = nullptr;
    QVBoxLayout *_cardLayout = nullptr;
    AudioActivityMeter *_meter = nullptr;
    QWidget *_stations = nullptr;
    QVBoxLayout *_stationsLayout = nullptr;
    PttButton *_ptt = nullptr;
    QLabel *_trigger = nullptr;
};

} // namespace ostrel
