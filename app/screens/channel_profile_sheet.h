#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

namespace ostrel {

class DesktopBottomSheet;

// A channel's public profile: avatar, name, description, details and welcome message.
class ChannelProfileSheet : public QWidget {
public:
    // `connected` empty leaves out the "Connected Stations" row.
    ChannelProfileSheet(const QJsonObject &channel, const QString &connected, const QString &limit,
                        QWidget *parent = nullptr);

    // Label and value rows in order, blank values as "—".
    static QList<std::pair<QString, QString>> details(const QJsonObject &channel, const QString &connected,
                                                      const QString &limit);
    // Side by side from a width of 250 and a text scale up to 22/16.
    static bool sideBySide(double width, double textScale);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<QWidget *> _rows;
};

DesktopBottomSheet *showChannelProfileSheet(QWidget *context, const QJsonObject &channel,
                                            const QString &connected, const QString &limit);

} // namespace ostrel
