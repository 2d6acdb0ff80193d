/*
 * Swaps what follows the last dot for ".jpg": "a.b.png" gives "a.b.jpg", and ".png" gives
 * "photo.jpg".
 */
#include "vantery/features/files/domain/picked_file.h"

namespace vantery::files {

QString jpegFileName(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    if (base.isEmpty()) base = QStringLiteral("photo");
    return base + QStringLiteral(".jpg");
}

}  // namespace vantery::files
