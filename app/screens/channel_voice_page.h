#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace ostrel {

class HomeGateway;
class HomeState;
class VoiceHistory;
class VoiceHistoryPanel;

// The Chat page while the messages page is not built: the voice view of one
// channel's thread (the thread "Open Chat" opened, else the joined channel).
class ChannelVoicePage : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        HomeState *state = nullptr;
        HomeGateway *gateway = nullptr;
        // The session's voice history; null once signed out.
        std::function<VoiceHistory *()> voiceHistory;
    };

    explicit ChannelVoicePage(Environment environment, QWidget *parent = nullptr);

    VoiceHistoryPanel *panel() const { return _panel; }
    const QString &channelId() const { return _channelId; }

    // The channel thread asked for from elsewhere (the dashboard's "Open Chat").
    void openChannel(const QString &channelId, const QString &name);
    void render();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Environment _environment;
    QString _openedId;
    QString _openedName;
    QString _channelId;
    QLabel *_title = nullptr;
    QLabel *_notice = nullptr;
    VoiceHistoryPanel *_panel = nullptr;
};

} // namespace ostrel
