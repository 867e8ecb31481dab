/*
 * Shows the voice history of one channel under a title line. render() picks the channel, looks up
 * its name for the title and passes the history store and the channel id to the panel.
 * openChannel() and the show event run the same render(), while hiding only tells the panel that
 * it is no longer showing.
 */
#include "app/screens/channel_voice_page.h"

#include "app/core/json_read.h"
#include "app/history/voice_history.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_gateway.h"
#include "app/screens/home_state.h"
#include "app/screens/voice_history_panel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

ChannelVoicePage::ChannelVoicePage(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("chatVoiceTitle"));
    _title->setFont(desktopFont(TextRole::TitleMedium, this));
    _notice = new QLabel(tr("Text messages are not available yet."), this);
    _notice->setObjectName(QStringLiteral("chatVoiceNotice"));
    _notice->setForegroundRole(QPalette::PlaceholderText);
    _notice->setWordWrap(true);

    VoiceHistoryPanel::Environment panel;
    // Copied to locals so that the callbacks below hold these pointers and not the page.
    HomeState *state = _environment.state;
    HomeGateway *gateway = _environment.gateway;
    panel.avatarImage = [state](const QString &callsign) {
        // Avatars are looked up by trimmed upper-case callsign, so " k1abc " finds K1ABC.
        return state ? state->snapshot().avatars().value(callsign.trimmed().toUpper()) : QString();
    };
    panel.requestAvatar = [gateway](const QString &callsign) {
        if (gateway)
            gateway->requestAvatar(callsign);
    };
    _panel = new VoiceHistoryPanel(panel, this);
    layout->addWidget(_title);
    layout->addWidget(_notice);
    layout->addWidget(_panel, 1);
    render();
}

void ChannelVoicePage::openChannel(const QString &channelId, const QString &name) {
    _openedId = channelId;
    _openedName = name;
    render();
}

void ChannelVoicePage::render() {
    HomeState *state = _environment.state;
    const LiveSnapshot snapshot = state ? state->snapshot() : LiveSnapshot();
    // The opened channel comes first, then the snapshot's channel, then the selected one. The
    // audio test channel counts as none, which leaves the id empty.
    QString id = _openedId;
    if (id.isEmpty())
        id = snapshot.channelId();
    if (id.isEmpty() && state)
        id = state->selectedChannelId();
    if (id == HomeState::audioTestChannelId())
        id.clear();
    // The name given to openChannel() serves until the snapshot lists the channel, whose name
    // there then replaces it.
    QString name = id == _openedId ? _openedName : QString();
    for (const QJsonValue &value : snapshot.channels()) {
        const QJsonObject channel = value.toObject();
        if (!id.isEmpty() && json::text(channel, QLatin1String("channel_id")) == id)
            name = json::str(channel, QLatin1String("name"));
    }
    if (name.isEmpty())
        name = id.isEmpty() ? tr("Chat") : tr("Channel");
    _channelId = id;
    _title->setText(name);
    // Fetched on each render, since the provider can return null later.
    _panel->setStore(_environment.voiceHistory ? _environment.voiceHistory() : nullptr);
    _panel->setChannelId(id);
    // A hidden page of the stack, or of a pop-out that went away, is not showing.
    _panel->setShowing(isVisible());
    // Avatars arrive with the snapshots.
    if (isVisible())
        _panel->render();
}

void ChannelVoicePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The widget already counts as visible here, so this render() also draws the panel.
    render();
}

void ChannelVoicePage::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    _panel->setShowing(false);
}

} // namespace ostrel
