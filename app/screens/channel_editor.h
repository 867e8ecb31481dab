#pragma once

#include "app/screens/channel_details_editor.h"
#include "app/screens/channel_editor_state.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <qcorotask.h>

#include <functional>

class QPushButton;
class QScrollArea;

namespace ostrel {

class ChannelEditorGateway;
class ChannelEditorInfo;
class ChannelEditorSectionHeader;
class ChannelManualLinksEditor;
class ChannelPttEditor;
class ChannelStaffDialog;
class Clock;
class ScheduledLinkDialog;
class ScheduledLinksDialog;

// The full-screen channel editor of a channel's owner: one section open at a
// time, "Save Changes" sends the details as one update; staff and link
// actions go out at once from their own dialogs.
class ChannelEditor : public QDialog {
    Q_OBJECT
public:
    struct Environment {
        ChannelEditorGateway *gateway = nullptr;
        // Default: the system clock.
        Clock *clock = nullptr;
        ChannelDetailsEditor::Environment details;
    };

    static QStringList sectionTitles();

    // Asks for the management data at once and waits for the password lookup
    // before it shows the editor; null when `context` went away meanwhile.
    static QCoro::Task<QPointer<ChannelEditor>> _showEditDialog(QJsonObject channel, Environment environment,
                                                                QPointer<QWidget> context);

    ChannelEditor(const QJsonObject &channel, ChannelEditorState state, Environment environment,
                  QWidget *context);
    ~ChannelEditor() override;

    const ChannelEditorState &state() const { return _state; }
    ChannelDetailsEditor *details() const { return _details; }
    void openSection(const QString &title);
    void save();

    ChannelStaffDialog *_showChannelStaffDialog();
    ScheduledLinksDialog *_showScheduledLinksDialog();
    // Over `over` (the scheduled links dialog), else over the editor.
    ScheduledLinkDialog *_showScheduledLinkDialog(QWidget *over = nullptr);

    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _fitWindow();
    void _orderTabs();
    void _staffChanged();
    void _updateInfo();
    int _today() const;

    QJsonObject _channel;
    ChannelEditorState _state;
    Environment _environment;
    Clock *_clock;
    QWidget *_close = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_save = nullptr;
    QList<ChannelEditorSectionHeader *> _headers;
    QList<QWidget *> _sections;
    ChannelDetailsEditor *_details = nullptr;
    ChannelEditorInfo *_staffInfo = nullptr;
    ChannelEditorInfo *_scheduledInfo = nullptr;
    ChannelManualLinksEditor *_manualLinks = nullptr;
    ChannelPttEditor *_ptt = nullptr;
    QPointer<QWidget> _window;
    QJsonObject _lastManagement;
    bool _awaitingManagement = false;
};

} // namespace ostrel
