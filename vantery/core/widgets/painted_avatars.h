#pragma once

// Avatar pictures for painted rows (thread lines, lists, cards) that have no avatar widget of
// their own: asked for while painting, loaded once per picture and size through the same sources
// as RemoteAvatar, null until they are there (the row paints its initials meanwhile); `arrived`
// tells the views to paint again.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtGui/QPixmap>
#include <memory>
#include <optional>

#include "vantery/core/widgets/remote_avatar.h"

class QPainter;
class QRectF;

namespace vantery {

class PaintedAvatars : public QObject {
    Q_OBJECT
public:
    explicit PaintedAvatars(AvatarServices services, QObject *parent = nullptr);
    ~PaintedAvatars() override;

    // The picture of `ref` cut to a square of `pixels` device pixels, or null: while it loads, when
    // there is none, or when it could not be had (not asked again).
    QPixmap picture(const AvatarRef &ref, QSize pixels);
    // An organisation member's picture for a circle of `radius` logical pixels; null without a key.
    QPixmap memberPicture(const QString &orgId, const QString &userId, const std::optional<QString> &key, double radius,
                          qreal devicePixelRatio);

Q_SIGNALS:
    void arrived();

private:
    AvatarServices _services;
    QHash<QString, QPixmap> _pictures;  // by picture key and size
    QSet<QString> _asked;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Paints `picture` filling the circle inscribed in `box`.
void paintCircularPicture(QPainter &painter, const QRectF &box, const QPixmap &picture);

// A person as painted rows draw them, looking as their avatar widget does: `picture` when it is
// there, else the initials of `name` in white on the colour of `colorKey` (of `name` without one).
void paintPersonAvatar(QPainter &painter, const QRectF &box, const QString &name, const QString &colorKey,
                       const QPixmap &picture = QPixmap());

}  // namespace vantery
