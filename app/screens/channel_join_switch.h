#pragma once

#include <QAbstractButton>

namespace ostrel {

// The 40 by 24 join toggle: green when on, blue while connecting, grey when
// off. Its accessible name says what it does and to which channel.
class ChannelJoinSwitch : public QAbstractButton {
public:
    explicit ChannelJoinSwitch(QWidget *parent = nullptr);

    void setState(bool on, bool busy, bool enabled);
    // The channel it joins, named to assistive technology.
    void setChannelName(const QString &name);
    bool isOn() const { return _on; }
    bool isBusy() const { return _busy; }

    static QString accessibilityLabel(bool on, bool busy);
    // "Connect to channel: Worldwide Channel"; the label alone without a name.
    static QString accessibleNameFor(bool on, bool busy, const QString &channelName);

    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _updateName();

    bool _on = false;
    bool _busy = false;
    QString _channelName;
};

} // namespace ostrel
