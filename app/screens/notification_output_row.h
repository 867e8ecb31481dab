#pragma once

#include <QFrame>
#include <QString>

class QToolButton;

namespace ostrel {

// One alert kind on the settings page: its title and subtitle, and a speaker
// button that shows whether the kind makes a sound and flips it.
class NotificationOutputRow : public QFrame {
    Q_OBJECT
public:
    NotificationOutputRow(const QString &kind, const QString &title, const QString &subtitle,
                          QWidget *parent = nullptr);

    static QString tooltipFor(const QString &title, bool sound);

    const QString &kind() const { return _kind; }
    bool sound() const { return _sound; }
    void setSound(bool sound);
    QToolButton *button() const { return _button; }

Q_SIGNALS:
    // The button asks for the opposite of what it shows.
    void soundRequested(const QString &kind, bool on);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _update();

    QString _kind;
    QString _title;
    bool _sound = true;
    QToolButton *_button;
};

} // namespace ostrel
