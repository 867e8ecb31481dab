/*
 * Builds two lists to pick from, PTT triggers and serial ports, and runs each as a question a
 * coroutine can await. The sheets only emit a signal on a click; the shared helper places a sheet
 * in a modal bottom sheet, keeps the answer, closes the host and resumes its caller after the
 * close. Closing without a pick leaves the answer unset, which becomes an empty string for
 * triggers and nullopt for ports.
 */
#include "app/screens/ptt_trigger_sheet.h"

#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ostrel {

namespace {

QLabel *heading(const QString &text, QWidget *parent, const char *objectName) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setFont(desktopFont(TextRole::TitleMedium, parent));
    return label;
}

QLabel *hint(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// An entry: a flat button with a title and a second line.
QPushButton *entryButton(const QString &title, const QString &subtitle, QWidget *parent) {
    // Without a subtitle there is no line break, and the lower minimum height of 36 below applies
    // instead of 48.
    auto *button = new QPushButton(subtitle.isEmpty() ? title : title + u'\n' + subtitle, parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 10px;"));
    // Without a name of its own, the button would be announced by its text, which holds both
    // lines.
    button->setAccessibleName(title);
    button->setAccessibleDescription(subtitle);
    button->setMinimumHeight(subtitle.isEmpty() ? 36 : 48);
    return button;
}

// Every trigger other than "manual" and "vox" gets the COS text, so a further trigger needs its
// own branch here.
QString triggerSubtitle(const QString &trigger, const QString &manualSubtitle) {
    if (trigger == QLatin1String("manual"))
        return manualSubtitle;
    if (trigger == QLatin1String("vox"))
        return QObject::tr("VOX - audio level");
    return QObject::tr("Serial COS - squelch input");
}

} // namespace

PttTriggerSheet::PttTriggerSheet(const QStringList &offered, const QString &current,
                                 const QString &manualSubtitle, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pttTriggerSheet"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading(tr("PTT Trigger"), this, "pttTriggerTitle"));
    layout->addWidget(hint(tr("Choose how Ostrel starts transmission to the channel."), this));
    QWidget *first = nullptr;
    for (const QString &trigger : offered) {
        auto *row = new QHBoxLayout;
        auto *entry = entryButton(title(trigger), triggerSubtitle(trigger, manualSubtitle), this);
        entry->setObjectName(QStringLiteral("pttTrigger_") + trigger);
        // The trigger is captured by value because the handler outlives the loop and the caller's
        // list.
        connect(entry, &QPushButton::clicked, this, [this, trigger] { Q_EMIT answered(trigger); });
        row->addWidget(entry, 1);
        // Every row gets this fixed 24 by 24 label, even when it stays blank, so the Edit buttons
        // line up.
        auto *mark = plainLabel(this);
        mark->setObjectName(QStringLiteral("pttTriggerCheck_") + trigger);
        mark->setFixedSize(24, 24);
        if (trigger == current) {
            mark->setPixmap(iconPixmap(QStringLiteral("check"), palette().color(QPalette::Highlight), 20,
                                       devicePixelRatioF()));
            mark->setAccessibleName(tr("Current trigger"));
            entry->setAccessibleName(title(trigger) + tr(", current"));
            // Replaces an earlier fallback: with "manual", "vox", "cos" offered and "vox" current,
            // focus starts on "manual" and moves to "vox".
            first = entry;
        }
        row->addWidget(mark);
        auto *edit = new QPushButton(tr("Edit"), this);
        edit->setObjectName(QStringLiteral("pttTriggerEdit_") + trigger);
        edit->setAccessibleName(tr("Edit %1").arg(title(trigger)));
        // Both buttons share one signal; the prefix tells them apart, as in "vox" against
        // "edit:vox".
        connect(edit, &QPushButton::clicked, this,
                [this, trigger] { Q_EMIT answered(QStringLiteral("edit:") + trigger); });
        row->addWidget(edit);
        layout->addLayout(row);
        if (!first)
            first = entry;
    }
    layout->addStretch(1);
    // Focus given to the sheet lands on the current trigger, or on the first entry if none is
    // current. An empty offer leaves the sheet without a proxy.
    if (first)
        setFocusProxy(first);
}

SerialPortSheet::SerialPortSheet(const QVariantList &ports, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("serialPortSheet"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading(tr("Select serial radio interface"), this, "serialPortTitle"));
    layout->addWidget(hint(tr("Choose the COM port connected to your radio interface."), this));
    QWidget *first = nullptr;
    for (const QVariant &entry : ports) {
        const QVariantMap port = entry.toMap();
        QString name = port.value(QStringLiteral("name")).toString();
        QString description = port.value(QStringLiteral("description")).toString();
        // Ports reported without a name or description still get a readable two-line entry.
        if (name.isEmpty())
            name = tr("USB serial adapter");
        if (description.isEmpty())
            description = tr("Serial radio interface");
        // The id is what gets answered, because the visible name may be a filler text shared by
        // several ports.
        const int id = port.value(QStringLiteral("id")).toInt();
        auto *button = entryButton(name, description, this);
        button->setObjectName(QStringLiteral("serialPort_%1").arg(id));
        connect(button, &QPushButton::clicked, this, [this, id] { Q_EMIT chosen(id); });
        layout->addWidget(button);
        if (!first)
            first = button;
    }
    layout->addStretch(1);
    if (first)
        setFocusProxy(first);
}

namespace {

// Opens a sheet built by `build` and waits until it closes.
template <typename Answer, typename Build>
QCoro::Task<std::optional<Answer>> ask(QWidget *context, Build build) {
    // Shared by the click callback and this coroutine, so the value can still be read once the
    // sheet has closed, whichever of them lets go last.
    auto answer = std::make_shared<std::optional<Answer>>();
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    options.constraints = QSize(560, 420);
    DesktopBottomSheet *sheet = showDesktopModalBottomSheet(
        [answer, build](DesktopBottomSheet *sheet) -> QWidget * {
            // The callback can outlive the sheet; the guarded pointer turns null when the sheet is
            // destroyed, and accept is then skipped.
            QPointer<DesktopBottomSheet> guard(sheet);
            // The value is stored before the sheet is accepted, because the code waiting for the
            // close reads it afterwards.
            return build([answer, guard](Answer value) {
                *answer = std::move(value);
                if (guard)
                    guard->accept();
            });
        },
        context, options);
    // If no sheet could be opened, the caller gets the same result as for a dismissed one.
    if (!sheet)
        co_return std::nullopt;
    QCoro::Task<> closing = desktopSheetClosed(sheet);
    co_await closing;
    co_return *answer;
}

} // namespace

QCoro::Task<QString> choosePttTrigger(QWidget *context, QStringList offered, QString current,
                                      QString manualSubtitle) {
    // GCC 12 mishandles temporaries inside co_await expressions: the builder
    // and the task are named first.
    const auto build = [offered, current, manualSubtitle](auto answered) -> QWidget * {
        // Created without a parent and handed to the bottom sheet through the builder's return
        // value. Using the sheet as the connection's context ends the connection along with it.
        auto *sheet = new PttTriggerSheet(offered, current, manualSubtitle);
        QObject::connect(sheet, &PttTriggerSheet::answered, sheet, answered);
        return sheet;
    };
    QCoro::Task<std::optional<QString>> asking = ask<QString>(context, build);
    const std::optional<QString> answer = co_await asking;
    // A dismissed sheet turns into an empty string here, so callers must test for that before
    // treating the answer as a trigger.
    co_return answer.value_or(QString());
}

QCoro::Task<std::optional<int>> chooseSerialPort(QWidget *context, QVariantList ports) {
    const auto build = [ports](auto answered) -> QWidget * {
        auto *sheet = new SerialPortSheet(ports);
        QObject::connect(sheet, &SerialPortSheet::chosen, sheet, answered);
        return sheet;
    };
    QCoro::Task<std::optional<int>> asking = ask<int>(context, build);
    const std::optional<int> answer = co_await asking;
    // The optional is passed on as it is, since an int has no spare value for "dismissed": 0 could
    // be a port id.
    co_return answer;
}

} // namespace ostrel
