#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace ostrel {

class DesktopBottomSheet;
class LiveSnapshot;

// One label and value of a profile; side by side where there is room,
// the label above the value otherwise.
class ProfileDetail : public QWidget {
    Q_OBJECT
public:
    ProfileDetail(const QString &label, const QString &value, QWidget *parent = nullptr);

    // From 360 wide, when the text scale makes 16 into at most 20.
    static bool sideBySide(double width, double textScale);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

struct UserProfileOptions {
    bool showChatActions = false;
    QString friendActionLabel = QStringLiteral("Add Friend");
    std::function<void()> onAddFriend;
    std::function<void()> onPrivateChat;
};

// The public profile of any station: avatar, callsign and details, with the
// friend and private chat actions when asked for.
class UserProfileSheet : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QString callsign;
        QString displayName;
        QString cityState;
        QString country;
        QString publicEmail;
        bool operator==(const Values &) const = default;
    };

    UserProfileSheet(const LiveSnapshot &snapshot, const QJsonObject &record,
                     const UserProfileOptions &options, QWidget *parent = nullptr);

    // The first non-blank trimmed value of each field's keys.
    static Values values(const QJsonObject &record);

Q_SIGNALS:
    // A button chose to leave the sheet.
    void done();
};

DesktopBottomSheet *showUserProfileSheet(QWidget *context, const LiveSnapshot &snapshot,
                                         const QJsonObject &record, const UserProfileOptions &options = {});

} // namespace ostrel
