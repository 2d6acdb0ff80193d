/*
 * Checks the chord table from both sides: key presses through formatForKey, and the printed labels
 * together with the formats that have no chord.
 */
#include "vantery/features/messages/application/composer/format_shortcuts.h"

#include <gtest/gtest.h>

namespace vantery::composer {
namespace {

TEST(FormatShortcuts, KeyToFormat) {
    struct Case {
        int key;
        int modifiers;
        bool repeat;
        std::optional<MdFormat> expected;
    };
    const int ctrl = Qt::ControlModifier;
    // The rejected rows each differ from a working chord in one respect: a repeat, a missing
    // modifier or an extra one. They guard the exact match, which a looser "contains Ctrl" test
    // would break.
    const QList<Case> cases{
        {Qt::Key_B, ctrl, false, MdFormat::bold},
        {Qt::Key_B, ctrl, true, std::nullopt},
        {Qt::Key_I, ctrl, false, MdFormat::italic},
        {Qt::Key_U, ctrl, false, MdFormat::underline},
        {Qt::Key_E, ctrl, false, MdFormat::code},
        {Qt::Key_X, ctrl | Qt::ShiftModifier, false, MdFormat::strike},
        {Qt::Key_X, ctrl, false, std::nullopt},
        {Qt::Key_B, ctrl | Qt::AltModifier, false, std::nullopt},
        {Qt::Key_B, ctrl | Qt::MetaModifier, false, std::nullopt},
        {Qt::Key_B, ctrl | Qt::ShiftModifier, false, std::nullopt},
        {Qt::Key_B, 0, false, std::nullopt},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(formatForKey(k.key, k.modifiers, k.repeat), k.expected) << k.key << " " << k.modifiers;
    }
}

TEST(FormatShortcuts, LabelsAndFormatsWithoutShortcut) {
    EXPECT_EQ(formatShortcutLabel(*formatShortcut(MdFormat::bold)), QStringLiteral("Ctrl+B"));
    EXPECT_EQ(formatShortcutLabel(*formatShortcut(MdFormat::strike)), QStringLiteral("Ctrl+Shift+X"));
    // A chord given to one of these formats must be added to the cases above and removed from this
    // list.
    for (MdFormat f : {MdFormat::spoiler, MdFormat::quote, MdFormat::link}) EXPECT_FALSE(formatShortcut(f));
}

}  // namespace
}  // namespace vantery::composer
