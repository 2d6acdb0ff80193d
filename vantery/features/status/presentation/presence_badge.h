#pragma once

// A member's presence dot and the avatar with that dot, used wherever a person is shown.

#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/core/models/status/user_status.h"

namespace vantery {

class AppLocalizations;

// None for a member who is unknown or not active.
extern const ProviderFamily<std::optional<UserStatus>, MemberKey> memberStatusProvider;

struct MemberDot {
    DotState state;
    QString label;
};
// The dot of a member and its label, or none (an offline member without a status).
std::optional<MemberDot> memberDot(ProviderContainer &container, const AppLocalizations &texts, const QString &orgId,
                                   const QString &userId);

QRgb dotColor(DotLook look);

// The measures of a dot of size s: inner size s - 4, the busy bar, the icons.
struct PresenceDotGeometry {
    double size;
    double inner;
    double barWidth;
    double barHeight;
    double iconSize;
    double awayStroke;
    static PresenceDotGeometry of(double size);
};

// Paints a dot of `size` centred on `c`, ringed in `ring` (painted lists draw it without a widget).
void paintPresenceDot(QPainter &p, QPointF c, double size, const DotState &state, const QColor &ring);

class PresenceDot : public QWidget {
    Q_OBJECT
public:
    PresenceDot(DotState state, QString label, int size, std::optional<QColor> ring = std::nullopt, bool tooltip = true,
                QWidget *parent = nullptr);
    void setDot(DotState state, QString label);
    const DotState &dot() const { return _state; }
    const QString &label() const { return _label; }
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DotState _state;
    QString _label;
    int _size;
    std::optional<QColor> _ring;
    bool _tooltip;
};

// The avatar with the member's dot at its bottom end corner, 1 px outside on both axes
// ("presence-" + user id); only the avatar when the member has no dot.
class PresenceBadge : public QWidget {
    Q_OBJECT
public:
    PresenceBadge(ProviderContainer &container, QString orgId, QString userId, QWidget *avatar, int dotSize,
                  QWidget *parent = nullptr);
    ~PresenceBadge() override;
    // The dot, or null while the member has none.
    PresenceDot *dot() const { return _dot; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void place();

    ProviderContainer &_container;
    QString _orgId;
    QString _userId;
    QWidget *_avatar;
    int _dotSize;
    PresenceDot *_dot = nullptr;
    std::vector<ProviderSubscription> _subscriptions;
};

}  // namespace vantery
