/*
 * Runs isPrintableText over a table of texts with the answer expected for each: letters and
 * characters beyond the first plane type, empty text and control characters do not.
 */
#include "vantery/core/widgets/typed_text.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

TEST(TypedText, TextTypesByCodePointSoCharactersBeyondTheFirstPlaneAreKept) {
    const struct {
        QString text;
        bool types;
    } cases[] = {
        {QStringLiteral("a"), true},
        {QString::fromUtf8("é"), true},
        {QString::fromUtf8("😀"), true},         // a surrogate pair
        {QString::fromUtf8("c😀d"), true},
        {QString::fromUtf8("𠀋"), true},         // CJK Extension B
        {QString::fromUtf8("𝐀"), true},          // a mathematical letter
        {QString(), false},
        {QStringLiteral("\t"), false},
        {QStringLiteral("\x7f"), false},
    };
    // EXPECT carries on after a failure, so one run reports each wrong case.
    for (const auto &c : cases) EXPECT_EQ(isPrintableText(c.text), c.types) << c.text.toStdString();
}

}  // namespace
}  // namespace vantery
