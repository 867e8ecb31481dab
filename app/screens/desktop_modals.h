#pragma once

#include <QDialog>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace ostrel {

// "Back" with a back arrow: closes the dialog or sheet it sits in, if any.
class DesktopModalBackButton : public QPushButton {
    Q_OBJECT
public:
    explicit DesktopModalBackButton(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _pop();
    void _updateIcon();
};

struct DesktopBottomSheetOptions {
    // Largest size of the sheet; the window bounds it anyway.
    std::optional<QSize> constraints;
    // The sheet may grow to the window's full height (else 9/16 of it).
    bool isScrollControlled = false;
    bool showBackButton = true;
    bool showDragHandle = false;
    bool useSafeArea = false;
    // A fixed share of the window's height instead of the content's; with the
    // drag handle, dragging it moves the share within the range.
    std::optional<double> heightFactor;
    double minHeightFactor = 0.0;
    double maxHeightFactor = 1.0;
};

// A modal sheet along the bottom of its window.
class DesktopBottomSheet : public QDialog {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(DesktopBottomSheet *sheet)>;

    DesktopBottomSheet(const Builder &builder, QWidget *context, const DesktopBottomSheetOptions &options);
    ~DesktopBottomSheet() override;

    // The share of the window's height, when the options fix one.
    std::optional<double> heightFactor() const { return _options.heightFactor; }

    QWidget *content() const { return _content; }
    // The shade over the window behind the sheet while it is open.
    QWidget *scrim() const { return _scrim; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _fit();

    DesktopBottomSheetOptions _options;
    QWidget *_content = nullptr;
    QWidget *_body = nullptr;
    QPointer<QWidget> _scrim;
    bool _attached = false;
    // The global y where a drag of the handle began, and the share then.
    std::optional<int> _dragFrom;
    double _dragFactor = 0.0;
};

// Builds and opens a bottom sheet over `context`'s window; it deletes itself
// when closed. With `showBackButton` the content sits under a left-aligned
// DesktopModalBackButton.
DesktopBottomSheet *showDesktopModalBottomSheet(const DesktopBottomSheet::Builder &builder, QWidget *context,
                                                const DesktopBottomSheetOptions &options = {});

// Completes once `sheet` has closed (at once for none). The keyboard starts on
// the focus proxy of the sheet's content, when it names one.
QCoro::Task<> desktopSheetClosed(DesktopBottomSheet *sheet);

struct DesktopAlertDialogOptions {
    bool scrollable = false;
};

// An alert dialog (not yet shown) whose action row begins with a
// DesktopModalBackButton followed by `actions`. The dialog takes the buttons.
QDialog *desktopAlertDialog(const QList<QAbstractButton *> &actions, QWidget *content, const QString &title,
                            QWidget *context, const DesktopAlertDialogOptions &options = {});

// A notice box: informational notices green, errors red.
class MessageBox : public QFrame {
    Q_OBJECT
public:
    MessageBox(const QString &text, bool informational, QWidget *parent = nullptr);

    QString text() const;
    bool isInformational() const { return _informational; }
    void setMessage(const QString &text, bool informational);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _updateColours();

    QLabel *_label;
    bool _informational;
};

} // namespace ostrel
