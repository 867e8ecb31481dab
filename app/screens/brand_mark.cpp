/*
 * Draws the logo with rounded corners and stacks it above a tagline for the login page. LoginBrand
 * owns the sizes: setNarrow switches mark, font and gaps together between a wide and a compact
 * set, and passes the mark's new size to BrandMark, which resizes and repaints itself.
 */
#include "app/screens/brand_mark.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

BrandMark::BrandMark(int size, QWidget *parent) : QWidget(parent), _size(size) {
    setObjectName(QStringLiteral("brandMark"));
    setAccessibleName(tr("Ostrel logo"));
    setFixedSize(size, size);
}

void BrandMark::setMarkSize(int size) {
    if (size == _size)
        return;
    _size = size;
    setFixedSize(size, size);
    update();
}

void BrandMark::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The corner radius grows with the mark: 112 gives 20.16 and 72 gives 12.96.
    clip.addRoundedRect(QRectF(0, 0, _size, _size), 0.18 * _size, 0.18 * _size);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, _size, _size), logoPixmap(_size, devicePixelRatioF()));
}

LoginBrand::LoginBrand(QWidget *parent)
    : QWidget(parent), _mark(new BrandMark(112, this)),
      _tagline(plainLabel(tr("Instant Voice. Anywhere."), this)), _layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("loginBrand"));
    _tagline->setObjectName(QStringLiteral("loginTagline"));
    _tagline->setAlignment(Qt::AlignCenter);
    _tagline->setWordWrap(true);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addWidget(_mark, 0, Qt::AlignHCenter);
    _layout->addSpacing(14);
    _layout->addWidget(_tagline);
    _layout->addSpacing(28);
    // setNarrow returns early when nothing changes. The sizes above are already the wide ones, but
    // the tagline's font is set only there.
    _narrow = true; // forces the first update
    setNarrow(false);
}

void LoginBrand::setNarrow(bool narrow) {
    if (narrow == _narrow)
        return;
    _narrow = narrow;
    _mark->setMarkSize(narrow ? 72 : 112);
    QFont font = _tagline->font();
    font.setPixelSize(narrow ? 15 : 20);
    font.setWeight(QFont::DemiBold);
    _tagline->setFont(font);
    // Items: mark, gap, tagline, gap.
    _layout->itemAt(1)->spacerItem()->changeSize(0, narrow ? 8 : 14);
    // Both gaps are found by position, so an item added before them shifts these indexes and
    // spacerItem could return null.
    _layout->itemAt(3)->spacerItem()->changeSize(0, narrow ? 14 : 28);
    // A layout doesn't notice changeSize on its spacers; without this the old gaps could remain.
    _layout->invalidate();
    // The page around the brand lays out again for its new height.
    updateGeometry();
}

} // namespace ostrel
