/*
 * Builds the modal, frameless page on which a channel is edited, and carries the edits to the
 * gateway. _showEditDialog() waits for the password lookup, then constructs and opens the editor;
 * the constructor stacks headers and sections, and openSection() chooses which section is visible.
 * The details and PTT sections write into the shared _state, which save() checks and turns into
 * one update. Gateway signals travel the other way, refreshing the staff and link summaries
 * through _staffChanged() and _updateInfo(). Saving, cancelling and losing the gateway lead to
 * done(), which wipes the passwords before the dialog closes.
 */
#include "app/screens/channel_editor.h"

#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/live/scheduled_link_request.h"
#include "app/screens/brand_mark.h"
#include "app/screens/channel_editor_dialog.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/channel_editor_info.h"
#include "app/screens/channel_editor_section_header.h"
#include "app/screens/channel_manual_links_editor.h"
#include "app/screens/channel_ptt_editor.h"
#include "app/screens/channel_staff_dialog.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/scheduled_link_dialog.h"
#include "app/screens/scheduled_links_dialog.h"
#include "app/screens/tap_frame.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

// The titles are keys as well as labels: openSection() and _state.openSection match on them, and a
// title's position picks the entry in _headers and _sections. Reordering them means reordering the
// _sections list in the constructor too.
QStringList ChannelEditor::sectionTitles() {
    return {u"Details"_s,      u"Staff"_s,      u"Scheduled Links"_s,
            u"Manual Links"_s, u"Moderation"_s, u"PTT & Queue"_s};
}

// The parameters are taken by value so that the coroutine frame owns them while it is suspended; a
// reference could dangle by the time the password arrives. The result is a QPointer because the
// editor deletes itself on close.
QCoro::Task<QPointer<ChannelEditor>>
ChannelEditor::_showEditDialog(QJsonObject channel, Environment environment, QPointer<QWidget> context) {
    // environment.gateway is a raw pointer, so this guarded copy is what tells after the wait
    // whether the object still exists.
    QPointer<ChannelEditorGateway> gateway(environment.gateway);
    const QString id = json::text(channel, "channel_id"_L1);
    if (!gateway || id.isEmpty())
        co_return QPointer<ChannelEditor>();
    gateway->getChannelManagement(id);
    QCoro::Task<std::optional<QJsonObject>> lookup = gateway->getChannelPassword(id);
    const std::optional<QJsonObject> password = co_await lookup;
    // Either object may have been destroyed during the co_await. Nothing suspends between this
    // check and open(), so both are still there for the constructor. An empty password result does
    // not stop the editor; fromChannel() receives it as it is.
    if (!context || !gateway)
        co_return QPointer<ChannelEditor>();
    auto *editor =
        new ChannelEditor(channel, ChannelEditorState::fromChannel(channel, password), environment, context);
    editor->open();
    co_return QPointer<ChannelEditor>(editor);
}

