#pragma once

// Names that other people chose, made safe to join into a line of text.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>
#include <utility>

#include "vantery/core/models/orgs/member_text.h"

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

// Columns of a name a line shows (a wide character takes two): with the app's words after it, a
// name this long still leaves " (member)" on the first line of a notification and a title.
inline constexpr int kShownNameColumns = 32;
// The one helper that makes a member's text a line to draw: cleaned as singleLineText, every run of
// blanks (spaces of every kind, tabs, breaks, the fillers that draw nothing, and the invisible
// characters among them) one space, none at either end, and cut to `columns` columns with an
// ellipsis. Empty when nothing of it shows.
QString shownLine(QStringView text, int columns = kShownNameColumns);

// Columns a character takes on a line, from the Unicode data: East Asian wide and fullwidth
// characters and those drawn as an emoji by default take two, marks and invisible characters none.
int columnsOf(char32_t c);

// A line made to draw: a member's text only the helpers below make one of, or the app's own words.
// What paints a row, titles a window or fills a notification with a member's text takes this, not
// a QString, so nothing draws a member's text the helper has not made.
class ShownText {
public:
    ShownText() = default;
    // The app's own words (a text of the table, a count, a time), which may hold member text only
    // as the helper made it.
    static ShownText appWords(QString words) { return ShownText(std::move(words)); }
    const QString &line() const { return _line; }
    bool isEmpty() const { return _line.isEmpty(); }
    bool operator==(const ShownText &other) const = default;

private:
    explicit ShownText(QString line) : _line(std::move(line)) {}
    friend ShownText shownText(QStringView, QStringView, int);
    friend ShownText shownIsolated(QStringView, QStringView);
    friend ShownText shownFileLine(const MemberText &, QStringView);
    QString _line;
};
// A member's text as shownLine makes it, or `fallback` (the app's word for nothing) when nothing of
// it shows: a line drawn on its own (a row's name, a title's first part).
ShownText shownText(QStringView text, QStringView fallback, int columns = kShownNameColumns);
// Pieces drawn together as one line (a title's words and its matches, each in its own weight): each
// cleaned as shownLine cleans a line, uncut, a run of blanks one space even where it spans two
// pieces and none at the line's ends. As many pieces as given; one that shows nothing is empty.
QStringList shownPieces(const QStringList &pieces);
// A member's text as isolatedName makes it (with `fallback` when nothing of it shows): a line drawn
// among the app's words, which keeps its own direction.
ShownText shownIsolated(QStringView text, QStringView fallback);

// The member's text as shownLine makes it, or `fallback` (the app's word for nothing) when nothing
// of it shows.
QString memberLine(const MemberText &text, QStringView fallback, int columns = kShownNameColumns);
// The longest a file's name is drawn or read, in code units: past it the middle of its stem is cut.
inline constexpr qsizetype kLongestFileNameUnits = 256;
// A file's name (others chose it) as a line: blanks of every kind collapsed and controls dropped
// as shownLine does, so padding can neither push its real extension out of sight nor fill a
// reader's name; a long one loses the middle of its stem, never its extension. `fallback` when
// nothing of it shows.
ShownText shownFileLine(const MemberText &name, QStringView fallback);
// Where the extension starts in a file name's line (its last dot, with 1 to 16 characters and no
// space after it), or -1: what every cut of the name keeps in sight.
qsizetype extensionStart(QStringView line);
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
// Columns of a title a line shows, where nothing follows it that must stay in sight.
inline constexpr int kShownTitleColumns = 64;
// The longest a name or title joined into a line is drawn: past it the line is cut.
inline constexpr int kLongestShownColumns = 256;
// A member's name or title for one line: shownLine's text (blanks collapsed, cut at
// kLongestShownColumns) in FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE.
QString isolatedName(QStringView name);
// The same, with `fallback` (the app's word for a missing name) when nothing of the name shows.
QString isolatedName(QStringView name, QStringView fallback);
// The same for a member's text kept as written (MemberText): the type reaches a line only here,
// and always with the app's word for a text that shows nothing.
template <MemberTextType M>
inline QString isolatedName(const M &name, QStringView fallback) {
    return isolatedName(QStringView(name.written()), fallback);
}
template <MemberTextType M>
inline ShownText shownText(const M &text, QStringView fallback, int columns = kShownNameColumns) {
    return shownText(QStringView(text.written()), fallback, columns);
}
template <MemberTextType M>
inline ShownText shownIsolated(const M &text, QStringView fallback) {
    return shownIsolated(QStringView(text.written()), fallback);
}
template <MemberTextType M>
inline QString singleLineText(const M &text) {
    return singleLineText(QStringView(text.written()));
}
// An app-supplied name for one line (the same).
inline QString appLabel(QStringView text) { return isolatedName(text); }
// A key (a project's prefix and a number) for one line, cleaned the same way and wrapped in
// LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE: it reads the same in every language.
QString isolatedKey(QStringView key);

}  // namespace vantery
