/*
 * Gives tests a fixed cast of four members, English formats and short makers for messages and
 * times. context() makes Ann the viewer, so a message sent by kAnn counts as the viewer's own and
 * the others as incoming. The event filter at the end counts geometry changes on widgets it is
 * installed on.
 */
#pragma once

// Shared by the list's tests, gallery and benchmark: a small organisation and message makers.

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::timeline::test {

// The sample conversation writes this id out inside a mention link, so the two must stay equal.
inline const QString kAnn = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kBo = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString kCy = QStringLiteral("33333333-3333-4333-8333-333333333333");
inline const QString kDee = QStringLiteral("44444444-4444-4444-8444-444444444444");

inline AppFormats english() {
    const Locale locale = Locale::fromTag(QStringLiteral("en-US"));
    return AppFormats(lookupAppLocalizations(locale), locale);
}

inline QString isolated(const QString &name) { return isolatedName(name); }

// Local wall time turned into UTC: the hour shown is the one passed in, while the UTC instant
// depends on the machine's zone.
inline QDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toUTC();
}

inline MemberProfile member(const QString &id, const QString &name) {
    MemberProfile m;
    m.orgId = QStringLiteral("org");
    m.userId = id;
    m.displayName = name;
    m.role = OrgRole::member;
    return m;
}

inline MessageListContext context() {
    MessageListContext c;
    c.viewerId = kAnn;
    c.members.insert(kAnn, member(kAnn, QStringLiteral("Ann Lee")));
    c.members.insert(kBo, member(kBo, QStringLiteral("Bo Chen")));
    c.members.insert(kCy, member(kCy, QStringLiteral("Cy Park")));
    c.members.insert(kDee, member(kDee, QStringLiteral("Dee Ruiz")));
    return c;
}

inline Message msg(const QString &id, const std::optional<QString> &sender, const QDateTime &when, const QString &body) {
    Message m;
    m.id = id;
    m.conversationId = QStringLiteral("conv");
    m.senderId = sender;
    m.body = body;
    m.createdAt = when.toUTC();
    // Both time fields come from the same moment. The microseconds are milliseconds times 1000, so
    // 5 ms becomes 5000 and finer digits are zero.
    m.createdAtMicros = when.toMSecsSinceEpoch() * 1000;
    m.mentionedUserIds = QStringList{};
    m.replyCount = 0;
    return m;
}
// For literals: the body is read as UTF-8, so emoji and accents survive, while the id is read as
// Latin-1.
inline Message msg(const char *id, const std::optional<QString> &sender, const QDateTime &when, const char *body) {
    return msg(QString::fromLatin1(id), sender, when, QString::fromUtf8(body));
}

// Counts the moves, resizes and showings of a widget that came while its parent was painting.
class PaintTimeGeometry final : public QObject {
public:
    int duringPaint = 0;
    int changes = 0;
    // The cast below needs a widget, so install this on widgets only. Returning false lets each
    // event reach its widget, so counting changes nothing. Qt sets the tested attribute on a
    // widget while its paint event runs.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            ++changes;
            auto *w = static_cast<QWidget *>(watched);
            if (w->parentWidget() && w->parentWidget()->testAttribute(Qt::WA_WState_InPaintEvent)) ++duringPaint;
        }
        return false;
    }
};

}  // namespace vantery::timeline::test
