// The voice history panel's actions: the row menu and the actions sheet, the
// "Select messages" sheet, details, deletion, export, the storage limit and
// the date chooser.
#include "app/core/unhandled_error.h"
#include "app/history/voice_history.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"
#include "app/screens/voice_history_panel.h"
#include "app/screens/voice_history_presentation.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace history_panel;

namespace {

// Made without a parent; the callers hand the button to desktopAlertDialog in its button list. The
// object name is how the button can be found from outside, so it should stay unique within a
// dialog.
QPushButton *dialogButton(const QString &name, const QString &text) {
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    return button;
}

// Dialog bodies leave `parent` out and are passed on to desktopAlertDialog, while the sheets give
// their content widget as the parent.
QLabel *wrappedText(const QString &name, const QString &text, QWidget *parent = nullptr) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// A confirmation with "Cancel" and the given action; `confirmed` runs on the action.
QDialog *confirm(QWidget *context, const QString &name, const QString &title, const QString &text,
                 const QString &action, std::function<void()> confirmed,
                 std::function<void()> declined = {}) {
    // Both button names derive from the dialog's: "voiceHistoryDeleteDialog" gives
    // "voiceHistoryDeleteDialogCancel" and "voiceHistoryDeleteDialogConfirm".
    QPushButton *cancel = dialogButton(name + QStringLiteral("Cancel"), QObject::tr("Cancel"));
    QPushButton *accept = dialogButton(name + QStringLiteral("Confirm"), action);
    QDialog *dialog = desktopAlertDialog({cancel, accept}, wrappedText(name + QStringLiteral("Text"), text),
                                         title, context);
    dialog->setObjectName(name);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    // One handler on `finished` covers every way out: Cancel, Escape and closing the window all
    // end as Rejected and reach `declined`. That callback is optional, and calling an empty
    // std::function would throw, hence the test.
    QObject::connect(dialog, &QDialog::finished, dialog, [confirmed, declined](int result) {
        if (result == QDialog::Accepted)
            confirmed();
        else if (declined)
            declined();
    });
    // open() returns at once, so the callbacks run later, when the panel or the store may be gone.
    // Callers have to capture guarded pointers and copies, not references to locals.
    dialog->open();
    return dialog;
}

} // namespace

// Resolves an action key to recordings. A key ending in "_all" takes the whole channel list;
// otherwise a non-empty selection wins over the row, and the row counts only when nothing is
// selected. With entries a, b, c and a and c selected, "delete" on row b yields a and c,
// "delete_all" yields all three, and with no selection it yields just b.
VoiceHistoryEntries VoiceHistoryPanel::_targets(const QString &key, const QString &rowId) const {
    const VoiceHistoryEntries list = entries();
    if (key.endsWith(QStringLiteral("_all")))
        return list;
    VoiceHistoryEntries targets;
    // Walking the list rather than the selected set keeps the list's order and drops selected ids
    // that are no longer in the channel. If nothing matches, the result is empty and callers must
    // handle that.
    for (const VoiceHistoryEntry &entry : list) {
        if (_selected.isEmpty() ? entry.id == rowId : _selected.contains(entry.id))
            targets.append(entry);
    }
    return targets;
}

// The single entry point for the row menu and the actions sheet; the keys are the ones PanelAction
// carries, and an unknown key does nothing. The sheet passes no `rowId`, so its actions work from
// the selection or the whole list.
void VoiceHistoryPanel::_runAction(const QString &key, const QString &rowId) {
    if (!_store)
        return;
    if (key == QStringLiteral("select")) {
        _selectionMode = true;
        // The row is added to whatever is already selected. Without a row, selection mode starts
        // with the selection as it stands.
        if (!rowId.isEmpty())
            _selected.insert(rowId);
        render();
    } else if (key == QStringLiteral("select_all")) {
        _selectionMode = true;
        for (const VoiceHistoryEntry &entry : entries())
            _selected.insert(entry.id);
        render();
    } else if (key == QStringLiteral("unselect")) {
        _setSelectionMode(false);
    } else if (key == QStringLiteral("delete") || key == QStringLiteral("delete_all")) {
        // Targets are fixed here, before any confirmation is shown, so changing the selection
        // while the dialog is open does not change what gets deleted.
        const VoiceHistoryEntries targets = _targets(key, rowId);
        if (targets.isEmpty())
            return;
        const bool all = key == QStringLiteral("delete_all");
        // The rule depends on both the action and the number of recordings. Either branch ends in
        // _delete with the same targets.
        if (deleteNeedsConfirmation(all, int(targets.size())))
            _confirmDelete(targets, all);
        else
            runDetached(_delete(targets), "Deleting voice recordings");
    } else if (key == QStringLiteral("details")) {
        _showDetails(rowId);
    } else if (key == QStringLiteral("select_range")) {
        _showRangeSheet(rowId);
    } else if (key == QStringLiteral("save") || key == QStringLiteral("save_all")) {
        // An export may have started since the menu or sheet was opened, so the state is checked
        // again at the moment of the click.
        if (_store->isExporting())
            return;
        const VoiceHistoryEntries targets = _targets(key, rowId);
        if (!targets.isEmpty())
            runDetached(_save(targets), "Saving voice recordings");
    }
}