// _clock is initialised from the member _environment, since the parameter has been moved from by
// then. This relies on _environment being declared before _clock in the class.
ChannelEditor::ChannelEditor(const QJsonObject &channel, ChannelEditorState state, Environment environment,
                             QWidget *context)
    : QDialog(context ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint), _channel(channel),
      _state(std::move(state)), _environment(std::move(environment)),
      _clock(_environment.clock ? _environment.clock : &Clock::system()),
      _window(context ? context->window() : nullptr) {
    setObjectName(u"channelEditor"_s);
    setWindowTitle(tr("Edit Channel"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar.
    auto *bar = new QWidget(this);
    bar->setObjectName(u"channelEditorBar"_s);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 6, 8, 6);
    auto *back = new DesktopModalBackButton(bar);
    back->setObjectName(u"channelEditorBack"_s);
    barLayout->addWidget(back);
    auto *mark = new BrandMark(28, bar);
    mark->setAccessibleName(tr("Ostrel"));
    barLayout->addWidget(mark);
    auto *title = plainLabel(tr("Edit Channel"), bar);
    title->setObjectName(u"channelEditorTitle"_s);
    title->setFont(desktopFont(TextRole::TitleMedium, bar));
    barLayout->addWidget(title, 1);
    auto *close = new QToolButton(bar);
    _close = close;
    close->setObjectName(u"channelEditorClose"_s);
    close->setAutoRaise(true);
    close->setAccessibleName(tr("Close without saving"));
    close->setToolTip(tr("Close without saving"));
    close->setIcon(tintedIcon(u"close"_s, palette().color(QPalette::ButtonText)));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    barLayout->addWidget(close);
    layout->addWidget(bar);

    // Sections.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"channelEditorScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 12, 20, 12);
    column->setSpacing(6);
    auto *heading = plainLabel(tr("Edit Ostrel Channel"), page);
    heading->setObjectName(u"channelEditorHeading"_s);
    heading->setFont(desktopFont(TextRole::Headline, page));
    column->addWidget(heading);

    const QString channelId = _state.channelId;
    const QString channelName = _state.name;
    // Receives the address of _state rather than a copy, so edits made there are already in place
    // when save() runs.
    _details = new ChannelDetailsEditor(&_state, _environment.details, page);
    _staffInfo = new ChannelEditorInfo(
        tr("Channel Staff"), tr("Invite verified account holders as channel administrators."),
        tr("Manage Staff"), [this] { _showChannelStaffDialog(); }, page);
    _staffInfo->setObjectName(u"channelStaffInfo"_s);
    _scheduledInfo = new ChannelEditorInfo(
        tr("Scheduled Channel Links"),
        tr("Automatically connect this channel for nets and scheduled events."), tr("Manage Scheduled Links"),
        [this] { _showScheduledLinksDialog(); }, page);
    _scheduledInfo->setObjectName(u"channelScheduledInfo"_s);
    _manualLinks = new ChannelManualLinksEditor(_environment.gateway, channelId, channelName, *_clock, page);
    auto *moderation = new ChannelEditorInfo(
        tr("Channel Moderation"), tr("Manage connected stations. Every moderation action is logged."),
        QString(), {}, page);
    moderation->setObjectName(u"channelModerationInfo"_s);
    // The PTT editor starts from the four flags as values and reports changes through these
    // handlers. Without them _state would keep the old flags and save() would work from those.
    ChannelPttEditor::Handlers handlers;
    handlers.onEnabledChanged = [this](bool on) { _state.pttOverrideEnabled = on; };
    handlers.onOwnerChanged = [this](bool on) { _state.pttOverrideOwner = on; };
    handlers.onAdministratorsChanged = [this](bool on) { _state.pttOverrideAdmins = on; };
    handlers.onUsersChanged = [this](bool on) { _state.pttOverrideUsers = on; };
    _ptt = new ChannelPttEditor({_state.pttOverrideEnabled, _state.pttOverrideOwner, _state.pttOverrideAdmins,
                                 _state.pttOverrideUsers},
                                std::move(handlers), page);
    // Must follow the order of sectionTitles(), because the loop below pairs title i with section
    // i: index 3, for example, is "Manual Links" and _manualLinks.
    _sections = {_details, _staffInfo, _scheduledInfo, _manualLinks, moderation, _ptt};

    const QStringList titles = sectionTitles();
    for (int i = 0; i < titles.size(); ++i) {
        const QString sectionTitle = titles.at(i);
        auto *header = new ChannelEditorSectionHeader(
            sectionTitle, sectionTitle == _state.openSection,
            [this, sectionTitle] { openSection(sectionTitle); }, page);
        header->setObjectName(u"channelEditorSection_"_s + QString::number(i));
        _headers.append(header);
        column->addWidget(header);
        auto *holder = new QWidget(page);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(10, 4, 10, 12);
        _sections.at(i)->setParent(holder);
        holderLayout->addWidget(_sections.at(i));
        // From here the list entry is the holder, so hiding a section hides its margins as well.
        // _details, _staffInfo and the other members still point at the inner widgets.
        _sections[i] = holder;
        column->addWidget(holder);
    }
    column->addStretch(1);
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    // Actions.
    auto *actions = new QWidget(this);
    auto *actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(20, 8, 20, 12);
    actionsLayout->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), actions);
    _cancel = cancel;
    cancel->setObjectName(u"channelEditorCancel"_s);
    auto *saveButton = new QPushButton(tr("Save Changes"), actions);
    _save = saveButton;
    saveButton->setObjectName(u"channelEditorSave"_s);
    // Push buttons in a QDialog are auto-default, which lets Enter in a text field press one.
    // Turning that off on both buttons keeps Enter from saving or cancelling by accident.
    saveButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &ChannelEditor::save);
    actionsLayout->addWidget(cancel);
    actionsLayout->addWidget(saveButton);
    layout->addWidget(actions);

    if (_environment.gateway) {
        // The session's operations go with its home (a sign-out, a session
        // taken over elsewhere); an editor left open would save into nothing.
        connect(_environment.gateway, &QObject::destroyed, this, [this] {
            // Cleared before reject(), so the null checks in save(), _staffChanged() and
            // _updateInfo() already hold while the dialog closes.
            _environment.gateway = nullptr;
            reject();
        });
        // The baseline for _staffChanged(). Without it, the first signal could mistake data that
        // was already present for a new staff list.
        _lastManagement = _environment.gateway->snapshot().channelManagement();
        connect(_environment.gateway, &ChannelEditorGateway::channelStaffRevisionChanged, this,
                &ChannelEditor::_staffChanged);
        connect(_environment.gateway, &ChannelEditorGateway::channelLinkRevisionChanged, this,
                &ChannelEditor::_updateInfo);
    }
    if (_window)
        _window->installEventFilter(this);
    connect(_manualLinks, &ChannelManualLinksEditor::rebuilt, this, &ChannelEditor::_orderTabs);
    _orderTabs();
    // Sets the first visibility of the sections; until this call no holder has been hidden,
    // whatever the headers show.
    openSection(_state.openSection);
    _updateInfo();
    _fitWindow();
    DesktopBack::attachModal(this);
}

