#pragma once

// Names that other people chose, made safe to join into a line of text.

#include <QtCore/QString>
#include <QtCore/QStringView>

namespace vantery {

// Marks stacked on one letter past this many are dropped: a thousand combining marks on a name
// would be drawn as a line through everything above and below it.
inline constexpr int kMostMarksPerLetter = 4;
QString withFewMarks(QStringView text);

// The one place where text others wrote is made safe to meet the app's words. Everything below
// keeps at most kMostMarksPerLetter marks on a letter.

// Control characters (C0, C1 and the bidi embedding, override, isolate and mark controls)
// dropped, and every line or paragraph break and tab a space: for a line the app draws or
// hands on without isolates (a desktop notification's summary, a window's title), where a
// break would start a line of its own that reads as the app's.
QString singleLineText(QStringView text);
// The same cleaning; without `singleLine` line feeds and tabs stay (other breaks are dropped).
// The result is wrapped in FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE, so it cannot
// reorder the text around it.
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
// A key (a project's prefix and a number) for one line, cleaned the same way and wrapped in
// LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE: it reads the same in every language.
QString isolatedKey(QStringView key);

}  // namespace vantery
