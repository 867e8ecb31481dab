#pragma once

#include <QWidget>

class QLabel;

namespace ostrel {

// A page that is not built yet says so plainly.
class PagePlaceholder : public QWidget {
    Q_OBJECT
public:
    PagePlaceholder(const QString &title, QWidget *parent = nullptr);

    static QString notAvailableText(const QString &title);

    QString text() const;
    // A second line under the notice (the Home page shows the connection there).
    void setDetail(const QString &detail);
    QString detail() const;

private:
    QLabel *_notice;
    QLabel *_detail;
};

} // namespace ostrel