// Covers destruction that does not pass through done(), such as the parent window being deleted.
ChannelEditor::~ChannelEditor() {
    _state.clearPasswords();
}

// An unknown title changes nothing, so the current section stays open. Otherwise the loop visits
// every section, opening the match and closing the rest, which is what keeps a single one open.
void ChannelEditor::openSection(const QString &title) {
    const QStringList titles = sectionTitles();
    if (!titles.contains(title))
        return;
    _state.openSection = title;
    for (int i = 0; i < titles.size(); ++i) {
        const bool open = titles.at(i) == title;
        _headers.at(i)->setOpen(open);
        _sections.at(i)->setVisible(open);
    }
}

// An ignored save returns silently and a refused one shows its notice; both leave the editor open
// with the input intact.
void ChannelEditor::save() {
    const ChannelEditorState::SaveCheck check = _state.checkSave();
    if (check.outcome == ChannelEditorState::SaveOutcome::Ignored)
        return;
    if (check.outcome == ChannelEditorState::SaveOutcome::Refused) {
        DesktopNotice::show(this, check.notice);
        return;
    }
    // The fields are gathered before accept(), because accept() runs done() and that clears the
    // passwords in _state. Nothing here waits for an outcome: the editor closes straight after the
    // call.
    if (_environment.gateway)
        _environment.gateway->updateChannel(_state.channelId, _state.updateFields());
    accept();
}

// open() does not block, so the caller gets the pointer while the dialog is showing. As a child of
// the editor, the dialog is destroyed with it at the latest.
ChannelStaffDialog *ChannelEditor::_showChannelStaffDialog() {
    auto *dialog = new ChannelStaffDialog(_environment.gateway, _channel, *_clock, this);
    dialog->open();
    return dialog;
}

ScheduledLinksDialog *ChannelEditor::_showScheduledLinksDialog() {
    // The callback is handed to another object, so it holds a guarded pointer and returns null
    // once the editor is gone, instead of calling into a deleted one.
    QPointer<ChannelEditor> self(this);
    auto *dialog = new ScheduledLinksDialog(
        _environment.gateway, _channel, *_clock,
        [self](QWidget *over) -> QDialog * { return self ? self->_showScheduledLinkDialog(over) : nullptr; },
        this);
    dialog->open();
    return dialog;
}

ScheduledLinkDialog *ChannelEditor::_showScheduledLinkDialog(QWidget *over) {
    return ScheduledLinkDialog::open(_environment.gateway, _channel, _today(), over ? over : this, this);
}

