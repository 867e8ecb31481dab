/*
 * Shows a picture in a circle, lets the user move and zoom it, and hands back the chosen square as
 * encoded text. The dialog owns one AvatarViewport, which the circle widget changes through a
 * pointer and the slider changes through setZoom. Wheel, key and pinch zooms emit zoomChanged so
 * the slider follows, while slider moves only repaint the circle. ask opens the dialog without
 * blocking and waits on a latch until it finishes or is destroyed.
 */
#include "app/screens/avatar_position_dialog.h"

#include "app/core/latch.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QGestureEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace ostrel {

namespace {

// Maps zoom 1.12..3.0 onto slider steps 0..40, each worth 1.88 / 40 = 0.047. A zoom between steps
// goes to the nearest one: 1.232 is 2.38 steps and gives 2.
int zoomStep(double zoom) {
    const double span = AvatarViewport::kMaxZoom - AvatarViewport::kMinZoom;
    return int(std::lround((zoom - AvatarViewport::kMinZoom) / span * AvatarViewport::kZoomSteps));
}

// The inverse of zoomStep for whole steps: step 20 gives 2.06. Steps outside 0..40 give zooms
// outside the range, which setZoom then limits.
double zoomAt(int step) {
    const double span = AvatarViewport::kMaxZoom - AvatarViewport::kMinZoom;
    return AvatarViewport::kMinZoom + span * step / AvatarViewport::kZoomSteps;
}

} // namespace

