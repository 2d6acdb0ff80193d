/*
 * Builds message bodies with fixed members, emoji, font and language, so that tests and benchmarks
 * measure the same input each time. bodyOf() joins the pieces: listContext() supplies the members,
 * bodyFont() the font and FakeEmoji the custom pictures. Tests that need other settings can
 * construct a MessageBodyLayout from the same helpers.
 */
#pragma once

// Shared by the body tests and the gallery: a small organisation, styles and fake emoji.

#include <QtGui/QPainter>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/presentation/body/message_body_layout.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::test {

inline const QString kAnnId = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kBoId = QStringLiteral("22222222-2222-4222-8222-222222222222");
// Not among the members of listContext(), so a mention of it refers to somebody unknown.
inline const QString kGhostId = QStringLiteral("33333333-3333-4333-8333-333333333333");
inline const QString kPartyEmoji = QStringLiteral("44444444-4444-4444-8444-444444444444");
inline const QString kGoneEmoji = QStringLiteral("55555555-5555-4555-8555-555555555555");

inline MemberProfile member(const QString &id, const QString &name, bool active = true) {
    MemberProfile m;
    m.orgId = QStringLiteral("org");
    m.userId = id;
    m.displayName = name;
    m.active = active;
    m.role = OrgRole::member;
    return m;
}

// Ann is both the viewer and a member, so a mention of her is a mention of the reader.
inline MessageListContext listContext() {
    MessageListContext c;
    c.viewerId = kAnnId;
    c.members.insert(kAnnId, member(kAnnId, QStringLiteral("Ann Lee")));
    // Differs from the "@Bo" that sample texts write, which shows whether a mention is drawn from
    // the profile or from its link text.
    c.members.insert(kBoId, member(kBoId, QStringLiteral("Bo Renamed")));
    return c;
}

// Covers three cases by id: a usable emoji, a purged one that is still in the catalog, and, for
// any other id, no entry.
class FakeEmoji : public CustomEmojiSource {
public:
    std::optional<CustomEmojiEntry> find(const QString &id) const override {
        if (id == kPartyEmoji) return CustomEmojiEntry{id, QStringLiteral("party_now"), false, true};
        if (id == kGoneEmoji) return CustomEmojiEntry{id, QStringLiteral("old"), true, true};
        return std::nullopt;
    }
    QPixmap pixmap(const QString &id, int size, qreal, const void *, int) const override {
        // Only the party emoji has a picture; the others get a null pixmap, as a picture that is
        // not loaded would.
        if (id != kPartyEmoji) return {};
        QPixmap p(size, size);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xE9, 0x1E, 0x63));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        return p;
    }
};

inline QFont bodyFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    // A size in pixels does not change with the screen's resolution, so line heights and widths in
    // tests do not depend on it.
    f.setPixelSize(14);
    return f;
}

inline std::unique_ptr<MessageBodyLayout> bodyOf(const QString &text, bool dark = false,
                                                 std::optional<QStringList> mentionIds = std::nullopt,
                                                 Qt::LayoutDirection direction = Qt::LeftToRight) {
    const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
    return std::make_unique<MessageBodyLayout>(
        MessageBodyInput{text, std::move(mentionIds), true, listContext()},
        MessageBodyStyle::of(*theme, bodyFont(), direction), AppLocalizations(QStringLiteral("en")),
        std::make_shared<FakeEmoji>());
}

}  // namespace vantery::test
