/*
 * Builds the character format of a work reference chip from its resolved look, and declares a
 * provider of the chip source whose default is null, so users of it have to handle a missing
 * source.
 */
#include "vantery/features/messages/presentation/body/body_work_refs.h"

#include "vantery/features/messages/presentation/body/text_flow.h"

namespace vantery {

QTextCharFormat workRefChipFormat(const QTextCharFormat &base, const std::optional<WorkRefChipLook> &look,
                                  const QColor &textColor) {
    // An unresolved reference takes the default look, grey and live, so it still gets the faint
    // background.
    const WorkRefChipLook l = look.value_or(WorkRefChipLook{});
    const bool hidden = l.access == work::WorkRefAccess::noAccess || l.access == work::WorkRefAccess::joinable;
    QTextCharFormat f = base;
    f.setForeground(textColor);
    f.setFontWeight(700);
    if (!hidden) {
        QColor behind = l.dot;
        behind.setAlphaF(0.16f);
        f.setBackground(behind);
    }
    // The line is drawn in the dot colour, 2 px thick, by the body's text flow.
    f.setProperty(body::kChipLineProperty, true);
    f.setUnderlineColor(l.dot);
    // Deleted wins over the underline: it sets no underline style, so the one in `base` stays.
    if (l.access == work::WorkRefAccess::deleted) {
        f.setFontStrikeOut(true);
    } else {
        f.setUnderlineStyle(l.access == work::WorkRefAccess::joinable ? QTextCharFormat::DashUnderline
                                                                       : QTextCharFormat::SingleUnderline);
        f.setUnderlineColor(l.dot);
    }
    return f;
}

const Provider<std::shared_ptr<WorkRefChipSource>> workRefChipSourceProvider(
    QStringLiteral("workRefChipSourceProvider"), [](Ref &) -> std::shared_ptr<WorkRefChipSource> { return nullptr; },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