// `targets` is taken by value and copied into the callback because the dialog outlives this call.
void VoiceHistoryPanel::_confirmDelete(VoiceHistoryEntries targets, bool all) {
    QPointer<VoiceHistoryPanel> self(this);
    confirm(this, QStringLiteral("voiceHistoryDeleteDialog"), deleteTitle(all, int(targets.size())),
            tr("These recordings will be deleted from this phone."), tr("Delete"), [self, targets] {
                if (self)
                    runDetached(self->_delete(targets), "Deleting voice recordings");
            });
}

// GCC 12 mishandles temporaries inside co_await expressions: the awaited
// tasks below are named first.
QCoro::Task<> VoiceHistoryPanel::_delete(VoiceHistoryEntries targets) {
    // The coroutine can resume after the panel or the store is destroyed, so after an await
    // members are reached only through these pointers. `targets` is a by-value parameter for the
    // same reason: it lives in the coroutine frame.
    QPointer<VoiceHistoryPanel> self(this);
    QPointer<VoiceHistory> store = _store;
    for (const VoiceHistoryEntry &entry : targets) {
        // Checked before each deletion, since the store can disappear while the previous one is
        // awaited. The remaining recordings are then left alone.
        if (!store)
            break;
        // Deletions run one after another; the next starts when the previous has finished.
        QCoro::Task<> removing = store->deleteEntry(entry);
        co_await removing;
    }
    if (!self)
        co_return;
    // Selection mode ends only after the loop is done, and also when a single row was deleted
    // without any selection.
    self->_setSelectionMode(false);
}

QCoro::Task<> VoiceHistoryPanel::_save(VoiceHistoryEntries targets) {
    QPointer<VoiceHistoryPanel> self(this);
    QPointer<VoiceHistory> store = _store;
    if (!store)
        co_return;
    // The count has to be read before std::move hands the list to the store; afterwards its size
    // is no longer dependable.
    const int count = int(targets.size());
    QCoro::Task<bool> saving = store->saveRecordings(std::move(targets));
    const bool saved = co_await saving;
    if (self && saved)
        Q_EMIT self->notice(savedNotice(count));
}

// Returns null when there is no store or nothing to offer. The menu is shown with popup(), which
// does not block, so the caller gets it back while it is still open.
QMenu *VoiceHistoryPanel::_showRowMenu(const QString &rowId, const QPoint &globalPosition) {
    if (!_store)
        return nullptr;
    // The second argument is true here and false for the actions sheet; it is what separates the
    // two sets of actions.
    const QList<PanelAction> offered =
        history_panel::actions(!_selected.isEmpty(), true, _store->isExporting());
    if (offered.isEmpty())
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("voiceHistoryRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const PanelAction &action : offered) {
        QAction *item = menu->addAction(action.label);
        item->setData(action.key);
        // Copied because `offered` is a local that is gone by the time an item is triggered.
        const QString key = action.key;
        connect(item, &QAction::triggered, this, [this, key, rowId] { _runAction(key, rowId); });
    }
    menu->popup(globalPosition);
    return menu;
}

// Besides having no store or no actions, an empty channel also gives no sheet and returns null.
QWidget *VoiceHistoryPanel::_showActionsSheet() {
    if (!_store)
        return nullptr;
    const QList<PanelAction> offered =
        history_panel::actions(!_selected.isEmpty(), false, _store->isExporting());
    if (offered.isEmpty() || entries().isEmpty())
        return nullptr;
    QPointer<VoiceHistoryPanel> self(this);
    const QString title = sheetTitle(int(_selected.size()), QString());
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    return showDesktopModalBottomSheet(
        [self, offered, title](DesktopBottomSheet *sheet) -> QWidget * {
            auto *content = new QWidget;
            content->setObjectName(QStringLiteral("voiceHistoryActionsSheet"));
            auto *layout = new QVBoxLayout(content);
            layout->setContentsMargins(4, 0, 4, 4);
            auto *heading = wrappedText(QStringLiteral("voiceHistorySheetTitle"), title, content);
            heading->setFont(desktopFont(TextRole::TitleMedium, content));
            layout->addWidget(heading);
            QPointer<DesktopBottomSheet> guard(sheet);
            for (const PanelAction &action : offered) {
                auto *button = new QPushButton(action.label, content);
                button->setObjectName(QStringLiteral("voiceHistoryAction_") + action.key);
                button->setFlat(true);
                button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 10px;"));
                const QString key = action.key;
                // The sheet is closed before the action runs, so a dialog the action opens does
                // not come up over a sheet that is still open. Both pointers are guarded because
                // either object may be gone by then.
                connect(button, &QPushButton::clicked, content, [self, guard, key] {
                    if (guard)
                        guard->accept();
                    if (self)
                        self->_runAction(key);
                });
                layout->addWidget(button);
            }
            return content;
        },
        this, options);
}

