#pragma once

#include "app/screens/radio_panel_presentation.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <qcorotask.h>

#include <functional>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTabBar;

namespace ostrel {

class DesktopBottomSheet;
class DesktopRadio;
class LiveGateway;
class MessageBox;
class RadioRxSection;
class RadioTxSection;

// The Radio TX Control panel: serial PTT and COS. It edits a working copy of
// the serial settings and writes it only on "Save and connect"; its actions run
// one at a time.
class RadioTxControlPanel : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        LiveGateway *gateway = nullptr;
        DesktopRadio *radio = nullptr;
        // The home screen's Radio TX switch.
        std::function<QCoro::Task<>(bool enabled)> setRadioTxEnabled;
        // "Radio TX Control" or "Radio RX / COS".
        QString initialSection;
        // Runs after every change the panel makes or sees.
        std::function<void()> onChanged;
        // Remembers the receive trigger for the next start.
        std::function<void(const QString &trigger)> storeTrigger;
        // The panel closes when this goes (the home's radio controls).
        QPointer<QObject> owner;
    };

    explicit RadioTxControlPanel(Environment environment, QWidget *parent = nullptr);
    ~RadioTxControlPanel() override;

    const QString &section() const { return _section; }
    void setSection(const QString &section);
    const QVariantMap &values() const { return _values; }
    const QString &trigger() const { return _trigger; }
    bool busy() const { return _busy; }
    bool testing() const { return _testing; }
    // The panel's last action error, else the serial state's.
    QString errorText() const;

    // Each returns when the action has finished (or at once when one runs already).
    QCoro::Task<> refreshPorts();
    QCoro::Task<> saveAndConnect();
    QCoro::Task<> disconnectRadio();
    QCoro::Task<> chooseTrigger(QString trigger);
    QCoro::Task<> toggleTest();
    // Back: stops a running test; the sheet closes.
    void stopTestForClose();

    radio_panel::PanelView view() const;

Q_SIGNALS:
    void rendered();

private:
    QCoro::Task<> _action(std::function<QCoro::Task<>()> body);
    QCoro::Task<> _refresh();
    QCoro::Task<> _refreshAndCopy();
    QCoro::Task<> _saveAndConnect();
    QCoro::Task<> _disconnect();
    // Works on without the panel once the gateway has answered.
    static QCoro::Task<> _applyTrigger(QPointer<RadioTxControlPanel> panel, QString trigger,
                                       QPointer<LiveGateway> gateway, QPointer<DesktopRadio> radio,
                                       Environment environment);
    QCoro::Task<> _startTest();
    QCoro::Task<> _stopTest();
    void _copySettings();
    void _setValue(const QString &key, const QVariant &value);
    void _radioChanged();
    void _changed();
    void _render();

    Environment _environment;
    QPointer<LiveGateway> _gateway;
    QPointer<DesktopRadio> _radio;
    QVariantMap _values;
    QString _section;
    QString _trigger;
    bool _busy = false;
    QString _error;
    bool _testing = false;
    bool _radioTxPausedForTest = false;
    // Counts test starts and stops.
    int _testRun = 0;
    QString _onCommand;
    QString _offCommand;

    QLabel *_title = nullptr;
    QTabBar *_tabs = nullptr;
    QProgressBar *_busyBar = nullptr;
    MessageBox *_errorLine = nullptr;
    QStackedWidget *_sections = nullptr;
    RadioTxSection *_tx = nullptr;
    RadioRxSection *_rx = nullptr;
};

// Opens the panel in a bottom sheet over `context`'s window; the sheet deletes
// itself when closed, stopping a running test.
DesktopBottomSheet *openRadioTxControlPanel(QWidget *context, RadioTxControlPanel::Environment environment);
// The same, completing when the sheet has closed.
QCoro::Task<> showRadioTxControlPanel(QWidget *context, RadioTxControlPanel::Environment environment);

} // namespace ostrel
