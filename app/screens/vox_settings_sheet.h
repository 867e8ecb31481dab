#pragma once

#include "app/live/vox_detector.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QSlider;

namespace ostrel {

class Clock;
class ClockTimer;

// What the VOX sheet shows and how its controls keep each other in range.
namespace voxSheet {

inline constexpr int kRefreshMs = 90;
inline constexpr int kMinDb = -70;
inline constexpr int kMaxDb = -10;
inline constexpr double kHeightFactor = 0.88;
inline constexpr double kMinHeightFactor = 0.60;
inline constexpr double kMaxHeightFactor = 0.96;

// 0..1000 in steps of 100.
QList<int> attackTimes();
// 0..1000 in steps of 100, then 1500 and 2000.
QList<int> releaseTimes();
QList<int> antiTripTimes();
// The entry closest to `ms`; the lower one of two equally close.
int nearestEntry(int ms, const QList<int> &entries);
// "Immediate" for 0, else "300 ms".
QString timeLabel(int ms);
// The activation threshold stays within (release + 3)..-10 dBFS.
double keepActivation(double wanted, double releaseDb);
// The release threshold stays within -70..(activation - 3) dBFS.
double keepRelease(double wanted, double activationDb);
// "Live input: -42.5 dBFS  -  VOX ACTIVE" (or "VOX IDLE" below the activation threshold).
QString liveLine(double levelDb, double activationDb);
// Where a level sits on the bar: (level + 70) / 60, within 0..1.
double barFraction(double levelDb);
// "-45 dBFS".
QString thresholdLabel(double db);

} // namespace voxSheet

// The live input level on a bar, with the release and activation thresholds
// marked at the same scale.
class VoxLevelBar : public QWidget {
    Q_OBJECT
public:
    explicit VoxLevelBar(QWidget *parent = nullptr);

    void setLevels(double levelDb, double activationDb, double releaseDb);
    double level() const { return _level; }
    double fill() const { return voxSheet::barFraction(_level); }

    QSize sizeHint() const override { return {320, 18}; }
    QSize minimumSizeHint() const override { return {120, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _level = VoxDetector::kIdleLevelDb;
    double _activation = -60;
    double _release = -70;
};

// "VOX PTT Settings": the live level of the captured audio against the two
// thresholds, and the attack, release and anti-trip times. Answers the five
// values on "Save Settings".
class VoxSettingsSheet : public QWidget {
    Q_OBJECT
public:
    // `liveLevel` reads the session's current level; it is read every 90 ms on `clock`.
    VoxSettingsSheet(const VoxSettings &current, std::function<double()> liveLevel, Clock &clock,
                     QWidget *parent = nullptr);

    const VoxSettings &values() const { return _values; }
    QString liveText() const;
    VoxLevelBar *levelBar() const { return _bar; }
    QSlider *activationSlider() const { return _activation; }
    QSlider *releaseSlider() const { return _release; }

Q_SIGNALS:
    void saved(const ostrel::VoxSettings &values);
    void cancelled();

private:
    QComboBox *_timeChoice(const QString &name, const QList<int> &entries, int current,
                           int VoxSettings::*field);
    void _refresh();
    void _showThresholds();

    VoxSettings _values;
    std::function<double()> _liveLevel;
    ClockTimer *_timer = nullptr;
    QLabel *_live = nullptr;
    VoxLevelBar *_bar = nullptr;
    QSlider *_activation = nullptr;
    QSlider *_release = nullptr;
    QLabel *_activationValue = nullptr;
    QLabel *_releaseValue = nullptr;
};

// Opens the sheet over `context`'s window and waits: the chosen values, or
// nothing when it closed without saving.
QCoro::Task<std::optional<VoxSettings>> showVoxSettingsSheet(QWidget *context, VoxSettings current,
                                                             std::function<double()> liveLevel, Clock &clock);

} // namespace ostrel
