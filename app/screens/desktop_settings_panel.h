#pragma once

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace ostrel {

class DesktopPreferences;

// The "Desktop" settings card: startup, windows, tray and app instances over
// the process's desktop options. Each change saves one option; while a save
// runs every control is disabled.
class DesktopSettingsPanel : public QFrame {
    Q_OBJECT
public:
    explicit DesktopSettingsPanel(DesktopPreferences *preferences, QWidget *parent = nullptr);

    static QString failureText() {
        return QStringLiteral("Could not apply the desktop setting. Please try again.");
    }

    bool isSaving() const { return _saving; }
    // The switch of one option ("startWithWindows", ...); the two choosers
    // ("popouts", "minimizeToTray") are comboBox().
    QCheckBox *optionSwitch(const QString &name) const { return _switches.value(name); }
    QComboBox *comboBox(const QString &name) const { return _combos.value(name); }
    QPushButton *resetButton() const { return _reset; }
    QString errorText() const;

    // Saves `name` set to `value`, the other options unchanged.
    QCoro::Task<> apply(QString name, bool value);
    QCoro::Task<> resetLayout();

private:
    void _render();
    QCheckBox *_addSwitch(QWidget *group, const QString &name, const QString &text, const QString &detail);
    QComboBox *_addChooser(QWidget *group, const QString &name, const QString &label, const QString &off,
                           const QString &on);
    void _setError(const QString &text);
    // Marks a save as running; false while one runs already.
    bool _begin();
    void _finish(bool failed);

    QPointer<DesktopPreferences> _preferences;
    QHash<QString, QCheckBox *> _switches;
    QHash<QString, QComboBox *> _combos;
    QHash<QString, QLabel *> _subtitles;
    QPushButton *_reset = nullptr;
    QLabel *_error = nullptr;
    bool _saving = false;
};

// Builds the card for the settings page.
std::function<QWidget *(QWidget *parent)> desktopSettingsPanelFactory(DesktopPreferences *preferences);

} // namespace ostrel
