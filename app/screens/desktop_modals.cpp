/*
 * Builds the modal surfaces of the desktop screens: bottom sheets, alert dialogs, the back button
 * inside them and a coloured message box. A sheet runs its builder in the constructor, wraps the
 * result in a scroll area, and on show dims its window, sizes itself and registers with
 * DesktopBack. The back button rejects the dialog around it, which ends in QDialog::finished, the
 * signal that desktopSheetClosed waits for. The shade belongs to the window behind the sheet, so
 * hiding and destruction each have to remove it.
 */
#include "app/screens/desktop_modals.h"

#include "app/core/latch.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {
namespace {

// The scroll area takes ownership of `content` and stretches it to the viewport's width. With the
// horizontal bar off, long text has to wrap to stay readable.
QScrollArea *scrollAround(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keyboard goes to the controls inside; the view follows them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    return scroll;
}

// Asks for a height at the given width first from the widget, then from its layout, and falls back
// to the size hint. The order matters for wrapped text, whose size hint may be worked out for
// another width. Null counts as 0, the case of a sheet without a builder.
int preferredHeight(QWidget *widget, int width) {
    if (!widget)
        return 0;
    if (widget->hasHeightForWidth())
        return widget->heightForWidth(width);
    if (QLayout *layout = widget->layout(); layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    return widget->sizeHint().height();
}

} // namespace

DesktopModalBackButton::DesktopModalBackButton(QWidget *parent) : QPushButton(tr("Back"), parent) {
    setObjectName(QStringLiteral("desktopModalBackButton"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    _updateIcon();
    connect(this, &QPushButton::clicked, this, &DesktopModalBackButton::_pop);
}

void DesktopModalBackButton::changeEvent(QEvent *event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        _updateIcon();
}

void DesktopModalBackButton::_updateIcon() {
    setIcon(tintedIcon(QStringLiteral("back"), palette().color(QPalette::ButtonText)));
}

// Finds the dialog through window(), so the button works at whatever depth it sits. Outside a
// QDialog a click does nothing.
void DesktopModalBackButton::_pop() {
    if (auto *dialog = qobject_cast<QDialog *>(window()))
        dialog->reject();
}

DesktopBottomSheet::DesktopBottomSheet(const Builder &builder, QWidget *context,
                                       const DesktopBottomSheetOptions &options)
    : QDialog(context ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      _options(options) {
    setObjectName(QStringLiteral("desktopBottomSheet"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto *layout = new QVBoxLayout(this);
    // The top margin of 18 leaves space for the handle, which paintEvent draws from y = 7 to 11.
    layout->setContentsMargins(12, options.showDragHandle ? 18 : 10, 12, options.useSafeArea ? 16 : 10);
    layout->setSpacing(6);
    if (options.showBackButton) {
        auto *row = new QHBoxLayout;
        row->addWidget(new DesktopModalBackButton(this));
        row->addStretch(1);
        layout->addLayout(row);
    }
    // The builder runs while the sheet is still being built, so content() is null until it
    // returns. Without a builder an empty widget fills the scroll area and _content stays null.
    _content = builder ? builder(this) : nullptr;
    _body = scrollAround(_content ? _content : new QWidget, this);
    layout->addWidget(_body, 1);
}

DesktopBottomSheet::~DesktopBottomSheet() {
    // The shade is a child of the window, so it would outlive a sheet destroyed without a hide
    // event. The QPointer is null if the window has already deleted it.
    delete _scrim.data();
}

void DesktopBottomSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // What is behind the sheet is dimmed while it is open.
    if (QWidget *window = parentWidget() ? parentWidget()->window() : nullptr; window && !_scrim) {
        // The test for an existing shade keeps a repeated show event from stacking a second one
        // and darkening the window twice.
        _scrim = new QWidget(window);
        _scrim->setObjectName(QStringLiteral("desktopSheetScrim"));
        _scrim->setAttribute(Qt::WA_TransparentForMouseEvents);
        _scrim->setAttribute(Qt::WA_StyledBackground);
        _scrim->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 96);"));
        _scrim->setGeometry(window->rect());
        _scrim->show();
        _scrim->raise();
        window->installEventFilter(this);
    }
    _fit();
    // A sheet can be shown more than once, but its back handler is registered just the first time.
    if (!_attached) {
        _attached = true;
        DesktopBack::attachModal(this);
    }
}

void DesktopBottomSheet::hideEvent(QHideEvent *event) {
    QDialog::hideEvent(event);
    // The filter comes off first, because the window is reached through the shade's parent.
    // Clearing the pointer at once, without waiting for deleteLater, lets a later show event
    // create a new shade.
    if (_scrim) {
        if (QWidget *window = _scrim->parentWidget())
            window->removeEventFilter(this);
        _scrim->deleteLater();
        _scrim = nullptr;
    }
}

bool DesktopBottomSheet::eventFilter(QObject *watched, QEvent *event) {
    if (_scrim && watched == _scrim->parentWidget() && event->type() == QEvent::Resize)
        _scrim->setGeometry(_scrim->parentWidget()->rect());
    return QDialog::eventFilter(watched, event);
}

void DesktopBottomSheet::paintEvent(QPaintEvent *event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawLine(rect().topLeft(), rect().topRight());
    if (_options.showDragHandle) {
        const QRectF handle(width() / 2.0 - 16, 7, 32, 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::PlaceholderText));
        painter.drawRoundedRect(handle, 2, 2);
    }
}

// Sizes the sheet and puts it against the bottom edge of its window, centred. Example with default
// options in an 800 x 900 window: maxWidth is 640, maxHeight 900 * 9 / 16 = 506, innerWidth 640 -
// 24 = 616 and chrome 10 + 10 + 36 + 6 = 62. Content 300 high then wants 62 + 300 + 4 = 366, and
// the sheet lands at x = 400 - 320 = 80, y = 900 - 366 = 534 inside the window.
void DesktopBottomSheet::_fit() {
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize room = window ? window->size() : QSize(480, 640);
    int maxWidth = qMin(room.width(), 640);
    int maxHeight = _options.isScrollControlled ? room.height() : room.height() * 9 / 16;
    if (_options.constraints) {
        maxWidth = qMin(maxWidth, _options.constraints->width());
        maxHeight = qMin(maxHeight, _options.constraints->height());
    }
    const QMargins margins = layout()->contentsMargins();
    const int innerWidth = maxWidth - margins.left() - margins.right();
    int chrome = margins.top() + margins.bottom();
    if (_options.showBackButton)
        chrome += 36 + layout()->spacing();
    const int wanted = _options.heightFactor ? int(room.height() * *_options.heightFactor)
                                             : chrome + preferredHeight(_content, innerWidth) + 4;
    // The floor of 80 is applied last, so it wins even over a smaller constraint or window.
    const int height = qMax(80, qMin(wanted, maxHeight));
    resize(maxWidth, height);
    if (window) {
        const QPoint bottomCentre = window->mapToGlobal(QPoint(window->width() / 2, window->height()));
        move(bottomCentre - QPoint(maxWidth / 2, height));
    }
}

void DesktopBottomSheet::mousePressEvent(QMouseEvent *event) {
    // The handle lives in the top margin, above the content.
    if (_options.showDragHandle && _options.heightFactor && event->button() == Qt::LeftButton &&
        event->position().y() < layout()->contentsMargins().top()) {
        // Global coordinates are used because the sheet's top edge moves during the drag, which
        // would shift local ones.
        _dragFrom = int(event->globalPosition().y());
        _dragFactor = *_options.heightFactor;
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void DesktopBottomSheet::mouseMoveEvent(QMouseEvent *event) {
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!_dragFrom || !window || window->height() <= 0) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    // Upward movement is positive: from y = 700 to 610 in a window 900 high gives 90 / 900 = 0.1,
    // so a start share of 0.5 becomes 0.6. Measuring from the start keeps rounding from adding up.
    const double moved = double(*_dragFrom - int(event->globalPosition().y())) / window->height();
    // The inner qMax keeps the upper bound from falling below the lower one, which qBound
    // requires, even if the options hold a reversed range.
    _options.heightFactor = qBound(_options.minHeightFactor, _dragFactor + moved,
                                   qMax(_options.minHeightFactor, _options.maxHeightFactor));
    _fit();
    event->accept();
}

void DesktopBottomSheet::mouseReleaseEvent(QMouseEvent *event) {
    if (_dragFrom && event->button() == Qt::LeftButton) {
        _dragFrom.reset();
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

DesktopBottomSheet *showDesktopModalBottomSheet(const DesktopBottomSheet::Builder &builder, QWidget *context,
                                                const DesktopBottomSheetOptions &options) {
    auto *sheet = new DesktopBottomSheet(builder, context, options);
    sheet->open();
    return sheet;
}

QCoro::Task<> desktopSheetClosed(DesktopBottomSheet *sheet) {
    if (!sheet)
        co_return;
    // Two signals release the latch: `finished` for a normal close and `destroyed` for a sheet
    // deleted without one, for example together with its parent window. `sheet` must not be used
    // after the wait.
    Latch closed;
    closed.releaseOn(sheet, &QDialog::finished);
    closed.releaseOn(sheet, &QObject::destroyed);
    if (QWidget *content = sheet->content(); content && content->focusProxy())
        content->focusProxy()->setFocus(Qt::PopupFocusReason);
    co_await closed.wait();
}

QDialog *desktopAlertDialog(const QList<QAbstractButton *> &actions, QWidget *content, const QString &title,
                            QWidget *context, const DesktopAlertDialogOptions &options) {
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("desktopAlertDialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    if (!title.isEmpty()) {
        auto *heading = plainLabel(title, dialog);
        heading->setObjectName(QStringLiteral("dialogTitle"));
        heading->setFont(desktopFont(TextRole::TitleLarge, dialog));
        heading->setWordWrap(true);
        layout->addWidget(heading);
    }
    if (content) {
        if (options.scrollable)
            layout->addWidget(scrollAround(content, dialog), 1);
        else
            layout->addWidget(content, 1);
    }
    layout->addWidget(new ResponsiveActions(actions, dialog));
    // Deletion is deferred so that other receivers of `finished` can still read the dialog.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { dialog->deleteLater(); });
    DesktopBack::attachModal(dialog);
    return dialog;
}

MessageBox::MessageBox(const QString &text, bool informational, QWidget *parent)
    : QFrame(parent), _label(plainLabel(text, this)), _informational(informational) {
    setObjectName(QStringLiteral("messageBox"));
    _label->setObjectName(QStringLiteral("messageBoxText"));
    _label->setWordWrap(true);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(_label);
    _updateColours();
}

QString MessageBox::text() const {
    return _label->text();
}

void MessageBox::setMessage(const QString &text, bool informational) {
    _label->setText(text);
    _informational = informational;
    _updateColours();
    // The label repaints itself on a new text, but the frame's tone may have changed too.
    update();
}

void MessageBox::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    const DesktopColors colours = DesktopColors::of(palette());
    QColor tone = _informational ? colours.success : colours.error;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tone;
    fill.setAlphaF(0.12);
    painter.setBrush(fill);
    painter.setPen(QPen(tone, 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// The label carries its own palette, so it has to be coloured anew. That changes the label's
// palette and not the box's, so this handler does not trigger itself.
void MessageBox::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _updateColours();
}

void MessageBox::_updateColours() {
    const DesktopColors colours = DesktopColors::of(palette());
    QPalette labelPalette = _label->palette();
    labelPalette.setColor(QPalette::WindowText, _informational ? colours.success : colours.error);
    _label->setPalette(labelPalette);
}

} // namespace ostrel
