#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ostrel {

// The Ostrel logo, s by s, clipped to a square with corners of 0.18 s.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(int size, QWidget *parent = nullptr);

    int markSize() const { return _size; }
    void setMarkSize(int size);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _size;
};

// The login page's logo and tagline; compact in windows narrower than 400.
class LoginBrand : public QWidget {
    Q_OBJECT
public:
    static constexpr int narrowBelowWidth = 400;

    explicit LoginBrand(QWidget *parent = nullptr);

    void setNarrow(bool narrow);
    bool isNarrow() const { return _narrow; }
    BrandMark *mark() const { return _mark; }
    QLabel *tagline() const { return _tagline; }

private:
    BrandMark *_mark;
    QLabel *_tagline;
    QVBoxLayout *_layout;
    bool _narrow = false;
};

} // namespace ostrel
