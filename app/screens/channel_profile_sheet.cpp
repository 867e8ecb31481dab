/*
 * Builds a channel's profile as a widget and shows it in a bottom sheet. showChannelProfileSheet()
 * works out the size limits and passes a builder that makes the widget; the constructor takes its
 * label and value rows from details() and keeps the row widgets in _rows. resizeEvent() then turns
 * those rows between side by side and stacked, as sideBySide() decides. The content is fixed at
 * construction, so changed channel data needs a new sheet.
 */
#include "app/screens/channel_profile_sheet.h"

#include "app/core/json_read.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>

namespace ostrel {

namespace {

QString orDash(const QString &value) {
    return value.trimmed().isEmpty() ? QStringLiteral("—") : value.trimmed();
}

} // namespace

QList<std::pair<QString, QString>>
ChannelProfileSheet::details(const QJsonObject &channel, const QString &connected, const QString &limit) {
    QList<std::pair<QString, QString>> rows{
        {tr("Channel ID"), orDash(json::text(channel, QLatin1String("channel_number")))},
        {tr("Location"), orDash(channels::_firstProfileValue(channel, {QStringLiteral("display_location"),
                                                                       QStringLiteral("location_scope")}))},
        {tr("Primary Language"), orDash(json::text(channel, QLatin1String("primary_language")))},
        {tr("Owner"), orDash(json::text(channel, QLatin1String("owner_callsign")))}};
    // With "12" connected and a limit of "50" the row reads "12 / 50"; a blank limit leaves just
    // "12".
    if (!connected.isEmpty())
        rows.append(
            {tr("Connected Stations"),
             orDash(limit.trimmed().isEmpty() ? connected : connected + QStringLiteral(" / ") + limit)});
    return rows;
}

bool ChannelProfileSheet::sideBySide(double width, double textScale) {
    // Both conditions must hold: a width of 300 at a text scale of 1.5 is stacked, since 22/16 is
    // 1.375.
    return width >= 250 && textScale <= 22.0 / 16;
}

ChannelProfileSheet::ChannelProfileSheet(const QJsonObject &channel, const QString &connected,
                                         const QString &limit, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("channelProfileSheet"));
    auto *layout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *avatar = plainLabel(this);
    avatar->setPixmap(channels::_channelAvatar(channel, 12, 48));
    header->addWidget(avatar);
    const QString name = json::text(channel, QLatin1String("name"));
    auto *title = plainLabel(name.isEmpty() ? tr("Channel") : name, this);
    title->setObjectName(QStringLiteral("channelProfileName"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    title->setWordWrap(true);
    header->addWidget(title, 1);
    layout->addLayout(header);

    // The short description wins, and the long one is used when it is blank. With neither, no
    // label is added, so no gap is left.
    const QString description = channels::_firstProfileValue(
        channel, {QStringLiteral("short_description"), QStringLiteral("description")});
    if (!description.isEmpty()) {
        auto *text = plainLabel(description, this);
        text->setObjectName(QStringLiteral("channelProfileDescription"));
        text->setWordWrap(true);
        layout->addWidget(text);
    }

    auto *box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    auto *boxLayout = new QVBoxLayout(box);
    const QList<std::pair<QString, QString>> rows = details(channel, connected, limit);
    // 110 wide, or as wide as the longest label: a label is never cut off.
    int labelWidth = 110;
    // One width is shared by all rows, so the values line up in a column. A longest label of 120
    // gives 132, the extra 12 keeping it clear of the value.
    for (const auto &row : rows)
        labelWidth = qMax(labelWidth, fontMetrics().horizontalAdvance(row.first) + 12);
    for (const auto &[label, value] : rows) {
        auto *row = new QWidget(box);
        // A plain QBoxLayout, because its direction can be changed later; resizeEvent() relies on
        // finding this type.
        auto *rowLayout = new QBoxLayout(QBoxLayout::LeftToRight, row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto *key = plainLabel(label, row);
        key->setObjectName(QStringLiteral("channelProfileLabel"));
        key->setForegroundRole(QPalette::PlaceholderText);
        key->setMinimumWidth(labelWidth);
        key->setWordWrap(true);
        auto *shown = plainLabel(value, row);
        shown->setObjectName(QStringLiteral("channelProfileValue"));
        shown->setWordWrap(true);
        rowLayout->addWidget(key);
        rowLayout->addWidget(shown, 1);
        boxLayout->addWidget(row);
        // The frame owns the row; this list just lets resizeEvent() reach it.
        _rows.append(row);
    }
    layout->addWidget(box);

    const QString welcome = json::text(channel, QLatin1String("welcome_message")).trimmed();
    if (!welcome.isEmpty()) {
        auto *heading = plainLabel(tr("Welcome Message"), this);
        heading->setFont(desktopFont(TextRole::TitleSmall, this));
        layout->addWidget(heading);
        auto *text = plainLabel(welcome, this);
        text->setObjectName(QStringLiteral("channelProfileWelcome"));
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    // Takes up spare height, so the content stays together at the top of a tall sheet.
    layout->addStretch(1);
}

void ChannelProfileSheet::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Uses the new width from the event and reads the text scale again on each resize. A scale
    // change on its own does not reach this code until the next resize.
    const bool wide = sideBySide(event->size().width(), DesktopLayout::systemTextScale());
    for (QWidget *row : _rows)
        if (auto *layout = qobject_cast<QBoxLayout *>(row->layout()))
            layout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

DesktopBottomSheet *showChannelProfileSheet(QWidget *context, const QJsonObject &channel,
                                            const QString &connected, const QString &limit) {
    DesktopBottomSheetOptions options;
    options.isScrollControlled = true;
    // The screen showing `context` is preferred, so the height fits the monitor the user is
    // looking at; the primary screen is used without one.
    const QScreen *screen =
        context && context->screen() ? context->screen() : QGuiApplication::primaryScreen();
    // A screen with 1000 of usable height allows 850. The fixed 800 applies when there is no
    // screen at all.
    const int height = screen ? int(screen->availableGeometry().height() * 0.85) : 800;
    options.constraints = QSize(560, height);
    return showDesktopModalBottomSheet(
        [channel, connected, limit](DesktopBottomSheet *) -> QWidget * {
            return new ChannelProfileSheet(channel, connected, limit);
        },
        context, options);
}

} // namespace ostrel
