/*
 * Builds the panel of desktop options and keeps its controls in step with DesktopPreferences. A
 * switch or chooser starts apply(), which passes _begin(), awaits the save and ends in _finish();
 * resetLayout() takes the same path. Between the two, _saving disables the controls and turns away
 * a second request. _render() is the one place that writes stored values into the controls, and it
 * runs in both steps and on `changed`. A control's option name ties its widget to its stored
 * value.
 */
#include "app/screens/desktop_settings_panel.h"

#include "app/core/system_texts.h"
#include "app/core/unhandled_error.h"
#include "app/desktop/desktop_preferences.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "bridge/desktop_channel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {
namespace {

using bridge::DesktopKey;

// These names are passed to DesktopOptions, key _switches and _combos, and end up in the object
// names, so a control and its option must use the same one.
const QString kStartWithWindows = DesktopKey::startWithWindows();
const QString kStartMinimized = DesktopKey::startMinimized();
const QString kPopouts = DesktopKey::popouts();
const QString kRememberLayout = DesktopKey::rememberLayout();
const QString kAlwaysOnTop = DesktopKey::alwaysOnTop();
const QString kMinimizeToTray = DesktopKey::minimizeToTray();
const QString kAllowMultipleInstances = DesktopKey::allowMultipleInstances();

QLabel *detailLabel(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    // A palette role rather than a fixed colour, so the label follows palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A group: its title, a subtitle that tells the group's state, then its controls.
QWidget *addGroup(QVBoxLayout *column, const QString &name, const QString &title, QLabel **subtitle) {
    auto *group = new QFrame;
    group->setObjectName(QStringLiteral("desktopGroup:") + name);
    group->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto *heading = plainLabel(title, group);
    heading->setFont(desktopFont(TextRole::TitleSmall, group));
    layout->addWidget(heading);
    *subtitle = detailLabel(QString(), group);
    (*subtitle)->setObjectName(QStringLiteral("desktopGroupSubtitle:") + name);
    layout->addWidget(*subtitle);
    // The group has no parent until this call hands it to the widget that owns the column.
    column->addWidget(group);
    return group;
}

// A switch with its wrapping text before it; a click on the text flips it too.
class SwitchRow : public QWidget {
public:
    using QWidget::QWidget;
    QCheckBox *box = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A release outside the row cancels the click, as on a button. box->click() emits
        // `toggled` like a click on the box itself, so both ways save through apply().
        if (box && box->isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->pos()))
            box->click();
    }
};

} // namespace