QWidget *VoiceHistoryPanel::_showRangeSheet(const QString &rowId) {
    if (!_store)
        return nullptr;
    QPointer<VoiceHistoryPanel> self(this);
    // The list and the time are taken once and shared by the labels and the click handler. A
    // recording that arrives while the sheet is open is therefore not selected, and the range does
    // not drift with the clock.
    const VoiceHistoryEntries list = entries();
    const QDateTime now = _now();
    const QList<RangeChoice> choices = rangeChoices(list, now);
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    return showDesktopModalBottomSheet(
        [self, choices, rowId, list, now](DesktopBottomSheet *sheet) -> QWidget * {
            auto *content = new QWidget;
            content->setObjectName(QStringLiteral("voiceHistoryRangeSheet"));
            auto *layout = new QVBoxLayout(content);
            layout->setContentsMargins(4, 0, 4, 4);
            auto *heading =
                wrappedText(QStringLiteral("voiceHistorySheetTitle"), tr("Select messages"), content);
            heading->setFont(desktopFont(TextRole::TitleMedium, content));
            layout->addWidget(heading);
            QPointer<DesktopBottomSheet> guard(sheet);
            for (int i = 0; i < choices.size(); ++i) {
                const RangeChoice choice = choices.at(i);
                auto *button = new QPushButton(choice.label, content);
                button->setObjectName(QStringLiteral("voiceHistoryRange_%1").arg(i));
                button->setFlat(true);
                button->setEnabled(choice.enabled);
                button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 10px;"));
                // Every choice replaces the selection, unlike "select", which adds to it. Negative
                // minutes mean no time range: selection starts with just the row the menu was
                // opened on, or with nothing. Other values, for example 60, select what
                // rangeSelection finds in the captured list at the captured time.
                connect(button, &QPushButton::clicked, content, [self, guard, choice, rowId, list, now] {
                    if (guard)
                        guard->accept();
                    if (!self)
                        return;
                    self->_selectionMode = true;
                    if (choice.minutes < 0)
                        self->_selected = rowId.isEmpty() ? QSet<QString>() : QSet<QString>{rowId};
                    else
                        self->_selected = rangeSelection(list, choice.minutes, now);
                    self->render();
                });
                layout->addWidget(button);
            }
            return content;
        },
        this, options);
}