void ChannelEditor::done(int result) {
    // The typed passwords do not outlive the editor.
    _state.clearPasswords();
    // The search covers the whole widget tree and goes by object name. A password field whose name
    // does not start with this prefix would keep its text until the widget is deleted.
    for (QLineEdit *field : findChildren<QLineEdit *>()) {
        if (field->objectName().startsWith(u"channelPassword"_s))
            field->clear();
    }
    QDialog::done(result);
}

// Weekday counted from Monday as 0 to Sunday as 6, in local time. Qt numbers the days 1 to 7, so a
// Wednesday, 3, becomes 2.
int ChannelEditor::_today() const {
    return QDateTime::fromMSecsSinceEpoch(_clock->nowMs()).date().dayOfWeek() - 1;
}

void ChannelEditor::_staffChanged() {
    if (!_environment.gateway)
        return;
    // An answer to an invitation counts as a staff change but carries no staff
    // list; the list is asked for again then (once: its answer is a change too).
    const QJsonObject management = _environment.gateway->snapshot().channelManagement();
    const bool changed = management != _lastManagement;
    _lastManagement = management;
    // The flag stops a request loop. Say two signals arrive with the same list: the first sets the
    // flag and asks again; the second, taken as the answer, only clears the flag. Without it, an
    // answer equal to the old list would cause another request, and so on.
    if (!changed && !_awaitingManagement) {
        _awaitingManagement = true;
        _environment.gateway->getChannelManagement(_state.channelId);
    } else {
        _awaitingManagement = false;
    }
    _updateInfo();
}

// Both summaries are rebuilt in full from one management object, so they describe the same
// snapshot. With no gateway the entries shown last are left alone.
void ChannelEditor::_updateInfo() {
    if (!_environment.gateway)
        return;
    const QJsonObject management =
        staff::managementOf(_environment.gateway->snapshot().channelManagement(), _state.channelId);
    QStringList staffEntries;
    // section() with index -1 keeps only what follows the last separator of the subtitle: "a · b"
    // gives "b", and a subtitle without a separator is used whole.
    for (const staff::StaffRow &row : staff::staffRows(management))
        staffEntries.append(row.title + u" · "_s + row.subtitle.section(u" · "_s, -1));
    _staffInfo->setEntries(staffEntries);
    QStringList linkEntries;
    for (const ScheduledLinkRow &row : ScheduledLinkRow::of(management, _state.channelId))
        linkEntries.append(row.title + u" · "_s + row.subtitle);
    _scheduledInfo->setEntries(linkEntries);
}

// Only reacts to the window's event and then passes it on; returning true here would keep the
// window from handling its own resize or move.
bool ChannelEditor::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        _fitWindow();
    return QDialog::eventFilter(watched, event);
}

// Enter is dealt with by the shared helper. Other keys reach QDialog, where Escape rejects the
// dialog and so still passes through done().
void ChannelEditor::keyPressEvent(QKeyEvent *event) {
    if (!ChannelEditorDialog::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

void ChannelEditor::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Comes after the base handler so that this geometry has the last word over any placement
    // QDialog makes while showing.
    _fitWindow();
}

void ChannelEditor::_orderTabs() {
    // Each section's controls follow its own header, as the page reads; the
    // headers were made after the sections, and rebuilt links come last.
    QWidget *previous = _close;
    // "previous" is the last widget placed, giving Close, header 0, its controls, header 1 and so
    // on, then Cancel and Save. A section without controls leaves it at the header, so the next
    // header follows directly.
    for (qsizetype i = 0; i < _headers.size(); ++i) {
        QWidget::setTabOrder(previous, _headers.at(i));
        previous = _headers.at(i);
        for (QWidget *control : focusableControls(_sections.at(i))) {
            QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
    QWidget::setTabOrder(previous, _cancel);
    QWidget::setTabOrder(_cancel, _save);
}

// The position is mapped to global coordinates because the editor is a top-level window of its
// own. If the covered window is gone, the geometry stays as it was.
void ChannelEditor::_fitWindow() {
    if (!_window)
        return;
    // Covers the window it was opened from, as a full-screen page does.
    setGeometry(QRect(_window->mapToGlobal(QPoint(0, 0)), _window->size()));
}

} // namespace ostrel
