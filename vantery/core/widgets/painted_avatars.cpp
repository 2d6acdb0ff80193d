/*
 * Draws round avatars for code that paints by itself, with a person's initials where no picture is
 * at hand. A request for a picture answers at once, from memory or with a null pixmap, and starts
 * a coroutine the first time. When that stores the picture it emits arrived(), after which the
 * same request finds it.
 */
#include "vantery/core/widgets/painted_avatars.h"

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/widgets/avatar_picture.h"

namespace vantery {

namespace {

// await-safe: `pictures` is the owner's, read after the waits only once `*alive` says it lives
QCoro::Task<void> loadInto(QPointer<PaintedAvatars> owner, std::shared_ptr<bool> alive, QHash<QString, QPixmap> *pictures,
                           QString slot, QSize pixels, AvatarServices services, AvatarRef ref) {
    QImage image;
    // Decides two things below: whether a first failure is logged, and whether a second attempt
    // follows.
    const bool cached = services.files && services.files->keeps(ref);
    try {
        auto loading = loadAvatarPicture(services, ref);
        image = co_await std::move(loading);
    } catch (...) {
        if (!cached) logSafe(QStringLiteral("avatars: a picture was not loaded"), std::current_exception());
    }
    if (image.isNull() && cached && *alive) {
        // Not in the organisation's cache after all: through its link.
        services.files.reset();
        try {
            auto loading = loadAvatarPicture(services, ref);
            image = co_await std::move(loading);
        } catch (...) {
            logSafe(QStringLiteral("avatars: a picture was not loaded"), std::current_exception());
        }
    }
    // `pictures` points into the owner, so it may be touched only after this check.
    if (!*alive || !owner || image.isNull()) co_return;
    // Fills the square and crops the overhang: 200x100 for 40x40 scales to 80x40, then the middle
    // is cut from x = 20.
    const QImage cover = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect middle((cover.width() - pixels.width()) / 2, (cover.height() - pixels.height()) / 2, pixels.width(),
                       pixels.height());
    pictures->insert(slot, QPixmap::fromImage(cover.copy(middle)));
    Q_EMIT owner->arrived();
}

}  // namespace

PaintedAvatars::PaintedAvatars(AvatarServices services, QObject *parent) : QObject(parent), _services(std::move(services)) {}

// Running loads share this flag and see it after the owner is gone.
PaintedAvatars::~PaintedAvatars() { *_alive = false; }

QPixmap PaintedAvatars::picture(const AvatarRef &ref, QSize pixels) {
    if (!ref.key || ref.key->isEmpty() || pixels.isEmpty()) return {};
    // The size is part of the slot, so each size is loaded and kept separately.
    const QString slot = ref.target + u'/' + ref.id + u'/' + ref.userId + u'/' + *ref.key + u'@' +
                         QString::number(pixels.width()) + u'x' + QString::number(pixels.height());
    if (auto it = _pictures.constFind(slot); it != _pictures.constEnd()) return *it;
    // A slot stays marked after a failed load, so repaints do not start it again.
    if (_asked.contains(slot)) return {};
    _asked.insert(slot);
    loadInto(QPointer<PaintedAvatars>(this), _alive, &_pictures, slot, pixels, _services, ref);
    return {};
}

QPixmap PaintedAvatars::memberPicture(const QString &orgId, const QString &userId, const std::optional<QString> &key,
                                      double radius, qreal devicePixelRatio) {
    if (!key || key->isEmpty()) return {};
    // Rounded up to whole device pixels: radius 10.5 at ratio 1.5 gives 31.5, so 32.
    const int side = int(std::ceil(radius * 2 * devicePixelRatio));
    QPixmap shown = picture(AvatarRef{QStringLiteral("orgMember"), orgId, userId, key}, QSize(side, side));
    // Set on this copy; the stored pixmap keeps its own ratio.
    if (!shown.isNull()) shown.setDevicePixelRatio(devicePixelRatio);
    return shown;
}

void paintCircularPicture(QPainter &painter, const QRectF &box, const QPixmap &picture) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(box);
    // Intersects with the clip the caller has set, where replacing it would let the picture paint
    // outside.
    painter.setClipPath(circle, Qt::IntersectClip);
    painter.drawPixmap(box, picture, QRectF(picture.rect()));
    painter.restore();
}

void paintPersonAvatar(QPainter &painter, const QRectF &box, const QString &name, const QString &colorKey,
                       const QPixmap &picture) {
    if (!picture.isNull()) return paintCircularPicture(painter, box, picture);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(InitialsAvatar::colorFor(colorKey.isEmpty() ? name : colorKey)));
    painter.drawEllipse(box);
    QFont font = painter.font();
    // A pixel size must be above zero, hence the floor of 1 for tiny boxes; a box 40 high gives
    // 16.
    font.setPixelSize(std::max(1, qRound(0.4 * box.height())));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, initialsOf(name));
    painter.restore();
}

}  // namespace vantery
