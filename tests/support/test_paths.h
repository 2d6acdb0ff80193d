#pragma once

// Files a test reaches at run time (helper programs, data folders) are named relative to the test
// executable (vantery_test_paths in cmake/Vantery.cmake), so that the compile is the same from
// every clone; this turns such a name into a path.

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

namespace vantery::test {

inline QString besideTest(const char *relative) {
    static const QString dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return QDir::cleanPath(QDir(dir).filePath(QString::fromUtf8(relative)));
}

}  // namespace vantery::test
