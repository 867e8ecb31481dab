#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>
#include <qcorotask.h>

#include <optional>

namespace ostrel {

// The trigger chooser: one entry per offered trigger, each with "Edit"; the
// current one carries a check mark. Answers a trigger or "edit:" + a trigger.
class PttTriggerSheet : public QWidget {
    Q_OBJECT
public:
    PttTriggerSheet(const QStringList &offered, const QString &current, const QString &manualSubtitle,
                    QWidget *parent = nullptr);

    static QString title(const QString &trigger) { return QStringLiteral("PTT - ") + trigger.toUpper(); }

Q_SIGNALS:
    void answered(const QString &answer);
};

// The port picker: each detected port by name and description; answers its "id".
class SerialPortSheet : public QWidget {
    Q_OBJECT
public:
    explicit SerialPortSheet(const QVariantList &ports, QWidget *parent = nullptr);

Q_SIGNALS:
    void chosen(int id);
};

// Open the sheets over `context`'s window; "" or nothing when dismissed.
QCoro::Task<QString> choosePttTrigger(QWidget *context, QStringList offered, QString current,
                                      QString manualSubtitle);
QCoro::Task<std::optional<int>> chooseSerialPort(QWidget *context, QVariantList ports);

} // namespace ostrel