// The viewport is borrowed, not owned; painting and input read it through this pointer, so it has
// to stay valid while the widget is in use.
AvatarViewportWidget::AvatarViewportWidget(const QImage &picture, AvatarViewport *viewport, QWidget *parent)
    : QWidget(parent), _picture(picture), _viewport(viewport) {
    setObjectName(QStringLiteral("avatarViewport"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Avatar position"));
    setAccessibleDescription(tr("Arrow keys move the picture; plus and minus zoom."));
    setCursor(Qt::OpenHandCursor);
    const int side = int(viewport->side());
    setFixedSize(side, side);
    grabGesture(Qt::PinchGesture);
}

QSize AvatarViewportWidget::sizeHint() const {
    const int side = int(_viewport->side());
    return {side, side};
}

void AvatarViewportWidget::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double side = _viewport->side();
    const double k = _viewport->scale();
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(circle);
    const QSizeF shown(_picture.width() * k, _picture.height() * k);
    // The same placement that AvatarViewport::crop inverts. Change one without the other and the
    // saved square no longer matches what the circle shows.
    const QPointF topLeft((side - shown.width()) / 2 + _viewport->offset().x(),
                          (side - shown.height()) / 2 + _viewport->offset().y());
    painter.drawImage(QRectF(topLeft, shown), _picture);
    // The ring is drawn without the clip so that its edge stays smooth. Inset by 1 with a pen of
    // 2, its stroke ends exactly at the circle's edge.
    painter.setClipping(false);
    painter.setPen(QPen(palette().color(hasFocus() ? QPalette::Highlight : QPalette::Mid), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
}

// Saves the starting point that later moves are measured from; without it a drag would continue
// from the previous gesture's start.
void AvatarViewportWidget::mousePressEvent(QMouseEvent *event) {
    _viewport->beginGesture(event->position());
    event->accept();
}

void AvatarViewportWidget::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    _viewport->updateGesture(event->position());
    update();
}

void AvatarViewportWidget::wheelEvent(QWheelEvent *event) {
    // One wheel notch reports 120, so a notch multiplies the zoom by 1.1 and finer devices give a
    // fraction of that. From 1.12 one notch up leads to 1.232.
    const double notches = event->angleDelta().y() / 120.0;
    _viewport->setZoom(_viewport->zoom() * std::pow(1.1, notches));
    update();
    Q_EMIT zoomChanged();
}

void AvatarViewportWidget::keyPressEvent(QKeyEvent *event) {
    constexpr double step = 8;
    QPointF move;
    switch (event->key()) {
    case Qt::Key_Left:
        move = {-step, 0};
        break;
    case Qt::Key_Right:
        move = {step, 0};
        break;
    case Qt::Key_Up:
        move = {0, -step};
        break;
    case Qt::Key_Down:
        move = {0, step};
        break;
    // Equal counts as plus, since on many keyboards the plus sign needs Shift on that key.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Goes to the next slider step rather than adding to the exact zoom: 1.232 counts as step
        // 2, so plus gives step 3, or 1.261. Past either end setZoom holds the limit.
        _viewport->setZoom(zoomAt(zoomStep(_viewport->zoom()) + 1));
        update();
        Q_EMIT zoomChanged();
        return;
    case Qt::Key_Minus:
        _viewport->setZoom(zoomAt(zoomStep(_viewport->zoom()) - 1));
        update();
        Q_EMIT zoomChanged();
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    _viewport->setOffset(_viewport->offset() + move);
    update();
}

// Pinches arrive as gesture events, which have no handler of their own in QWidget. The total scale
// factor counts from the start of the pinch, matching updateGesture, which multiplies the zoom
// saved at the start.
bool AvatarViewportWidget::event(QEvent *event) {
    if (event->type() == QEvent::Gesture) {
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            // The pinch centre is in global coordinates, while the viewport works in the widget's
            // own.
            const QPointF focal = mapFromGlobal(pinch->centerPoint());
            if (pinch->state() == Qt::GestureStarted)
                _viewport->beginGesture(focal);
            _viewport->updateGesture(focal, pinch->totalScaleFactor());
            update();
            Q_EMIT zoomChanged();
            return true;
        }
    }
    return QWidget::event(event);
}

AvatarPositionDialog::AvatarPositionDialog(const QImage &picture, double screenWidth, QWidget *parent)
    : QDialog(parent), _picture(picture), _viewport(picture.size(), screenWidth) {
    setObjectName(QStringLiteral("avatarPositionDialog"));
    setWindowTitle(tr("Position Avatar"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *title = plainLabel(tr("Position Avatar"), this);
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    layout->addWidget(title);
    auto *circle = new AvatarViewportWidget(_picture, &_viewport, this);
    layout->addWidget(circle, 0, Qt::AlignHCenter);

    auto *zoomRow = new QHBoxLayout;
    const QColor text = palette().color(QPalette::WindowText);
    auto *out = plainLabel(this);
    out->setPixmap(iconPixmap(QStringLiteral("zoom_out"), text, 20, devicePixelRatioF()));
    zoomRow->addWidget(out);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("avatarZoom"));
    _slider->setAccessibleName(tr("Zoom"));
    _slider->setRange(0, AvatarViewport::kZoomSteps);
    _slider->setValue(zoomStep(_viewport.zoom()));
    zoomRow->addWidget(_slider, 1);
    auto *in = plainLabel(this);
    in->setPixmap(iconPixmap(QStringLiteral("zoom_in"), text, 20, devicePixelRatioF()));
    zoomRow->addWidget(in);
    layout->addLayout(zoomRow);
    connect(_slider, &QSlider::valueChanged, this, [this, circle](int step) {
        // Leaves a zoom between two steps alone when the slider already stands on its nearest
        // step.
        if (step == zoomStep(_viewport.zoom()))
            return;
        _viewport.setZoom(zoomAt(step));
        circle->update();
    });
    connect(circle, &AvatarViewportWidget::zoomChanged, this, [this] {
        // Without the blocker, setValue would call the handler above while the slider is only
        // following the zoom.
        const QSignalBlocker block(_slider);
        _slider->setValue(zoomStep(_viewport.zoom()));
    });

    auto *hint = plainLabel(
        tr("Drag left, right, up, or down inside the circle. Pinch or use the slider to zoom."), this);
    hint->setWordWrap(true);
    hint->setMaximumWidth(int(_viewport.side()) + 80);
    layout->addWidget(hint);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("avatarCancel"));
    auto *use = new QPushButton(tr("Use Avatar"), this);
    use->setObjectName(QStringLiteral("avatarUse"));
    use->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(use, &QPushButton::clicked, this, &AvatarPositionDialog::_use);
    // Gives the circle the keyboard first, so arrow keys and plus or minus work as soon as the
    // dialog opens.
    circle->setFocus();
}

// Encodes before closing, because the finished handler in ask reads the result. If encoding fails
// the dialog is rejected with no result, which the caller sees the same way as Cancel.
void AvatarPositionDialog::_use() {
    try {
        _result = encodeAvatar(_picture, _viewport.crop());
    } catch (const AvatarPictureError &) {
        _result.reset();
        reject();
        return;
    }
    accept();
}

QCoro::Task<std::optional<QString>> AvatarPositionDialog::ask(QWidget *context, QImage picture) {
    const QScreen *screen =
        context && context->screen() ? context->screen() : QGuiApplication::primaryScreen();
    // With no screen known, 400 is assumed, which gives the largest circle: 400 − 104 = 296,
    // limited to 260.
    const double width = screen ? screen->availableGeometry().width() : 400;
    auto *dialog = new AvatarPositionDialog(picture, width, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DesktopBack::attachModal(dialog);
    Latch answered;
    // Shared with the handler, so the answer lives on after the dialog, which deletes itself on
    // closing.
    auto answer = std::make_shared<std::optional<QString>>();
    // finished comes for accept and reject alike, and the avatar is copied here while the dialog
    // still exists.
    connect(dialog, &QDialog::finished, answered.context(), [dialog, answered, answer] {
        *answer = dialog->avatar();
        answered.release();
    });
    // Covers a dialog destroyed without finishing, for example along with its parent; the answer
    // then stays empty and the wait still ends.
    answered.releaseOn(dialog, &QObject::destroyed);
    dialog->open();
    co_await answered.wait();
    const std::optional<QString> result = *answer;
    co_return result;
}

} // namespace ostrel
