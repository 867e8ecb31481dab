#pragma once

#include <QByteArray>
#include <QImage>

namespace ostrel {

// A picture decoded from untrusted bytes, turned upright. Its declared size is
// checked before anything is decoded, so a small file that claims a huge
// picture never gets its pixels allocated. With `maxSide`, a larger picture is
// decoded within that square.
struct UprightImage {
    enum class Problem { None, Unsupported, Unreadable };

    QImage image;
    Problem problem = Problem::None;

    static UprightImage decode(const QByteArray &bytes, qint64 maxPixels, int maxSide = 0);
};

} // namespace ostrel
