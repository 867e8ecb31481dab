/*
 * Sizes screens and dialogs to the window they sit in. DesktopLayout measures a window or a given
 * area and the system's text scale. WrapLayout does its measuring and placing in one routine,
 * _arrange, so the height it reports for a width is the height it then fills. ResponsiveActions
 * puts a dialog's buttons in such a layout, and ResponsiveDialog places that row under a scroll
 * area and sizes itself on each show.
 */
#include "app/screens/responsive_layout.h"

#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

DesktopLayout DesktopLayout::of(const QWidget *context, std::optional<QSizeF> available) {
    DesktopLayout layout;
    // A given area wins over the context's window. With neither, width and height stay 0, so
    // pageInset gives 8.
    if (available) {
        layout.width = available->width();
        layout.height = available->height();
    } else if (context) {
        const QSize size = context->window()->size();
        layout.width = size.width();
        layout.height = size.height();
    }
    layout.textScale = systemTextScale();
    return layout;
}

double DesktopLayout::systemTextScale() {
#ifdef Q_OS_WIN
    constexpr double usualPointSize = 9.0;
#else
    constexpr double usualPointSize = 10.0;
#endif
    const double size = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    // Never below 1.0, so a small system font does not shrink anything: 12 points against 9 gives
    // 1.33, 8 against 9 gives 1.0. Qt reports -1 for a font sized in pixels, which also ends as
    // 1.0.
    return size > 0 ? qMax(1.0, size / usualPointSize) : 1.0;
}

WrapLayout::WrapLayout(QWidget *parent, int spacing, int runSpacing)
    : QLayout(parent), _spacing(spacing), _runSpacing(runSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt gives null once the list is empty, which ends the loop.
WrapLayout::~WrapLayout() {
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item) {
    _items.append(item);
}

QLayoutItem *WrapLayout::takeAt(int index) {
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

// A dry run of _arrange: rows are measured but no item is moved.
int WrapLayout::heightForWidth(int width) const {
    return _arrange(QRect(0, 0, width, 0), false);
}

// The widest item sets the minimum width, since wrapping can go as far as one item per row.
QSize WrapLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The preferred size is all items on a single row: widths 80 and 100 with spacing 8 ask for 188.
QSize WrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : _items) {
        const QSize hint = item->sizeHint();
        width += hint.width() + (width > 0 ? _spacing : 0);
        height = qMax(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

// Rows are filled left to right and then pushed to the right edge, as a
// dialog's action row is.
int WrapLayout::_arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QList<std::pair<QLayoutItem *, QSize>>> rows(1);
    int x = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        // An item wider than the area is cut to its width, with 1 as the least, so it still gets a
        // row.
        const QSize hint = item->sizeHint().boundedTo(QSize(qMax(1, area.width()), QWIDGETSIZE_MAX));
        // x already holds the gap after the previous item. In an area of 200 with spacing 8, items
        // of 80 and 100 fit (88 + 100 = 188), and a third of 60 wraps (196 + 60 = 256). The x > 0
        // test keeps a wide first item from leaving an empty row.
        if (x > 0 && x + hint.width() > area.width()) {
            rows.emplaceBack();
            x = 0;
        }
        rows.last().append({item, hint});
        x += hint.width() + _spacing;
    }
    int y = area.top();
    for (const auto &row : rows) {
        if (row.isEmpty())
            continue;
        // Starting one spacing below zero cancels the gap counted for the first item: -8 + 88 +
        // 108 = 188, so in an area of 200 the row starts 12 from the left.
        int rowWidth = -_spacing;
        int rowHeight = 0;
        for (const auto &[item, hint] : row) {
            rowWidth += hint.width() + _spacing;
            rowHeight = qMax(rowHeight, hint.height());
        }
        int left = area.left() + qMax(0, area.width() - rowWidth);
        for (const auto &[item, hint] : row) {
            if (apply)
                item->setGeometry(QRect(QPoint(left, y + (rowHeight - hint.height()) / 2), hint));
            left += hint.width() + _spacing;
        }
        y += rowHeight + _runSpacing;
    }
    // The last row has no gap below it, so one run spacing comes off: two rows of 30 with 4
    // between them use 68 - 4 = 64.
    const int used = y - area.top() - (y > area.top() ? _runSpacing : 0);
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}

ResponsiveActions::ResponsiveActions(const QList<QAbstractButton *> &actions, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("responsiveActions"));
    auto *layout = new WrapLayout(this, 8, 4);
    layout->addWidget(new DesktopModalBackButton(this));
    for (QAbstractButton *button : actions) {
        button->setParent(this);
        layout->addWidget(button);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ResponsiveDialog::ResponsiveDialog(const QString &title, QWidget *content,
                                   const QList<QAbstractButton *> &actions, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("responsiveDialog"));
    setWindowTitle(title);
    setModal(true);

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(12);
    _title = plainLabel(title, body);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    _title->setFont(desktopFont(TextRole::TitleLarge, this));
    _title->setWordWrap(true);
    bodyLayout->addWidget(_title);
    if (content)
        bodyLayout->addWidget(content);
    bodyLayout->addStretch(1);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so the title wraps instead of needing the horizontal
    // bar that is turned off below.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(body);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(_scroll, 1);
    layout->addWidget(new ResponsiveActions(actions, this));
}

void ResponsiveDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    _fit();
    // A dialog can be shown more than once; the flag keeps the back handler from being attached
    // again.
    if (!_backHandler) {
        _backHandler = 1;
        DesktopBack::attachModal(this);
    }
}

// Takes the content's height at the chosen width and limits it to the room in the parent's window.
// A window of 400 by 600 leaves 376 by 568, so the dialog is 376 wide. The lower bounds of 200 and
// 120 win over the insets in a very small window.
void ResponsiveDialog::_fit() {
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize room =
        window ? window->size() - QSize(2 * horizontalInset, 2 * verticalInset) : QSize(maxWidth, 800);
    const int width = qBound(200, qMin(maxWidth, room.width()), maxWidth);
    QWidget *body = _scroll->widget();
    const int bodyHeight =
        body->hasHeightForWidth() ? body->heightForWidth(width - 48) : body->sizeHint().height();
    // The sum repeats the constructor's top margin, bottom margin and spacing, and leaves 48 for
    // the action row; the 48 taken off the width above is the two side margins. Change them
    // together. A body of 300 asks for 400.
    const int wanted = bodyHeight + 20 + 16 + 16 + 48;
    const int height = qMax(120, qMin(wanted, room.height()));
    resize(width, height);
    if (window) {
        const QPoint centre = window->mapToGlobal(window->rect().center());
        move(centre - QPoint(width / 2, height / 2));
    }
}

} // namespace ostrel