DesktopSettingsPanel::DesktopSettingsPanel(DesktopPreferences *preferences, QWidget *parent)
    : QFrame(parent), _preferences(preferences) {
    setObjectName(QStringLiteral("desktopSettingsPanel"));
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(tr("Desktop"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    auto *title = plainLabel(tr("Desktop"), this);
    title->setObjectName(QStringLiteral("desktopSettingsTitle"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    column->addWidget(title);
    column->addWidget(detailLabel(tr("Startup, windows, tray, and app instances"), this));

    // Each addGroup() call overwrites this pointer, so it is stored in _subtitles before the next
    // one.
    QLabel *subtitle = nullptr;
    QWidget *startup = addGroup(column, QStringLiteral("startup"), tr("Startup"), &subtitle);
    _subtitles.insert(QStringLiteral("startup"), subtitle);
    _addSwitch(startup, kStartWithWindows, systemText::startWithSystemSwitch(), QString());
    _addSwitch(startup, kStartMinimized, tr("Start minimized"),
               tr("Starts in the system tray. Use the tray icon to open Home."));

    QWidget *windows = addGroup(column, QStringLiteral("windows"), tr("Windows"), &subtitle);
    _subtitles.insert(QStringLiteral("windows"), subtitle);
    _addChooser(windows, kPopouts, tr("Window mode"), tr("Single window"), tr("Pop-out windows"));
    windows->layout()->addWidget(
        detailLabel(tr("Channels, Friends, Chat, and Settings share one window beside Home, with the same "
                       "login and audio connection. Press Escape or X to close it."),
                    windows));
    _addSwitch(windows, kRememberLayout, tr("Remember window positions and sizes"), QString());
    _addSwitch(windows, kAlwaysOnTop, tr("Keep Home window on top"), QString());
    _reset = new QPushButton(tr("Reset window layout"), windows);
    _reset->setObjectName(QStringLiteral("desktopResetLayout"));
    _reset->setAccessibleName(_reset->text());
    auto *resetRow = new QHBoxLayout;
    resetRow->addWidget(_reset);
    resetRow->addStretch(1);
    // QLayout itself has no addLayout, hence the cast; addGroup() gives each group a QVBoxLayout.
    qobject_cast<QVBoxLayout *>(windows->layout())->addLayout(resetRow);
    connect(_reset, &QPushButton::clicked, this,
            [this] { runDetached(resetLayout(), "Resetting the layout"); });

    QWidget *background =
        addGroup(column, QStringLiteral("background"), tr("Background behavior"), &subtitle);
    _subtitles.insert(QStringLiteral("background"), subtitle);
    _addChooser(background, kMinimizeToTray, tr("When I click the close button"), tr("Exit Ostrel"),
                tr("Minimize to system tray"));
    background->layout()->addWidget(detailLabel(
        tr("While in the tray, Ostrel stays connected. Right-click its tray icon to exit."), background));

    QWidget *instances = addGroup(column, QStringLiteral("instances"), tr("App instances"), &subtitle);
    _subtitles.insert(QStringLiteral("instances"), subtitle);
    _addSwitch(instances, kAllowMultipleInstances, tr("Allow multiple app instances"),
               tr("Independent copies have separate sessions. Use a different account in each copy. With "
                  "this off, launching again brings the existing app forward."));

    _error = plainLabel(this);
    _error->setObjectName(QStringLiteral("desktopSettingsError"));
    _error->setWordWrap(true);
    QPalette colours = _error->palette();
    colours.setColor(QPalette::WindowText, DesktopColors::of(palette()).error);
    _error->setPalette(colours);
    // Hidden stands for no error; errorText() relies on it.
    _error->hide();
    column->addWidget(_error);

    // Without preferences there is nothing to follow; _render() then shows default options with
    // the controls disabled.
    if (_preferences)
        connect(_preferences, &DesktopPreferences::changed, this, &DesktopSettingsPanel::_render);
    // Must come after the widgets are built: _render() uses the reset button and all four
    // subtitles.
    _render();
}

QCheckBox *DesktopSettingsPanel::_addSwitch(QWidget *group, const QString &name, const QString &text,
                                            const QString &detail) {
    auto *row = new SwitchRow(group);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = plainLabel(text, row);
    title->setWordWrap(true);
    texts->addWidget(title);
    if (!detail.isEmpty())
        texts->addWidget(detailLabel(detail, row));
    auto *box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("desktopOption:") + name);
    box->setAccessibleName(text);
    box->setAccessibleDescription(detail);
    title->setBuddy(box);
    row->box = box;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->addLayout(texts, 1);
    layout->addWidget(box, 0, Qt::AlignTop);
    group->layout()->addWidget(row);
    _switches.insert(name, box);
    // `toggled` also fires when code changes the box, so _render() has to block signals. `name` is
    // captured by value because the reference may end with this call.
    connect(box, &QCheckBox::toggled, this,
            [this, name](bool on) { runDetached(apply(name, on), "Saving a desktop option"); });
    return box;
}

QComboBox *DesktopSettingsPanel::_addChooser(QWidget *group, const QString &name, const QString &label,
                                             const QString &off, const QString &on) {
    auto *caption = plainLabel(label, group);
    caption->setWordWrap(true);
    auto *combo = new QComboBox(group);
    combo->setObjectName(QStringLiteral("desktopOption:") + name);
    combo->setAccessibleName(label);
    // Off has to be index 0 and on index 1, since _render() selects by these positions.
    combo->addItem(off, false);
    combo->addItem(on, true);
    caption->setBuddy(combo);
    auto *row = new QHBoxLayout;
    row->addWidget(caption, 1);
    row->addWidget(combo);
    qobject_cast<QVBoxLayout *>(group->layout())->addLayout(row);
    _combos.insert(name, combo);
    // `activated` reports choices by the user and not setCurrentIndex() calls.
    connect(combo, &QComboBox::activated, this, [this, name, combo](int index) {
        runDetached(apply(name, combo->itemData(index).toBool()), "Saving a desktop option");
    });
    return combo;
}

QString DesktopSettingsPanel::errorText() const {
    // isHidden() reports the label's own state. isVisible() would also be false while the whole
    // panel is not shown, and an error would be lost to the caller.
    return _error->isHidden() ? QString() : _error->text();
}

void DesktopSettingsPanel::_setError(const QString &text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// Entry gate of a save or reset. False means one is already running or there are no preferences,
// and nothing has changed. After true, _finish() must follow, or the controls stay disabled.
bool DesktopSettingsPanel::_begin() {
    if (_saving || !_preferences)
        return false;
    _saving = true;
    _setError(QString());
    _render();
    return true;
}

// The flag is cleared before _render(), which enables the controls by it. After a failed save that
// call also puts the control back to the value the preferences hold.
void DesktopSettingsPanel::_finish(bool failed) {
    _saving = false;
    _setError(failed ? failureText() : QString());
    _render();
}

// The parameters are taken by value because the coroutine goes on after the caller's arguments are
// gone.
QCoro::Task<> DesktopSettingsPanel::apply(QString name, bool value) {
    if (!DesktopOptions::names().contains(name) || !_begin()) {
        // The user may already have flipped the control, so a refused request has to draw the
        // stored value again. An unknown name is refused before _begin() and so never sets
        // _saving.
        _render();
        co_return;
    }
    // The panel may be deleted while the save is running, so after the wait its members are
    // reached through this guard.
    QPointer<DesktopSettingsPanel> self(this);
    bool failed = false;
    try {
        // save() takes a whole set of options, so the one new value is put into the current set
        // first.
        QCoro::Task<DesktopOptions> saving = _preferences->save(_preferences->value().changed(name, value));
        co_await saving;
    } catch (const std::exception &) {
        failed = true;
    }
    if (self)
        self->_finish(failed);
}

QCoro::Task<> DesktopSettingsPanel::resetLayout() {
    // Nothing to draw again on refusal: the button holds no value.
    if (!_begin())
        co_return;
    QPointer<DesktopSettingsPanel> self(this);
    bool failed = false;
    try {
        QCoro::Task<> resetting = _preferences->resetLayout();
        co_await resetting;
    } catch (const std::exception &) {
        failed = true;
    }
    if (self)
        self->_finish(failed);
}

void DesktopSettingsPanel::_render() {
    const DesktopOptions options = _preferences ? _preferences->value() : DesktopOptions();
    const bool enabled = !_saving && _preferences;
    for (auto it = _switches.cbegin(); it != _switches.cend(); ++it) {
        // Without the blocker setChecked() would emit `toggled`, start apply() and save a value
        // that came from the preferences itself.
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(options.value(it.key()));
        it.value()->setEnabled(enabled);
    }
    for (auto it = _combos.cbegin(); it != _combos.cend(); ++it) {
        const QSignalBlocker quiet(it.value());
        it.value()->setCurrentIndex(options.value(it.key()) ? 1 : 0);
        it.value()->setEnabled(enabled);
    }
    _reset->setEnabled(enabled);
    _subtitles.value(QStringLiteral("startup"))
        ->setText(options.startWithWindows() ? systemText::startsWithSystem() : tr("Manual launch"));
    _subtitles.value(QStringLiteral("windows"))
        ->setText(options.popouts() ? tr("Pop-out windows") : tr("Single window"));
    _subtitles.value(QStringLiteral("background"))
        ->setText(options.minimizeToTray() ? tr("Close to system tray") : tr("Close to exit"));
    _subtitles.value(QStringLiteral("instances"))
        ->setText(options.allowMultipleInstances() ? tr("Multiple copies allowed") : tr("One app instance"));
}

std::function<QWidget *(QWidget *parent)> desktopSettingsPanelFactory(DesktopPreferences *preferences) {
    // The factory may be called long after this; if the preferences are gone by then, the guard is
    // null and the panel shows its controls disabled.
    QPointer<DesktopPreferences> guard(preferences);
    return [guard](QWidget *parent) -> QWidget * { return new DesktopSettingsPanel(guard, parent); };
}

} // namespace ostrel
