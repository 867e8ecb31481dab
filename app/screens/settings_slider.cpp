/*
 * Wraps a horizontal QSlider of whole steps as a value from 0 to 1, with an icon, a label and a
 * percentage above it. User movement arrives through valueChanged, which refreshes the text and
 * emits changed(), while setValue() blocks that signal and refreshes the text itself. An event
 * filter on the inner slider turns the end of a drag, click or key step into released().
 */
#include "app/screens/settings_slider.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel {

namespace {

// Keys that move a QSlider; letting go of others, such as Tab, must not count as a release.
bool isStepKey(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

SettingsSlider::SettingsSlider(const QString &icon, const QString &label, QWidget *parent)
    : QWidget(parent), _iconName(icon), _icon(plainLabel(this)), _value(plainLabel(this)),
      _slider(new QSlider(Qt::Horizontal, this)) {
    auto *title = plainLabel(label, this);
    QFont bold = desktopFont(TextRole::Body, this);
    bold.setBold(true);
    title->setFont(bold);
    _value->setObjectName(QStringLiteral("settingsSliderValue"));
    _value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _slider->setRange(0, kSteps);
    _slider->setSingleStep(1);
    _slider->setPageStep(10);
    _slider->setFocusPolicy(Qt::StrongFocus);
    _slider->setAccessibleName(label);
    _slider->installEventFilter(this);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(_icon);
    header->addWidget(title, 1);
    header->addWidget(_value);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(header);
    layout->addWidget(_slider);
    _updateIcon();
    setValue(1.0);

    connect(_slider, &QSlider::valueChanged, this, [this] {
        _value->setText(valueText());
        _slider->setAccessibleDescription(valueText());
        Q_EMIT changed(value());
    });
}

QString SettingsSlider::percentText(double value) {
    const double clamped = std::isfinite(value) ? qBound(0.0, value, 1.0) : 0.0;
    return QString::number(qRound(clamped * 100)) + QLatin1Char('%');
}

void SettingsSlider::setValue(double value) {
    const double clamped = std::isfinite(value) ? qBound(0.0, value, 1.0) : 0.0;
    {
        // Blocking the signal keeps a programmatic update from being reported as a user change,
        // but it also skips the connected lambda, hence the text updates below. An input of 0.456
        // lands on step 46, so value() then returns 0.46.
        const QSignalBlocker quiet(_slider);
        _slider->setValue(qRound(clamped * kSteps));
    }
    _value->setText(valueText());
    _slider->setAccessibleDescription(valueText());
}

double SettingsSlider::value() const {
    return double(_slider->value()) / kSteps;
}

QString SettingsSlider::valueText() const {
    return percentText(value());
}

bool SettingsSlider::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _slider)
        return QWidget::eventFilter(watched, event);
    // A drag, a click on the groove and a key step each end as the button or key goes up.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            const bool handled = QWidget::eventFilter(watched, event);
            // The filter runs before the slider has handled the release. Queuing the signal lets
            // the slider settle first, so value() is read at its final position, and using this as
            // context drops the call if the widget is destroyed meanwhile.
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT released(value()); }, Qt::QueuedConnection);
            return handled;
        }
    } else if (event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The slider moves on key press, so the value is already final here. Auto-repeat releases
        // are skipped, so holding a key reports once, when it is let go.
        if (!key->isAutoRepeat() && isStepKey(key->key()))
            Q_EMIT released(value());
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsSlider::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The icon is a pixmap drawn in a palette colour, so it does not follow a new palette by
    // itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        _updateIcon();
}

void SettingsSlider::_updateIcon() {
    _icon->setPixmap(iconPixmap(_iconName, palette().color(QPalette::WindowText), 20, devicePixelRatioF()));
}

} // namespace ostrel
