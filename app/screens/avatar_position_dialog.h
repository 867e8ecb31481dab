#pragma once

#include "app/screens/avatar_picture.h"

#include <QDialog>
#include <QImage>
#include <qcorotask.h>

#include <optional>

class QSlider;

namespace ostrel {

// The circle over the picture: drag to move it, the wheel (or a pinch) to
// zoom, arrow keys and +/− from the keyboard.
class AvatarViewportWidget : public QWidget {
    Q_OBJECT
public:
    AvatarViewportWidget(const QImage &picture, AvatarViewport *viewport, QWidget *parent = nullptr);

    QSize sizeHint() const override;

Q_SIGNALS:
    void zoomChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    QImage _picture;
    AvatarViewport *_viewport;
};

// "Position Avatar": the picture in a circle; "Use Avatar" gives the square
// inside the circle as a 512-pixel PNG in Base64.
class AvatarPositionDialog : public QDialog {
    Q_OBJECT
public:
    AvatarPositionDialog(const QImage &picture, double screenWidth, QWidget *parent = nullptr);

    AvatarViewport &viewport() { return _viewport; }
    QSlider *slider() const { return _slider; }
    // The encoded avatar once "Use Avatar" was pressed.
    std::optional<QString> avatar() const { return _result; }

    // Opens the dialog over `context`; the avatar, or nothing on "Cancel".
    static QCoro::Task<std::optional<QString>> ask(QWidget *context, QImage picture);

private:
    void _use();

    QImage _picture;
    AvatarViewport _viewport;
    QSlider *_slider = nullptr;
    std::optional<QString> _result;
};

} // namespace ostrel