// Looks the id up in the store rather than in the channel list; an unknown id or an absent store
// gives null and no dialog.
QWidget *VoiceHistoryPanel::_showDetails(const QString &id) {
    const std::optional<VoiceHistoryEntry> entry = _store ? _store->entry(id) : std::nullopt;
    if (!entry)
        return nullptr;
    auto *body = wrappedText(QStringLiteral("voiceHistoryDetailsText"),
                             detailLines(*entry, _today()).join(QLatin1Char('\n')));
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton *close = dialogButton(QStringLiteral("voiceHistoryDetailsClose"), tr("Close"));
    QDialog *dialog = desktopAlertDialog({close}, body, tr("Message details"), this);
    dialog->setObjectName(QStringLiteral("voiceHistoryDetailsDialog"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    // The details text can take focus too because it is selectable, so the focus is put on Close
    // explicitly and the keyboard can dismiss the dialog right away.
    close->setFocus();
    return dialog;
}

// Applies a new storage limit, at once or after a confirmation. Choosing the limit already in
// force does nothing.
void VoiceHistoryPanel::_chooseLimit(int mb) {
    if (!_store || mb == _store->storageLimitMb())
        return;
    // Usage counts both stored and part bytes, so the decision to ask takes in more than the
    // finished recordings.
    const qint64 used = _store->storedBytes() + _store->partBytes();
    QPointer<VoiceHistoryPanel> self(this);
    QPointer<VoiceHistory> store = _store;
    if (!limitNeedsConfirmation(mb, used)) {
        runDetached(_store->setStorageLimitMb(mb), "Voice history storage limit");
        return;
    }
    confirm(
        this, QStringLiteral("voiceHistoryReduceDialog"), tr("Reduce recording storage?"),
        reduceLimitText(mb), tr("Reduce limit"),
        [store, mb] {
            if (store)
                runDetached(store->setStorageLimitMb(mb), "Voice history storage limit");
        },
        [self] {
            // The drop-down goes back to the limit in force.
            if (self) {
                // The limit is not part of ListKey, so declining changes nothing in that key; the
                // remembered one is dropped before rendering.
                self->_shownList.reset();
                self->render();
                if (self->_store) {
                    // Signals are blocked so that putting the old value back is not taken for a
                    // new choice by the user. The limit is read from the store now, not from when
                    // the dialog opened.
                    const QSignalBlocker block(self->_limit);
                    self->_limit->setCurrentIndex(self->_limit->findData(self->_store->storageLimitMb()));
                }
            }
        });
}

// Offers a date field or a calendar, depending on the panel's width and text scale, both
// restricted to the same range. Returns null when the channel has no recordings, since there is no
// range to offer.
QWidget *VoiceHistoryPanel::_showDateChooser(const QDate &initialDay) {
    const VoiceHistoryEntries list = entries();
    if (list.isEmpty())
        return nullptr;
    const DateRange range = dateRange(list, _today());
    // An invalid day falls back to today, then the result is clamped. With a range of May 3 to May
    // 20, May 1 becomes May 3 and May 25 becomes May 20.
    const QDate initial = qBound(range.first, initialDay.isValid() ? initialDay : _today(), range.last);
    const DesktopLayout metrics = DesktopLayout::of(this);
    QPointer<VoiceHistoryPanel> self(this);
    QPushButton *cancel = dialogButton(QStringLiteral("voiceHistoryDateCancel"), tr("Cancel"));
    QList<QAbstractButton *> buttons{cancel};
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    QDialog *dialog = nullptr;
    if (usesDateField(metrics.width, metrics.textScale)) {
        auto *field = new QDateEdit(initial, content);
        field->setObjectName(QStringLiteral("voiceHistoryDateField"));
        field->setAccessibleName(tr("Jump to recording date"));
        field->setDisplayFormat(QStringLiteral("M/d/yyyy"));
        field->setDateRange(range.first, range.last);
        field->setCalendarPopup(false);
        layout->addWidget(field);
        // The field needs its own button, as its date changes with each edited part and a
        // half-typed date must not jump. It joins the list before the dialog is built from it.
        QPushButton *choose = dialogButton(QStringLiteral("voiceHistoryDateChoose"), tr("Choose date"));
        buttons.append(choose);
        dialog = desktopAlertDialog(buttons, content, tr("Jump to recording date"), this);
        QPointer<QDialog> guard(dialog);
        connect(choose, &QPushButton::clicked, dialog, [self, guard, field] {
            // The date is read before the dialog is accepted, while the field certainly still
            // exists.
            const QDate day = field->date();
            if (guard)
                guard->accept();
            if (self)
                self->_jumpToDate(day);
        });
        field->setFocus();
    } else {
        auto *calendar = new QCalendarWidget(content);
        calendar->setObjectName(QStringLiteral("voiceHistoryCalendar"));
        calendar->setAccessibleName(tr("Jump to recording date"));
        calendar->setDateRange(range.first, range.last);
        // Set after the range: QCalendarWidget ignores a selected date outside its limits, and
        // `initial` is already clamped to them.
        calendar->setSelectedDate(initial);
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        layout->addWidget(calendar);
        dialog = desktopAlertDialog(buttons, content, tr("Jump to recording date"), this);
        QPointer<QDialog> guard(dialog);
        // A click, or Enter on the day the arrow keys reached, picks at once.
        const auto pick = [self, guard](const QDate &day) {
            if (guard)
                guard->accept();
            if (self)
                self->_jumpToDate(day);
        };
        connect(calendar, &QCalendarWidget::clicked, dialog, pick);
        connect(calendar, &QCalendarWidget::activated, dialog, pick);
        calendar->setFocus();
    }
    // Shared by both variants; each branch above has set `dialog` by now.
    dialog->setObjectName(QStringLiteral("voiceHistoryDateDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->open();
    return dialog;
}

// Scrolls to the newest recording of the day. The chooser's range may contain days without
// recordings; for those the list stays where it is and the user gets a notice.
void VoiceHistoryPanel::_jumpToDate(const QDate &day) {
    const QString id = newestOfDay(entries(), day);
    if (id.isEmpty()) {
        Q_EMIT notice(noRecordingsNotice(day));
        return;
    }
    _scrollTo(id);
}

} // namespace ostrel
