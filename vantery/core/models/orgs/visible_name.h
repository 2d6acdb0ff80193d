#pragma once

// Whether a name someone chose shows anything at all: the one rule the app and the stand-in
// both keep, and the one list of the characters every cleaning of others' text sorts by.

#include <QtCore/QStringView>

namespace vantery {

// The bidi embedding, override, isolate and mark controls: what turns the text around it.
bool isDirectionControl(char32_t c);
// Every line and paragraph break: LF, CR, VT, FF, NEL and the line and paragraph separators.
bool isLineBreak(char32_t c);
// C0 and C1 controls that are neither a break nor a tab (NUL and the like).
bool isControlCharacter(char32_t c);
// Characters that take no ink of their own, whatever their class says: the Hangul fillers, the
// braille blank and the musical null notehead (a symbol drawn as nothing).
bool drawsNothing(char32_t c);
// What reads as a gap: a space of every kind (the ideographic and no-break spaces, the en to hair
// spaces), a tab, and the characters that draw nothing.
bool isBlank(char32_t c);
// What takes no room at all on its own: format characters (zero-width spaces, joiners, tag
// characters, the byte-order mark) and noncharacters.
bool isInvisible(char32_t c);

// False when the text is only spaces, controls, format characters (zero-width spaces, joiners,
// bidi controls), private-use and unassigned characters, combining marks (with nothing to sit
// on) and characters that draw nothing (the Hangul fillers, the braille blank, the musical null
// notehead).
bool hasVisibleText(QStringView text);

}  // namespace vantery
