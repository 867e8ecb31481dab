#pragma once

#include <QLabel>

namespace ostrel {

// One line of text that takes the width it needs and is cut short with "…"
// only when the row has less room than that.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString fullText() const { return _full; }
    void setFullText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _elide();

    QString _full;
};

} // namespace ostrel
