/*
 * Lists the active manual links of one channel and lets the user undo them. While the widget is
 * shown, a timer calls rebuild(), which reads the gateway's snapshot through cards() and replaces
 * the rows only if the cards differ from those on display. An unlink button opens a confirmation,
 * and confirming it sends the request, shows a notice and rebuilds.
 */
#include "app/screens/channel_manual_links_editor.h"

#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/tap_frame.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

// Builds every text for one link as seen from channelId, which may be at either end. For a link
// from "a" to "b", the editor of "a" gets "b" as the other channel and the editor of "b" gets "a".
// The title keeps the source first in both cases.
ManualLinkCard ManualLinkCard::of(const QJsonObject &link, const QString &channelId,
                                  const QString &channelName) {
    const QString sourceId = json::text(link, "source_channel_id"_L1);
    const QString targetId = json::text(link, "target_channel_id"_L1);
    // A channel without a name is shown by its id, so no text has a gap.
    const auto nameOr = [&](const char *nameKey, const QString &id) {
        const QString name = json::text(link, QLatin1StringView(nameKey));
        return name.isEmpty() ? id : name;
    };
    const QString sourceName = nameOr("source_channel_name", sourceId);
    const QString targetName = nameOr("target_channel_name", targetId);
    ManualLinkCard card;
    // A link whose source is not this channel is taken to have it as target; targetId is not
    // compared.
    if (sourceId == channelId) {
        card.otherId = targetId;
        card.otherName = targetName;
    } else {
        card.otherId = sourceId;
        card.otherName = sourceName;
    }
    // A blank name is replaced by wording that suits each sentence: "This channel" in the line,
    // "this channel" in the question and "Channel" in the notice.
    const QString name = channelName.trimmed();
    card.title = sourceName + u" ↔ "_s + targetName;
    card.line = (name.isEmpty() ? u"This channel"_s : name) + u" is actively linked to "_s + card.otherName;
    card.unlinkLabel = u"Unlink "_s + card.otherName;
    card.confirmText = u"Unlink "_s + (name.isEmpty() ? u"this channel"_s : name) + u" from "_s +
                       card.otherName + u"? This will immediately disconnect the linked channels."_s;
    card.unlinkedNotice =
        (name.isEmpty() ? u"Channel"_s : name) + u" unlinked from "_s + card.otherName + u'.';
    return card;
}

