#pragma once

#include <QString>

namespace ostrel::test {

// Where the build put things. Kept out of compile definitions so that a build
// folder of another name still hits the compiler cache.
QString sourceDir();
QString gatewayBinary();
QString desktopBinary();

} // namespace ostrel::test
