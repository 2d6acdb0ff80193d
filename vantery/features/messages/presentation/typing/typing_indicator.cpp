/*
 * Merges two inputs into one line of text: the typing controller's list of user ids and the member
 * profiles handed in by the owner. Either one can arrive first or change later, and both paths end
 * in refresh(), which rebuilds the label and does nothing more if it is unchanged. The widget's
 * maximum height acts as a cap that starts at 0 and moves only when the text goes from empty to
 * non-empty or back.
 */
#include "vantery/features/messages/presentation/typing/typing_indicator.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QPainter>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/media/motion_environment.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/features/messages/application/timeline/typing_controller.h"

namespace vantery::messages {

TypingIndicator::TypingIndicator(ProviderContainer *container, QString conversationId, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)) {
    setObjectName(QStringLiteral("typing"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumHeight(0);
    _height.setDuration(kAnimationMs);
    _height.setEasingCurve(QEasingCurve::Linear);
    connect(&_height, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        setMaximumHeight(v.toInt());
        updateGeometry();
    });
    QPointer<TypingIndicator> guard(this);
    _subscription = _container->listen<std::shared_ptr<TypingController>>(
        typingProvider(_conversationId),
        [guard](const std::shared_ptr<TypingController> &controller) {
            if (!guard || !controller) {
                return;
            }
            guard->_typers = controller->state();
            // The lambda holds a raw pointer because a shared_ptr stored in the controller's own
            // connection would keep the controller alive. With the widget as context, Qt drops the
            // connection when either side is destroyed.
            connect(controller.get(), &ControllerBase::changed, guard.data(), [guard, raw = controller.get()] {
                if (guard) {
                    guard->_typers = raw->state();
                    guard->refresh();
                }
            });
            guard->refresh();
        },
        true);
}

TypingIndicator::~TypingIndicator() = default;

void TypingIndicator::setMembers(QHash<QString, MemberProfile> members) {
    // Ids that had no profile until now can gain a name here, without a new typing event.
    _members = std::move(members);
    refresh();
}

QFont TypingIndicator::lineFont() const {
    QFont f = font();
    // A 10 pt widget font gives an 8.5 pt line.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setItalic(true);
    return f;
}

int TypingIndicator::lineHeight() const { return QFontMetrics(lineFont()).height() + 4; }

QSize TypingIndicator::sizeHint() const { return {200, _text.isEmpty() ? 0 : lineHeight()}; }

void TypingIndicator::refresh() {
    QStringList names;
    // Names keep the order of the typers; ids without a profile are skipped.
    for (const QString &id : std::as_const(_typers)) {
        auto it = _members.constFind(id);
        if (it != _members.constEnd()) {
            names.push_back(it->displayName);
        }
    }
    const QString next = typingLabel(AppFormats::of(this), names);
    if (next == _text) {
        return;
    }
    const bool wasEmpty = _text.isEmpty();
    _text = next;
    // For the outside-in tests: each change of the line, with where the indicator is.
    const QRect at(mapToGlobal(QPoint(0, 0)), size());
    traceLine("VANTERY_PROJECTS_TRACE", QStringLiteral("typing"),
              QJsonObject{{QStringLiteral("typing-") + _conversationId,
                           QJsonArray{at.x(), at.y(), at.width(), at.height(), true, _text}}});
    // Going from one name to two changes the text but not the height.
    if (wasEmpty != _text.isEmpty()) {
        // Stopped for both branches, since a running animation would overwrite a cap set directly.
        _height.stop();
        const int target = _text.isEmpty() ? 0 : lineHeight();
        if (animationsDisabled()) {
            setMaximumHeight(target);
        } else {
            // Starting from the current cap avoids a jump when the direction reverses midway.
            _height.setStartValue(maximumHeight());
            _height.setEndValue(target);
            _height.start();
        }
    }
    updateGeometry();
    update();
}

void TypingIndicator::paintEvent(QPaintEvent *) {
    if (_text.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setFont(lineFont());
    p.setPen(AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant));
    const QRect line = rect().adjusted(12, 0, -12, 0);
    // Measured with the font the painter uses, so the ellipsis falls where the space ends: a 200
    // px widget leaves 176 px.
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(lineFont()).elidedText(_text, Qt::ElideRight, line.width()));
}

}  // namespace vantery::messages
