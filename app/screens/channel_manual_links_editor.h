#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace ostrel {

class ChannelEditorGateway;
class Clock;
class ClockTimer;

// What one active manual link shows, seen from this channel.
struct ManualLinkCard {
    QString otherId;
    QString otherName;
    // source name + " ↔ " + target name
    QString title;
    // "<this> is actively linked to <other>"
    QString line;
    QString unlinkLabel;
    QString confirmText;
    QString unlinkedNotice;

    static ManualLinkCard of(const QJsonObject &link, const QString &channelId, const QString &channelName);
    bool operator==(const ManualLinkCard &) const = default;
};

// The manual links section of the channel editor: the channels linked to this
// one right now, each with "Unlink". It follows the gateway's management data
// every 500 ms while it is shown.
class ChannelManualLinksEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 500;

    ChannelManualLinksEditor(ChannelEditorGateway *gateway, const QString &channelId,
                             const QString &channelName, Clock &clock, QWidget *parent = nullptr);

    // The links of the gateway's management data for this channel, as cards.
    QList<ManualLinkCard> cards() const;
    void rebuild();
    void unlink(const ManualLinkCard &card);
    bool isPolling() const;

Q_SIGNALS:
    // The cards were made anew (their buttons join the end of the tab order).
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<ChannelEditorGateway> _gateway;
    QString _channelId;
    QString _channelName;
    ClockTimer *_timer;
    QVBoxLayout *_list;
    QList<ManualLinkCard> _shown;
    bool _built = false;
};

} // namespace ostrel
