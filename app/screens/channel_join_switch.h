#pragma once

#include <QAbstractButton>

namespace ostrel {

// The 40 by 24 join toggle: green when on, blue while connecting, grey when off.
class ChannelJoinSwitch : public QAbstractButton {
public:
    explicit ChannelJoinSwitch(QWidget *parent = nullptr);

    void setState(bool on, bool busy, bool enabled);
    bool isOn() const { return _on; }
    bool isBusy() const { return _busy; }

    static QString accessibilityLabel(bool on, bool busy);

    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _on = false;
    bool _busy = false;
};

} // namespace ostrel
