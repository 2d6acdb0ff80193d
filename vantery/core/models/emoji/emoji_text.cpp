/*
 * Converts emoji between their written forms and answers questions about them: stored Markdown
 * link tokens, typed shortcodes, standard emoji characters and the partial name before a caret.
 * One table, parsed on first use and never changed afterwards, feeds the name lookup, the search
 * and the accepted reaction forms. Character recognition works on code points through emojiEnd, on
 * which countStandardEmoji and then jumboEmojiCount are built. Token conversion relies on the
 * Markdown parser's runs and their offsets into the text. Suggestions join a custom emoji catalog
 * with the table, custom ones first.
 */
#include "vantery/core/models/emoji/emoji_text.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <algorithm>

#include <unicode/uchar.h>

#include "vantery/core/models/chat/reactions.h"
#include "vantery/core/models/emoji/custom_emoji.h"

namespace vantery {

// The table's text, generated from standard_emoji_names.txt at configure time.
extern const char *const kStandardEmojiTable;

namespace {

// The largest count that jumboEmojiCount reports; with a 28th emoji it returns 0.
constexpr int kMaxJumbo = 27;

// Not the same set as QChar::isSpace: U+FEFF counts as blank here and U+0085 does not.
bool isEmojiBlank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool isSkinTone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// Regional indicators and skin tones lie inside the first range but are taken out: emojiEnd
// handles indicators in pairs, and a tone may only extend a sequence, not start one.
bool isPictographic(char32_t c) {
    if (c >= 0x1F000 && c <= 0x1FAFF) {
        return !isRegionalIndicator(c) && !isSkinTone(c);
    }
    if ((c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) ||
        (c >= 0x2190 && c <= 0x21FF) || (c >= 0x25A0 && c <= 0x25FF)) {
        return true;
    }
    static constexpr char32_t singles[] = {0xA9,   0xAE,   0x203C, 0x2049, 0x2122, 0x2139, 0x24C2,
                                           0x2934, 0x2935, 0x3030, 0x303D, 0x3297, 0x3299};
    return std::find(std::begin(singles), std::end(singles), c) != std::end(singles);
}

// Characters that show as emoji on their own. Other pictographs need U+FE0F after them: U+2B50
// (star) counts alone, while U+2764 (heart) counts only when the selector follows.
bool presentsAsEmoji(char32_t c) {
    if (c >= 0x1F000 || (c >= 0x2648 && c <= 0x2653) || (c >= 0x23E9 && c <= 0x23EC) ||
        (c >= 0x2753 && c <= 0x2755) || (c >= 0x2795 && c <= 0x2797)) {
        return true;
    }
    static constexpr char32_t singles[] = {
        0x231A, 0x231B, 0x23F0, 0x23F3, 0x25FD, 0x25FE, 0x2614, 0x2615, 0x267F, 0x2693, 0x26A1, 0x26AA, 0x26AB,
        0x26BD, 0x26BE, 0x26C4, 0x26C5, 0x26CE, 0x26D4, 0x26EA, 0x26F2, 0x26F3, 0x26F5, 0x26FA, 0x26FD, 0x2705,
        0x270A, 0x270B, 0x2728, 0x274C, 0x274E, 0x2757, 0x27B0, 0x27BF, 0x2B1B, 0x2B1C, 0x2B50, 0x2B55};
    return std::find(std::begin(singles), std::end(singles), c) != std::end(singles);
}

// What may follow a base without a joiner: the keycap mark, the two presentation selectors, skin
// tones, and the tag characters that spell subdivision flags.
bool extendsSequence(char32_t c) {
    return c == 0x20E3 || c == 0xFE0E || c == 0xFE0F || isSkinTone(c) || (c >= 0xE0020 && c <= 0xE007F);
}

// The position after the emoji sequence starting at i, or i when none starts there.
qsizetype emojiEnd(const QList<uint> &cps, qsizetype i) {
    const qsizetype n = cps.size();
    const char32_t c = cps[i];
    // A flag is exactly two indicators. With three in a row the first two form a flag and the
    // third starts nothing.
    if (isRegionalIndicator(c)) {
        return i + 1 < n && isRegionalIndicator(cps[i + 1]) ? i + 2 : i;
    }
    // Digits, "#" and "*" are emoji only as keycaps, so a plain "1" returns i. The selector is
    // optional: "1" U+20E3 ends at i + 2, and "1" U+FE0F U+20E3 at i + 3.
    if ((c >= '0' && c <= '9') || c == '#' || c == '*') {
        qsizetype j = i + 1;
        if (j < n && cps[j] == 0xFE0F) {
            ++j;
        }
        return j < n && cps[j] == 0x20E3 ? j + 1 : i;
    }
    if (!isPictographic(c) || !(presentsAsEmoji(c) || (i + 1 < n && cps[i + 1] == 0xFE0F))) {
        return i;
    }
    qsizetype j = i + 1;
    // A joiner is taken only together with a pictograph after it, so U+1F468 U+200D U+1F469 is one
    // emoji of three code points. A trailing joiner is left outside the sequence, and since it
    // starts no emoji either, countStandardEmoji then rejects the text.
    while (j < n) {
        if (extendsSequence(cps[j])) {
            ++j;
        } else if (cps[j] == 0x200D && j + 1 < n && isPictographic(cps[j + 1])) {
            j += 2;
        } else {
            break;
        }
    }
    return j;
}

// A letter or digit touching a shortcode blocks its conversion, so ":30:" in "10:30:45" stays as
// typed.
bool isShortcodeNeighbour(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

bool isQueryChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '+' ||
           u == '-';
}

// rows keeps the order of the text, which the search uses to break ties. If a name occurs twice,
// rows holds both entries and byName the later one.
struct Table {
    QList<StandardEmoji> rows;
    QHash<QString, QString> byName;
};

// The static local is built once, on the first call, and C++ makes that initialisation
// thread-safe. It is const, so callers can share the reference without a lock.
const Table &table() {
    static const Table t = [] {
        Table out;
        const QString text = QString::fromUtf8(kStandardEmojiTable);
        for (const QStringView line : QStringView(text).split(u'\n')) {
            // The first space parts the two fields, so the second may itself contain spaces. Empty
            // lines, and lines with no space or a leading one, are skipped.
            const qsizetype space = line.indexOf(u' ');
            if (space <= 0) {
                continue;
            }
            StandardEmoji row{line.mid(space + 1).toString(), line.left(space).toString()};
            // This must come before the append, which moves the strings out of row.
            out.byName.insert(row.name, row.emoji);
            out.rows.append(std::move(row));
        }
        return out;
    }();
    return t;
}

}  // namespace

// A token is three neighbouring runs with the same link: the opening marker, the label and the
// closing marker. Comparing the links keeps runs of different links from being joined into one
// token.
QList<EmojiTokenSpan> emojiTokensIn(const MdDocument &doc) {
    QList<EmojiTokenSpan> out;
    for (const MdBlock &block : doc.blocks) {
        const QList<MdRun> &runs = block.runs;
        for (qsizetype i = 0; i + 2 < runs.size();) {
            const MdRun &open = runs[i];
            if (open.kind == MdRunKind::marker && open.start < doc.source.size() &&
                doc.source.at(open.start) == QLatin1Char('[') && isEmojiLink(open.link) &&
                runs[i + 1].link == open.link && runs[i + 2].link == open.link) {
                const QString label = doc.textOf(runs[i + 1]);
                // The span reaches from the opening marker to the end of the closing one, so
                // replacing it removes the whole token. mid(6) drops "emoji:" from the link, and
                // the label loses its first and last character: ":party:" becomes "party".
                out.append(EmojiTokenSpan{open.start, runs[i + 2].end, open.link->mid(6), label.mid(1, label.size() - 2)});
                i += 3;
            } else {
                ++i;
            }
        }
    }
    return out;
}

QString emojiTokensAsShortcodes(const QString &text, const CustomEmojiCatalog &catalog) {
    // Text without this sequence can't hold a token, so the cost of parsing is spared.
    if (!text.contains(QLatin1String("](emoji:"))) {
        return text;
    }
    const QList<EmojiTokenSpan> tokens = emojiTokensIn(parseMarkdown(text));
    if (tokens.isEmpty()) {
        return text;
    }
    QString out;
    int copied = 0;
    for (const EmojiTokenSpan &token : tokens) {
        // The catalog's name wins over the label, so a renamed emoji shows its present name; the
        // name in the token serves only when the id is unknown. With id 7 now called "new", "hi
        // [:old:](emoji:7)!" becomes "hi :new:!".
        const std::optional<CustomEmoji> known = catalog.find(token.id);
        out += QStringView(text).mid(copied, token.start - copied);
        out += QLatin1Char(':') + (known ? known->name : token.name) + QLatin1Char(':');
        copied = token.end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

QString shortcodesToEmojiTokens(const QString &text,
                                const std::function<std::optional<CustomEmoji>(const QString &)> &lookup) {
    if (!text.contains(QLatin1Char(':'))) {
        return text;
    }
    const MdDocument doc = parseMarkdown(text);
    // Spans that must stay as typed: code blocks, inline code and links. Links include existing
    // emoji tokens, whose labels would otherwise be converted a second time.
    QList<std::pair<int, int>> kept;
    for (const MdBlock &block : doc.blocks) {
        if (block.kind == MdBlockKind::code) {
            kept.append({block.start, block.end});
            continue;
        }
        for (const MdRun &run : block.runs) {
            if (run.kind == MdRunKind::code || run.link) {
                kept.append({run.start, run.end});
            }
        }
    }
    // The pattern repeats the length bounds of custom_emoji_limits, 2 and 32, and has to change
    // along with them.
    static const QRegularExpression shortcode(QStringLiteral(":([a-z0-9_]{2,32}):"));
    QString out;
    bool replaced = false;
    qsizetype search = 0;
    qsizetype copied = 0;
    while (true) {
        const QRegularExpressionMatch m = shortcode.match(text, search);
        if (!m.hasMatch()) {
            break;
        }
        const qsizetype s = m.capturedStart(0);
        const qsizetype e = m.capturedEnd(0);
        bool skip = (s > 0 && isShortcodeNeighbour(text.at(s - 1))) || (e < text.size() && isShortcodeNeighbour(text.at(e)));
        for (qsizetype k = 0; !skip && k < kept.size(); ++k) {
            // Both spans are half-open, so a shortcode that merely touches a kept span is not held
            // back by it.
            skip = kept[k].first < e && kept[k].second > s;
        }
        std::optional<CustomEmoji> emoji;
        // The lookup may be an empty std::function, which would throw if called; then nothing is
        // converted.
        if (!skip && lookup) {
            emoji = lookup(m.captured(1));
        }
        if (!emoji) {
            // The closing colon may open the next shortcode, so the search resumes on it. In
            // ":a_:ok:" the first match is refused because "o" follows it, and ":ok:" is then
            // found from position 3. After a conversion the search starts past the colon instead,
            // since it has been used.
            search = e - 1;
            continue;
        }
        out += QStringView(text).mid(copied, s - copied);
        out += customEmojiToken(emoji->name, emoji->id);
        copied = search = e;
        replaced = true;
    }
    if (!replaced) {
        return text;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Returns -1 as soon as something is neither blank nor emoji, and 0 for empty or blank text, so
// callers must tell the two apart. Two emoji with a space between them give 2.
int countStandardEmoji(QStringView text) {
    const QList<uint> cps = text.toUcs4();
    int count = 0;
    qsizetype i = 0;
    while (i < cps.size()) {
        if (isEmojiBlank(cps[i])) {
            ++i;
            continue;
        }
        const qsizetype end = emojiEnd(cps, i);
        // Besides rejecting other text, this keeps the loop from standing still, because i would
        // not advance.
        if (end == i) {
            return -1;
        }
        ++count;
        i = end;
    }
    return count;
}

namespace {
bool isPresentationSelector(uint c) { return c == 0xFE0E || c == 0xFE0F; }

QList<uint> withoutSelectors(const QList<uint> &cps) {
    QList<uint> out;
    for (uint c : cps)
        if (!isPresentationSelector(c)) out.append(c);
    return out;
}

// The table's emoji by their code points without presentation selectors: each one's one form.
const QHash<QList<uint>, QString> &tableForms() {
    static const QHash<QList<uint>, QString> forms = [] {
        QHash<QList<uint>, QString> out;
        // Rows that name the same emoji share one key. If their spellings differ only in
        // selectors, the later row's spelling becomes the form.
        for (const StandardEmoji &e : standardEmojiNames()) out.insert(withoutSelectors(e.emoji.toUcs4()), e.emoji);
        return out;
    }();
    return forms;
}

QString fromUcs4(const QList<uint> &cps) {
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.constData()), cps.size());
}
}  // namespace

// Brings the different spellings of a reaction to one form, so that equal reactions compare as
// equal strings. The length limit counts UTF-16 units, not visible characters.
std::optional<QString> reactionForm(QStringView text) {
    if (text.isEmpty() || text.size() > kLongestReactionEmoji) return std::nullopt;
    if (text.size() > 2 && text.startsWith(QLatin1Char(':')) && text.endsWith(QLatin1Char(':'))) {
        // Only the shape of the name is checked, not whether an emoji of that name exists.
        if (!isValidCustomEmojiName(text.sliced(1, text.size() - 2).toString())) return std::nullopt;
        return text.toString();
    }
    const QList<uint> bare = withoutSelectors(text.toUcs4());
    if (bare.isEmpty()) return std::nullopt;
    // A keycap: its digit, the emoji selector and the keycap, nothing else.
    if (bare.size() == 2 && bare[1] == 0x20E3) {
        const uint c = bare[0];
        if (!((c >= '0' && c <= '9') || c == '#' || c == '*')) return std::nullopt;
        // The selector is put back whether or not it was given, so both spellings of a keycap
        // yield the same three code points.
        return fromUcs4({c, 0xFE0F, 0x20E3});
    }
    // One of the table's emoji (a sequence, a flag, a subdivision flag), however many selectors.
    const QHash<QList<uint>, QString> &forms = tableForms();
    if (const auto it = forms.constFind(bare); it != forms.constEnd()) return *it;
    // A skin tone on the one person or hand of a table emoji that takes one: the tone straight after it.
    if (bare.size() >= 2 && isSkinTone(bare[1]) && u_hasBinaryProperty(UChar32(bare[0]), UCHAR_EMOJI_MODIFIER_BASE)) {
        // The table is asked for the emoji without its tone. U+1F44D U+1F3FD is looked up as
        // U+1F44D and, if that is there, returned with its tone and without selectors. A second
        // tone further along is refused.
        QList<uint> untoned = bare;
        untoned.remove(1);
        if (std::any_of(untoned.cbegin(), untoned.cend(), [](uint c) { return isSkinTone(c); })) return std::nullopt;
        if (forms.contains(untoned)) return fromUcs4(bare);
    }
    return std::nullopt;
}

// True only for text already in its final form; a spelling that reactionForm would accept but
// rewrite gives false.
bool isReactionEmoji(QStringView text) {
    const std::optional<QString> form = reactionForm(text);
    return form && *form == text;
}

int jumboEmojiCount(const MdDocument &doc) {
    // Only a message that is one unquoted paragraph qualifies. The result 0 stands for every
    // message that does not.
    if (doc.blocks.size() != 1 || doc.blocks.first().kind != MdBlockKind::paragraph || doc.blocks.first().quoted) {
        return 0;
    }
    int count = 0;
    for (const MdRun &run : doc.blocks.first().runs) {
        if (run.kind == MdRunKind::marker) {
            // The markers of an emoji token are skipped and its label run counts as one below. Any
            // other marker means formatting and ends the count.
            if (isEmojiLink(run.link)) {
                continue;
            }
            return 0;
        }
        if (run.kind == MdRunKind::code || run.flags != 0 || run.spoiler) {
            return 0;
        }
        if (isEmojiLink(run.link)) {
            ++count;
        } else if (run.link) {
            return 0;
        } else {
            const int n = countStandardEmoji(doc.viewOf(run));
            // The check must precede the addition, or the -1 for ordinary text would lower the
            // count instead of ending it.
            if (n < 0) {
                return 0;
            }
            count += n;
        }
        if (count > kMaxJumbo) {
            return 0;
        }
    }
    return count;
}

const QList<StandardEmoji> &standardEmojiNames() { return table().rows; }

std::optional<QString> standardEmojiNamed(const QString &name) {
    const auto it = table().byName.constFind(name);
    return it == table().byName.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// The table's names are the reserved ones, so adding a row also reserves its name. The match is
// exact, including case.
bool isReservedEmojiName(const QString &name) { return table().byName.contains(name); }

// Lower is better: for "thumbs_up", "th" gives 0, "up" gives 1 as the start of a later word, and
// "umb" gives 2. Only the query is lower-cased, so names are expected in lower case. An empty
// query ranks 0 for any name.
std::optional<int> emojiNameRank(const QString &name, const QString &query) {
    const QString q = query.toLower();
    if (name.startsWith(q)) {
        return 0;
    }
    const QList<QStringView> words = QStringView(name).split(u'_');
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (words[i].startsWith(q)) {
            return 1;
        }
    }
    if (name.contains(q)) {
        return 2;
    }
    return std::nullopt;
}

// Unlike the catalog's search, a limit of zero or less gives no results here, and so does an empty
// query.
QList<StandardEmoji> searchStandardEmoji(const QString &query, int limit) {
    const QString q = query.toLower();
    if (q.isEmpty() || limit <= 0) {
        return {};
    }
    struct Hit {
        int rank;
        qsizetype position;
    };
    const QList<StandardEmoji> &rows = table().rows;
    QHash<QString, Hit> best;  // by emoji
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const std::optional<int> rank = emojiNameRank(rows[i].name, q);
        if (!rank) {
            continue;
        }
        // An emoji with several matching names appears once, under its best-ranked name; on equal
        // rank the earlier row stays.
        const auto it = best.find(rows[i].emoji);
        if (it == best.end()) {
            best.insert(rows[i].emoji, Hit{*rank, i});
        } else if (*rank < it->rank) {
            *it = Hit{*rank, i};
        }
    }
    QList<Hit> hits(best.begin(), best.end());
    // QHash has no fixed order, so the comparison ends with the row position, which is unique and
    // makes the result repeatable. Before that, a better rank wins, then a shorter name.
    std::sort(hits.begin(), hits.end(), [&rows](const Hit &a, const Hit &b) {
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        if (rows[a.position].name.size() != rows[b.position].name.size()) {
            return rows[a.position].name.size() < rows[b.position].name.size();
        }
        return a.position < b.position;
    });
    QList<StandardEmoji> out;
    for (qsizetype i = 0; i < hits.size() && i < limit; ++i) {
        out.append(rows[hits[i].position]);
    }
    return out;
}

std::optional<EmojiQuery> activeEmojiQuery(const QString &text, int caret, const std::function<bool(int)> &isInCode) {
    if (caret < 0 || caret > text.size()) {
        return std::nullopt;
    }
    int p = caret - 1;
    // Walks back from the caret to the nearest colon and gives up at the first character that
    // can't be part of a name. The bound keeps the cost small in long text.
    while (p >= 0 && caret - p <= 33) {
        const QChar c = text.at(p);
        if (c == QLatin1Char(':')) {
            break;
        }
        if (!isQueryChar(c)) {
            return std::nullopt;
        }
        --p;
    }
    // The test for p < 0 has to come first, since at() needs a valid index. At least two
    // characters must follow the colon: ":s" gives nothing, while ":sm" with the caret at 3 gives
    // start 0, end 3 and "sm".
    if (p < 0 || text.at(p) != QLatin1Char(':') || caret - p - 1 < 2) {
        return std::nullopt;
    }
    if (p > 0) {
        const QChar before = text.at(p - 1);
        // The colon must open the text or follow a blank or one of these signs, so typing "10:30"
        // brings up no suggestions.
        static const QString openers = QStringLiteral("([{>*_~|");
        if (!isEmojiBlank(before.unicode()) && !openers.contains(before)) {
            return std::nullopt;
        }
    }
    // Asked last, so the callback runs only for a query that has passed the other checks; an empty
    // function skips the question.
    if (isInCode && isInCode(p)) {
        return std::nullopt;
    }
    return EmojiQuery{p, caret, text.mid(p + 1, caret - p - 1).toLower()};
}

AppliedEmoji applyEmojiQuery(const QString &text, const EmojiQuery &query, const QString &insert) {
    const QStringView after = QStringView(text).mid(query.end);
    QString out = text.left(query.start) + insert;
    // A space already there is reused, so the caret, one past the inserted text, lands behind a
    // space either way. Inserting "X" for ":sm" in "hi :sm" gives "hi X " with the caret at 5; "hi
    // :sm ok" gives "hi X ok", also at 5.
    if (!after.startsWith(u' ')) {
        out += QLatin1Char(' ');
    }
    out += after;
    return AppliedEmoji{int(query.start + insert.size() + 1), out};
}

// The generic lambda requires each alternative of the variant to have a name member.
QString suggestionName(const EmojiSuggestion &suggestion) {
    return std::visit([](const auto &s) { return s.name; }, suggestion);
}

QList<EmojiSuggestion> emojiSuggestions(const QString &query, const CustomEmojiCatalog &catalog) {
    constexpr int kMax = 8;
    QList<EmojiSuggestion> out;
    for (const CustomEmoji &e : catalog.search(query, kMax)) {
        out.append(CustomEmojiSuggestion{e.id, e.name});
    }
    // Standard emoji fill only the places that custom ones leave: 3 custom hits leave room for 5.
    // An empty query brings no standard emoji, so the list then holds custom ones alone.
    if (out.size() < kMax) {
        for (const StandardEmoji &s : searchStandardEmoji(query, kMax - int(out.size()))) {
            out.append(StandardEmojiSuggestion{s.emoji, s.name});
        }
    }
    return out;
}

}  // namespace vantery
