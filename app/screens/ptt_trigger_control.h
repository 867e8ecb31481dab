#pragma once

#include <QAbstractButton>
#include <QString>

namespace ostrel {

class LiveSnapshot;

// What the PTT trigger corner control shows.
struct PttTriggerControlModel {
    QString trigger = QStringLiteral("manual");
    // Any trigger but "manual".
    bool radioMode = false;
    // "cos" counts as connected only while the radio interface is; the others always.
    bool connected = true;
    bool transmitting = false;
    bool queued = false;

    QString caption() const { return trigger.toUpper(); }
    QString toolTip() const { return QStringLiteral("PTT - ") + trigger.toUpper(); }
    // "touch", "graphic_eq" or "sensors".
    QString iconName() const;

    friend bool operator==(const PttTriggerControlModel &, const PttTriggerControlModel &) = default;
};

PttTriggerControlModel pttTriggerControlModel(const QString &trigger, bool radioConnected,
                                              const LiveSnapshot &snapshot);

// The round button beside the PTT button: the trigger's icon over its name,
// filled red while transmitting, amber while queued, blue in radio mode, navy
// otherwise. A click opens the trigger chooser.
class PttTriggerControl : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 42;

    explicit PttTriggerControl(QWidget *parent = nullptr);

    void setModel(const PttTriggerControlModel &model);
    const PttTriggerControlModel &model() const { return _model; }

    QSize sizeHint() const override { return {kDiameter + 20, kDiameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PttTriggerControlModel _model;
};

} // namespace ostrel