ChannelManualLinksEditor::ChannelManualLinksEditor(ChannelEditorGateway *gateway, const QString &channelId,
                                                   const QString &channelName, Clock &clock, QWidget *parent)
    : QWidget(parent), _gateway(gateway), _channelId(channelId), _channelName(channelName),
      _timer(clock.createTimer(this)) {
    setObjectName(QStringLiteral("channelManualLinksEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *title = plainLabel(tr("Manual Channel Links"), this);
    title->setFont(desktopFont(TextRole::TitleSmall, this));
    layout->addWidget(title);
    auto *text = plainLabel(tr("Channels currently connected to this channel."), this);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);
    // Only this inner layout is emptied and refilled; the title and description above it stay.
    _list = new QVBoxLayout;
    _list->setSpacing(8);
    layout->addLayout(_list);
    layout->addStretch(1);
    connect(_timer, &ClockTimer::timeout, this, &ChannelManualLinksEditor::rebuild);
    // The rebuilt() signal sent from here reaches nobody, since no one can connect before the
    // constructor ends.
    rebuild();
}

QList<ManualLinkCard> ChannelManualLinksEditor::cards() const {
    QList<ManualLinkCard> out;
    if (!_gateway)
        return out;
    const QJsonObject management = _gateway->snapshot().channelManagement();
    const QJsonValue links = management.value("active_manual_links"_L1);
    // The snapshot holds management data for one channel at a time, so data for another channel
    // gives an empty list instead of its links.
    if (json::text(management, "channel_id"_L1) != _channelId || !links.isArray())
        return out;
    for (const QJsonObject &link : json::maps(links))
        out.append(ManualLinkCard::of(link, _channelId, _channelName));
    return out;
}

void ChannelManualLinksEditor::rebuild() {
    const QList<ManualLinkCard> next = cards();
    // Without this test each timer tick would replace the buttons, even under a press in progress.
    // rebuilt() is not sent when nothing changed, and _built lets the first empty list through to
    // show its text.
    if (_built && next == _shown)
        return;
    _built = true;
    _shown = next;
    // Must be created before the old rows are cleared; it lives until the function returns, after
    // the new rows exist.
    const FocusKeeper focus(this);
    clearRebuiltLayout(_list);
    if (next.isEmpty()) {
        auto *empty = plainLabel(tr("No active manual channel links."));
        empty->setObjectName(QStringLiteral("manualLinksEmpty"));
        empty->setWordWrap(true);
        _list->addWidget(empty);
        Q_EMIT rebuilt();
        return;
    }
    for (const ManualLinkCard &card : next) {
        auto *frame = new QFrame;
        frame->setObjectName(QStringLiteral("manualLink_") + card.otherId);
        frame->setFrameShape(QFrame::StyledPanel);
        auto *column = new QVBoxLayout(frame);
        auto *title = plainLabel(card.title, frame);
        title->setObjectName(QStringLiteral("manualLinkTitle"));
        title->setFont(desktopFont(TextRole::TitleSmall, this));
        title->setWordWrap(true);
        column->addWidget(title);
        auto *line = plainLabel(card.line, frame);
        line->setObjectName(QStringLiteral("manualLinkLine"));
        line->setWordWrap(true);
        column->addWidget(line);
        auto *unlink = new QPushButton(card.unlinkLabel, frame);
        unlink->setObjectName(QStringLiteral("manualLinkUnlink"));
        unlink->setAccessibleName(card.unlinkLabel);
        // The card is captured by value because the list it comes from ends with this call.
        // "this->" is required, as the local button hides the method of the same name.
        connect(unlink, &QPushButton::clicked, this, [this, card] { this->unlink(card); });
        auto *row = new QHBoxLayout;
        row->addWidget(unlink);
        row->addStretch(1);
        column->addLayout(row);
        _list->addWidget(frame);
        // Qt shows a widget added to a visible parent's layout only through a queued call; this
        // makes the row visible before rebuilt() is sent. It must follow addWidget(), since a
        // frame without a parent would open as its own window.
        frame->show();
    }
    Q_EMIT rebuilt();
}

void ChannelManualLinksEditor::unlink(const ManualLinkCard &card) {
    auto *text = plainLabel(card.confirmText);
    text->setObjectName(QStringLiteral("unlinkText"));
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("unlinkCancel"));
    auto *confirm = new QPushButton(tr("Unlink"));
    confirm->setObjectName(QStringLiteral("unlinkConfirm"));
    QDialog *dialog = desktopAlertDialog({cancel, confirm}, text, tr("Unlink Channel"), this);
    dialog->setObjectName(QStringLiteral("unlinkDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The confirm handler is tied to the dialog, not to this editor, so it needs its own way to
    // see that the editor is gone.
    QPointer<ChannelManualLinksEditor> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, card] {
        dialog->accept();
        if (!self || !self->_gateway)
            return;
        // The call returns no result, and the notice does not wait for one. The row itself goes
        // only when a snapshot no longer lists the link, in the rebuild below or on a later tick.
        self->_gateway->disconnectChannelLink(self->_channelId, card.otherId);
        DesktopNotice::show(self, card.unlinkedNotice);
        self->rebuild();
    });
    // open() returns at once, so the answer arrives later through the handlers above.
    dialog->open();
}

bool ChannelManualLinksEditor::isPolling() const {
    return _timer->isActive();
}

void ChannelManualLinksEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Nothing refreshes the list while it is hidden, and the timer's first tick comes only after
    // kRefreshMs, so the rows are brought up to date here.
    rebuild();
    _timer->start(kRefreshMs);
}

void ChannelManualLinksEditor::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Ends the polling that showEvent() started, so a hidden editor does no work.
    _timer->stop();
}

} // namespace ostrel
