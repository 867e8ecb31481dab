#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ostrel {

// One entry of an actions sheet: an icon, a title and an optional subtitle,
// the whole row one button.
class SheetAction : public QPushButton {
    Q_OBJECT
public:
    SheetAction(const QString &icon, const QString &title, const QString &subtitle = {},
                bool destructive = false, QWidget *parent = nullptr);

    QString title() const { return _title; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _applyColours();

    QString _icon;
    QString _title;
    bool _destructive;
    QLabel *_iconLabel;
    QLabel *_titleLabel;
    QLabel *_subtitleLabel = nullptr;
};

// The column of an actions sheet: a header and its entries.
class SheetActions : public QWidget {
    Q_OBJECT
public:
    explicit SheetActions(QWidget *parent = nullptr);

    // A bold title with a grey line under it (left out when empty).
    void addHeader(QWidget *leading, const QString &title, const QString &subtitle);
    SheetAction *add(const QString &objectName, const QString &icon, const QString &title,
                     const QString &subtitle = {}, bool destructive = false);

private:
    QVBoxLayout *_layout;
};

} // namespace ostrel
