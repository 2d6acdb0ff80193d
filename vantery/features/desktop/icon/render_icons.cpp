// Writes the app's icon for the icon theme and beside the executable at build time:
//
//     vantery_render_icons THEME_DIR NOTIFICATION_ICON
//
// THEME_DIR/<n>x<n>/apps/vantery.png for every size the theme lists, and the notification icon.

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <cstdio>

#include "vantery/features/desktop/icon/app_icon.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantery_render_icons THEME_DIR NOTIFICATION_ICON\n");
        return 2;
    }
    const QString theme = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString dir = theme + QStringLiteral("/%1x%1/apps").arg(size);
        if (!QDir().mkpath(dir) || !vantery::appIconImage(size).save(dir + QStringLiteral("/vantery.png"))) {
            std::fprintf(stderr, "vantery_render_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    const QString note = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(QFileInfo(note).absolutePath()) || !vantery::appIconImage(128).save(note)) {
        std::fprintf(stderr, "vantery_render_icons: cannot write %s\n", qPrintable(note));
        return 1;
    }
    return 0;
}
