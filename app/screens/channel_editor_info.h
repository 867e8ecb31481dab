#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

// An information section of the channel editor: a title, a description, a
// framed box with what is configured ("No … configured." when nothing is),
// and an optional button.
class ChannelEditorInfo : public QWidget {
    Q_OBJECT
public:
    ChannelEditorInfo(const QString &title, const QString &description,
                      const QString &buttonLabel = QString(), std::function<void()> onButton = {},
                      QWidget *parent = nullptr);

    static QString emptyText(const QString &title);

    // Lines for the framed box; none shows the empty text.
    void setEntries(const QStringList &entries);
    QStringList entries() const { return _entries; }
    QPushButton *button() const { return _button; }

private:
    QString _title;
    QStringList _entries;
    bool _built = false;
    QVBoxLayout *_box = nullptr;
    QPushButton *_button = nullptr;
};

} // namespace ostrel
