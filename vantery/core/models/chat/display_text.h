#pragma once

// Names that other people chose, made safe to join into a line of text.

#include <QtCore/QString>
#include <QtCore/QStringView>

namespace vantery {

// Marks stacked on one letter past this many are dropped: a thousand combining marks on a name
// would be drawn as a line through everything above and below it.
inline constexpr int kMostMarksPerLetter = 4;
QString withFewMarks(QStringView text);

// Both below keep at most kMostMarksPerLetter marks on a letter.
// Control characters (C0, C1 and the bidi embedding, override, isolate and mark controls) are
// dropped; with `singleLine` line and paragraph breaks become spaces. The result is wrapped in
// FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE, so it cannot reorder the text around it.
QString isolateAppText(QStringView text, bool singleLine = false);
// The text wrapped in FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE, with its own bidi
// embedding, override, isolate and mark controls removed first (an embedded PDI would end the
// isolate early); everything else, line breaks included, is kept.
QString isolated(QStringView text);
// The text with each embedding and override control (what turns the text after it around) made
// a WORD JOINER: the text reads as typed, and every offset into it still holds (highlighted
// matches, source positions). Isolates, which only keep a run apart, stay.
QString withInertOverrides(QStringView text);
// An app-supplied name for one line.
inline QString appLabel(QStringView text) { return isolateAppText(text, true); }
// A member's display name for one line (the same cleaning).
inline QString isolatedName(QStringView name) { return isolateAppText(name, true); }

}  // namespace vantery
