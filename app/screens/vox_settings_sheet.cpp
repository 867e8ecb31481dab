/*
 * Lets the user edit voice-activation thresholds and times against a live input level, and hands
 * back the result when the modal sheet closes. The widget edits its own copy, _values: sliders and
 * time boxes write into it, and _showThresholds writes the corrected thresholds back to the
 * controls. A repeating timer drives _refresh, which passes one level reading to both the text
 * line and the bar. Saving emits the whole copy; showVoxSettingsSheet stores it, closes the sheet
 * and returns it from the coroutine, while any other way of closing returns nothing.
 */
#include "app/screens/vox_settings_sheet.h"

#include "app/core/clock.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrel {

namespace voxSheet {

namespace {
QList<int> hundreds() {
    QList<int> entries;
    for (int ms = 0; ms <= 1000; ms += 100)
        entries << ms;
    return entries;
}
} // namespace

QList<int> attackTimes() {
    return hundreds();
}

QList<int> releaseTimes() {
    return hundreds() << 1500 << 2000;
}

QList<int> antiTripTimes() {
    return hundreds();
}

// Expects ascending entries for its tie rule: only a strictly smaller distance replaces the best
// one, so 250 between 200 and 300 stays at 200. An empty list returns the input unchanged.
int nearestEntry(int ms, const QList<int> &entries) {
    if (entries.isEmpty())
        return ms;
    int best = entries.first();
    for (int entry : entries) {
        // The subtraction is done in 64 bits because the difference of two extreme ints does not
        // fit in an int.
        if (std::abs(qint64(entry) - ms) < std::abs(qint64(best) - ms))
            best = entry;
    }
    return best;
}

QString timeLabel(int ms) {
    return ms == 0 ? QObject::tr("Immediate") : QObject::tr("%1 ms").arg(ms);
}

// Moves the wanted value rather than the other threshold: with a 3 dB gap and release at -40, a
// wanted -50 becomes -37. The inner min keeps the lower bound from passing kMaxDb, since
// std::clamp is undefined when its bounds cross; release at -12 would otherwise ask for at least
// -9, and gets -10.
double keepActivation(double wanted, double releaseDb) {
    return std::clamp(wanted, std::min(releaseDb + VoxSettings::kMinGapDb, double(kMaxDb)), double(kMaxDb));
}

// Mirror of keepActivation: with activation at -40, a wanted -30 becomes -43. The inner max stops
// the upper bound at kMinDb, so activation at -69 yields -70 instead of crossed bounds.
double keepRelease(double wanted, double activationDb) {
    return std::clamp(wanted, double(kMinDb),
                      std::max(activationDb - VoxSettings::kMinGapDb, double(kMinDb)));
}

// Looks only at the activation threshold and keeps no history. A level between release and
// activation therefore reads as idle here, as does NaN, for which the comparison is false.
QString liveLine(double levelDb, double activationDb) {
    const QString state = levelDb >= activationDb ? QObject::tr("VOX ACTIVE") : QObject::tr("VOX IDLE");
    return QObject::tr("Live input: %1 dBFS  -  %2").arg(QString::number(levelDb, 'f', 1), state);
}

double barFraction(double levelDb) {
    // NaN would pass through std::clamp unchanged and end up in the bar's drawing coordinates.
    if (std::isnan(levelDb))
        return 0.0;
    // For example -40 gives (-40 + 70) / 60 = 0.5; levels outside the scale stick to its ends.
    return std::clamp((levelDb - kMinDb) / double(kMaxDb - kMinDb), 0.0, 1.0);
}

QString thresholdLabel(double db) {
    // Rounds the same way as the slider position in _showThresholds, so both show the same whole
    // number: -44.5 becomes -45.
    return QObject::tr("%1 dBFS").arg(std::lround(db));
}

} // namespace voxSheet

