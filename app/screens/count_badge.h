#pragma once

#include <QLabel>

namespace ostrel {

// A small red count over a corner of its parent button; hidden at zero.
class CountBadge : public QLabel {
    Q_OBJECT
public:
    explicit CountBadge(QWidget *anchor);

    int count() const { return _count; }
    void setCount(int count);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _place();

    int _count = 0;
};

} // namespace ostrel
