#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace ostrel {

// A settings slider: an icon, a bold label, the value as a whole percentage
// at the right, and a slider from 0 to 1. It reports every change and, when
// the pointer lets it go or a key step ends, the release.
class SettingsSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSteps = 100;

    SettingsSlider(const QString &icon, const QString &label, QWidget *parent = nullptr);

    static QString percentText(double value);

    // Clamped to 0..1; reports nothing.
    void setValue(double value);
    double value() const;
    QString valueText() const;
    QSlider *slider() const { return _slider; }

Q_SIGNALS:
    void changed(double value);
    void released(double value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _updateIcon();

    QString _iconName;
    QLabel *_icon;
    QLabel *_value;
    QSlider *_slider;
};

} // namespace ostrel
