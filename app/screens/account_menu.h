#pragma once

#include <QJsonObject>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class HomeState;

// The account menu's content: the station, "Profile", "Operating As", "Status"
// and "Log Out". Each choice is reported; the home acts on it.
class AccountMenu : public QWidget {
    Q_OBJECT
public:
    explicit AccountMenu(const HomeState &state, QWidget *parent = nullptr);

    // "Personal Station", "Link", "Repeater", other roles as given.
    static QString roleLabel(const QJsonObject &identity);
    // The callsign, then " · " and the display name when there is one.
    static QString identityTitle(const QJsonObject &identity);

Q_SIGNALS:
    void profileChosen();
    void identityChosen(const QString &callsign);
    void presenceChosen(const QString &status);
    void logOutChosen();

private:
    void _addHeading(QVBoxLayout *layout, const QString &text, const QString &objectName);
};

} // namespace ostrel