VoxLevelBar::VoxLevelBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("voxLevelBar"));
    setAccessibleName(tr("Input level"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores all three values together and schedules one repaint. The accessible description repeats
// the live line, so a screen reader gets the state that is otherwise shown by colour.
void VoxLevelBar::setLevels(double levelDb, double activationDb, double releaseDb) {
    _level = levelDb;
    _activation = activationDb;
    _release = releaseDb;
    setAccessibleDescription(voxSheet::liveLine(levelDb, activationDb));
    update();
}

void VoxLevelBar::paintEvent(QPaintEvent *) {
    const DesktopColors colours = DesktopColors::of(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 4, -1, -4);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(palette().color(QPalette::AlternateBase));
    painter.drawRoundedRect(track, 4, 4);
    const double fraction = fill();
    // Skipped at zero so that no empty rounded shape is drawn for a level at or below the scale's
    // start.
    if (fraction > 0) {
        QRectF filled = track;
        filled.setWidth(track.width() * fraction);
        painter.setPen(Qt::NoPen);
        // Uses the same comparison as liveLine, so the colour changes exactly when the text does.
        painter.setBrush(_level >= _activation ? colours.success : colours.info);
        painter.drawRoundedRect(filled, 4, 4);
    }
    // Markers span the whole height so they read over the fill.
    const auto marker = [&](double db, const QColor &colour) {
        const double x = track.left() + track.width() * voxSheet::barFraction(db);
        painter.setPen(QPen(colour, 3));
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    };
    marker(_release, colours.warning);
    // Drawn last, so the activation marker stays visible where the two overlap.
    marker(_activation, colours.error);
}

VoxSettingsSheet::VoxSettingsSheet(const VoxSettings &current, std::function<double()> liveLevel,
                                   Clock &clock, QWidget *parent)
    : QWidget(parent), _values(current), _liveLevel(std::move(liveLevel)) {
    setObjectName(QStringLiteral("voxSettingsSheet"));
    // The time boxes offer only listed values. Snapping the copy first makes what is shown equal
    // to what is saved, even if the user touches nothing: a release time of 1750 is shown and
    // saved as 1500.
    _values.attackMs = voxSheet::nearestEntry(_values.attackMs, voxSheet::attackTimes());
    _values.releaseMs = voxSheet::nearestEntry(_values.releaseMs, voxSheet::releaseTimes());
    _values.antiTripMs = voxSheet::nearestEntry(_values.antiTripMs, voxSheet::antiTripTimes());

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto *title = plainLabel(tr("VOX PTT Settings"), this);
    title->setObjectName(QStringLiteral("voxSettingsTitle"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    layout->addWidget(title);
    auto *intro = plainLabel(tr("Radio audio starts PTT when it crosses the activation threshold."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    _live = plainLabel(this);
    _live->setObjectName(QStringLiteral("voxLiveLine"));
    _live->setFont(desktopFont(TextRole::Label, this));
    layout->addWidget(_live);
    _bar = new VoxLevelBar(this);
    layout->addWidget(_bar);

    // Builds a caption and value row with its slider below. The value label is handed out through
    // a reference to the pointer, which lets one lambda fill either member.
    const auto slider = [this, layout](const QString &name, QLabel *&value) {
        auto *row = new QHBoxLayout;
        auto *caption = plainLabel(name, this);
        row->addWidget(caption, 1);
        value = plainLabel(this);
        row->addWidget(value);
        layout->addLayout(row);
        auto *control = new QSlider(Qt::Horizontal, this);
        control->setRange(voxSheet::kMinDb, voxSheet::kMaxDb);
        control->setSingleStep(1);
        control->setPageStep(5);
        control->setAccessibleName(name);
        caption->setBuddy(control);
        layout->addWidget(control);
        return control;
    };
    _activation = slider(tr("Activation threshold"), _activationValue);
    _activation->setObjectName(QStringLiteral("voxActivationSlider"));
    _activationValue->setObjectName(QStringLiteral("voxActivationValue"));
    _release = slider(tr("Release threshold"), _releaseValue);
    _release->setObjectName(QStringLiteral("voxReleaseSlider"));
    _releaseValue->setObjectName(QStringLiteral("voxReleaseValue"));
    // Needs both sliders, both value labels, the live line and the bar to exist, because it also
    // runs _refresh.
    _showThresholds();
    // The slider can be dragged past the permitted gap; the stored value is clamped and then
    // written back, so the handle returns to the nearest permitted position.
    connect(_activation, &QSlider::valueChanged, this, [this](int db) {
        _values.activationDb = voxSheet::keepActivation(db, _values.releaseDb);
        _showThresholds();
    });
    connect(_release, &QSlider::valueChanged, this, [this](int db) {
        _values.releaseDb = voxSheet::keepRelease(db, _values.activationDb);
        _showThresholds();
    });

    auto *times = new QWidget(this);
    auto *grid = new QVBoxLayout(times);
    grid->setContentsMargins(0, 4, 0, 0);
    // The member pointer names the field a box reads and writes, so the three times share this
    // code.
    const auto addTime = [&](const QString &name, const char *objectName, const QList<int> &entries,
                             int VoxSettings::*field) {
        auto *caption = plainLabel(name, times);
        grid->addWidget(caption);
        QComboBox *choice = _timeChoice(name, entries, _values.*field, field);
        choice->setObjectName(QString::fromLatin1(objectName));
        choice->setParent(times);
        caption->setBuddy(choice);
        grid->addWidget(choice);
    };
    addTime(tr("Activation time"), "voxAttackTime", voxSheet::attackTimes(), &VoxSettings::attackMs);
    addTime(tr("Deactivation time"), "voxReleaseTime", voxSheet::releaseTimes(), &VoxSettings::releaseMs);
    addTime(tr("Squelch anti-trip"), "voxAntiTripTime", voxSheet::antiTripTimes(), &VoxSettings::antiTripMs);
    layout->addWidget(times);
    layout->addStretch(1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("voxCancel"));
    connect(cancel, &QPushButton::clicked, this, &VoxSettingsSheet::cancelled);
    actions->addWidget(cancel);
    auto *save = new QPushButton(tr("Save Settings"), this);
    save->setObjectName(QStringLiteral("voxSave"));
    save->setDefault(true);
    // Sends the values as they stand at the click. Closing is left to whoever listens, as the
    // widget does not know its sheet.
    connect(save, &QPushButton::clicked, this, [this] { Q_EMIT saved(_values); });
    actions->addWidget(save);
    layout->addLayout(actions);
    setFocusProxy(_activation);

    _timer = clock.createTimer(this);
    connect(_timer, &ClockTimer::timeout, this, &VoxSettingsSheet::_refresh);
    _timer->start(voxSheet::kRefreshMs);
    _refresh();
}

QComboBox *VoxSettingsSheet::_timeChoice(const QString &name, const QList<int> &entries, int current,
                                         int VoxSettings::*field) {
    auto *choice = new QComboBox(this);
    choice->setAccessibleName(name);
    for (int ms : entries)
        choice->addItem(voxSheet::timeLabel(ms), ms);
    // indexOf gives -1 for an unlisted value, which falls back to the first entry. The constructor
    // snaps the times beforehand, so its own calls find a match.
    choice->setCurrentIndex(std::max(0, int(entries.indexOf(current))));
    // Connected only after filling: adding the first item to an empty box makes it current, and
    // the handler would then overwrite the stored time with that entry.
    connect(choice, &QComboBox::currentIndexChanged, this,
            [this, choice, field] { _values.*field = choice->currentData().toInt(); });
    return choice;
}

QString VoxSettingsSheet::liveText() const {
    return _live->text();
}

// Reads the level once and uses it for both displays, so text and bar cannot disagree. Without a
// level function it shows the idle level.
void VoxSettingsSheet::_refresh() {
    const double level = _liveLevel ? _liveLevel() : VoxDetector::kIdleLevelDb;
    _live->setText(voxSheet::liveLine(level, _values.activationDb));
    _bar->setLevels(level, _values.activationDb, _values.releaseDb);
}

void VoxSettingsSheet::_showThresholds() {
    // The setValue calls below can emit valueChanged, which would re-enter the slider handlers. It
    // would also feed rounded positions back into _values; blocked, a stored -44.5 survives
    // although the slider stands at -45.
    const QSignalBlocker activation(_activation);
    const QSignalBlocker release(_release);
    _activation->setValue(int(std::lround(_values.activationDb)));
    _release->setValue(int(std::lround(_values.releaseDb)));
    _activationValue->setText(voxSheet::thresholdLabel(_values.activationDb));
    _releaseValue->setText(voxSheet::thresholdLabel(_values.releaseDb));
    _activation->setAccessibleDescription(_activationValue->text());
    _release->setAccessibleDescription(_releaseValue->text());
    // The live state depends on the activation threshold, so it is updated at once instead of at
    // the next timer tick.
    if (_live)
        _refresh();
}

QCoro::Task<std::optional<VoxSettings>>
showVoxSettingsSheet(QWidget *context, VoxSettings current, std::function<double()> liveLevel, Clock &clock) {
    // Shared between this coroutine and the save handler, so the handler can write to it whichever
    // of the two ends first. It stays empty unless saving fills it.
    auto answer = std::make_shared<std::optional<VoxSettings>>();
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    options.heightFactor = voxSheet::kHeightFactor;
    options.minHeightFactor = voxSheet::kMinHeightFactor;
    options.maxHeightFactor = voxSheet::kMaxHeightFactor;
    // The settings and the level function are copied, but the clock is only pointed to, so it must
    // still exist when the content is built.
    Clock *timers = &clock;
    DesktopBottomSheet *sheet = showDesktopModalBottomSheet(
        [answer, current, liveLevel, timers](DesktopBottomSheet *sheet) -> QWidget * {
            // Becomes null once the sheet is destroyed, so a late click does not reach a deleted
            // object.
            QPointer<DesktopBottomSheet> guard(sheet);
            auto *content = new VoxSettingsSheet(current, liveLevel, *timers);
            // The answer is stored before accept, because closing the sheet can resume the
            // coroutine that reads it.
            QObject::connect(content, &VoxSettingsSheet::saved, content,
                             [answer, guard](const VoxSettings &v) {
                                 *answer = v;
                                 if (guard)
                                     guard->accept();
                             });
            QObject::connect(content, &VoxSettingsSheet::cancelled, content, [guard] {
                if (guard)
                    guard->reject();
            });
            return content;
        },
        context, options);
    if (auto *back = sheet->findChild<DesktopModalBackButton *>())
        back->setToolTip(QObject::tr("Back"));
    QCoro::Task<> closing = desktopSheetClosed(sheet);
    // Saving, cancelling and dismissing the sheet all resume here; only the stored answer tells
    // them apart.
    co_await closing;
    co_return *answer;
}

} // namespace ostrel
