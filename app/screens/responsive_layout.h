#pragma once

#include <QDialog>
#include <QLayout>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace ostrel {

// The layout metrics every screen reads.
struct DesktopLayout {
    double width = 0;
    double height = 0;
    // The system's text scaling (1.0 unscaled).
    double textScale = 1.0;

    double pageInset() const { return width >= 600 ? 16 : 8; }

    // The given available area, else the size of `context`'s window.
    static DesktopLayout of(const QWidget *context, std::optional<QSizeF> available = std::nullopt);
    // The user's text scaling: the system font against the platform's usual size.
    static double systemTextScale();
};

// Lays its items out in rows, wrapping to a new row when the width runs out.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget *parent = nullptr, int spacing = 8, int runSpacing = 4);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int _arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _spacing;
    int _runSpacing;
};

// A dialog's action row: a DesktopModalBackButton, then the given buttons,
// wrapped with spacing 8 and run spacing 4, right-aligned.
class ResponsiveActions : public QWidget {
    Q_OBJECT
public:
    explicit ResponsiveActions(const QList<QAbstractButton *> &actions, QWidget *parent = nullptr);
};

// A dialog at most 480 wide, kept 12 from the window's sides and 16 from its top
// and bottom, with a scrolling title and content above ResponsiveActions.
class ResponsiveDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int maxWidth = 480;
    static constexpr int horizontalInset = 12;
    static constexpr int verticalInset = 16;

    ResponsiveDialog(const QString &title, QWidget *content, const QList<QAbstractButton *> &actions,
                     QWidget *parent);

    QLabel *titleLabel() const { return _title; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _fit();

    QLabel *_title;
    QScrollArea *_scroll;
    int _backHandler = 0;
};

} // namespace ostrel
