/*
 * Parses message text into blocks (paragraphs, headings, subtext, list items, code) made of runs
 * that hold offsets into the source. BlockParser splits the source into lines, pairs up the code
 * fences first, then gives each remaining line a shape or gathers it into a paragraph. The text of
 * such a block goes to Inline, whose runs are in offsets of its own text and are mapped back to
 * the source afterwards. Inline borrows its larger tables from one Scratch per thread, so on a
 * thread one inline parse must be finished and its runs copied out before the next begins.
 */
#include "vantery/core/models/chat/markdown.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace vantery {

// Takes one UTF-16 code unit. The set is the one that \s matches in JavaScript: it has the
// no-break space and U+FEFF, but not U+0085 or the zero-width space U+200B.
bool isMdWhitespace(char16_t c) {
    if (c <= 0x20) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    }
    if (c < 0xA0) {
        return false;
    }
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The characters that a backslash can escape in parse: ASCII printable characters other than
// space, letters and digits.
bool isAsciiPunctuation(char16_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Decides where a single "_" may open or close. Above ASCII a code point counts as a word
// character unless a range below excludes it: é and 漢 are word characters, an em dash (U+2014) or
// an emoji at U+1F600 is not. It needs a whole code point, not half of a surrogate pair.
bool isMdWord(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    }
    if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7 || cp == 0x1680) {
        return false;
    }
    if ((cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xE000 && cp <= 0xF8FF) ||
        (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE30 && cp <= 0xFE6F) || cp == 0xFEFF ||
        (cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) ||
        (cp >= 0xFF5B && cp <= 0xFF65) || cp >= 0x1F000) {
        return false;
    }
    return true;
}

namespace {

// Characters that do not count as visible text in hasText, so that delimiters cannot format
// nothing but other delimiters.
bool isMarkup(char16_t c) { return c == '*' || c == '_' || c == '`' || c == '|' || c == '~'; }
// Upper-case digits are left out on purpose of isLowerUuidAt, which accepts the lower-case form
// alone.
bool isHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
char16_t lowerAscii(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; }
bool isAsciiAlnum(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `lit` (lower-case ASCII) at s[at..] without regard to ASCII case, inside [0, limit).
bool startsWithCi(const char16_t *s, int at, int limit, const char *lit) {
    for (int k = 0; lit[k]; ++k) {
        // The limit is tested before the read, so a literal that would run past the range fails
        // without touching s[limit].
        if (at + k >= limit || lowerAscii(s[at + k]) != char16_t(lit[k])) {
            return false;
        }
    }
    return true;
}

bool startsWithExact(const char16_t *s, int at, int limit, const char *lit) {
    for (int k = 0; lit[k]; ++k) {
        if (at + k >= limit || s[at + k] != char16_t(lit[k])) {
            return false;
        }
    }
    return true;
}

// Punctuation that ends a sentence or closes formatting rather than belonging to a URL. Closing
// brackets are not listed, since trimLinkEnd removes them by counting pairs.
bool isUrlTrailing(char16_t c) {
    switch (c) {
        case '.': case ',': case ';': case ':': case '!': case '?': case '\'': case '"': case '*': case '_': case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// A run in offsets of the text given to Inline, not of the source; toRun and flush translate it.
// The spoiler value is the offset of the opening "||", which the runs of one spoiler share as its
// identity.
struct VRun {
    int start;
    int end;
    MdRunKind kind;
    int flags;
    int spoiler;  // -1: none
    int link;     // index into the parser's link targets; -1: none
};

// Offsets are never negative, so negative values can carry states. This one, kNext (-2) and
// kUnknown (-3) must stay different from each other.
constexpr int kFail = -1;

// Tables of one parse, kept per thread between parses: long bodies then neither allocate nor
// fault in fresh pages on every keystroke.
struct Scratch {
    std::vector<int> textPrefix;
    std::vector<int> nextBad;
    std::vector<int> parenClose;
    std::vector<int> balance;
    std::vector<int> stack;
    std::vector<VRun> runs;
    // One table for each ScanKind, indexed by its value, so the size must follow that enum.
    std::vector<int> topMemo[6];
};

// The tables keep the contents of earlier texts. That does no harm because each Inline starts with
// its "built" flags false and fills a table before reading it.
Scratch &scratch() {
    thread_local Scratch s;
    return s;
}

// The inline grammar over one text (a paragraph buffer or a single line's content).
class Inline {
public:
    // Keeps a view, not a copy, so the text must outlive the parser.
    Inline(QStringView text, std::vector<VRun> &out)
        : s(reinterpret_cast<const char16_t *>(text.utf16())), n(int(text.size())), text(text), out(out) {}

    // Appends runs that cover [from, to) in ascending order without gaps; the nested calls for
    // formatted content rely on this to fit between the markers around them.
    void parse(int from, int to, int flags, int spoiler, int link);
    // The link targets runs refer to by index.
    std::vector<QString> links;

private:
    const char16_t *s;
    int n;
    QStringView text;
    std::vector<VRun> &out;

    // Lazily built tables that keep repeated scans linear.
    bool textPrefixBuilt = false;
    std::vector<int> &textPrefix = scratch().textPrefix;  // count of "text" code units before each offset
    std::unordered_map<int, std::vector<int>> btByLength;  // maximal backtick runs by length
    std::vector<int> lineFeeds;
    bool btBuilt = false;
    // Holds n where nothing follows, so a lookup needs no separate test for "none".
    std::vector<int> &nextBad = scratch().nextBad;  // next whitespace, "<" or ">" at or after an offset
    std::vector<int> &parenClose = scratch().parenClose;  // ")" closing level 0 from an offset; -1 none
    bool linkTablesBuilt = false;
    std::unordered_map<quint64, int> memo;  // scan results: (kind, to, at) -> candidate or kFail
    bool topMemoBuilt[6] = {false, false, false, false, false, false};  // scratch().topMemo: scans to the end
    // Positions that the current resolve call will enter in the memo; a member so that its memory
    // is reused.
    std::vector<int> path;

    void emit(int start, int end, MdRunKind kind, int flags, int spoiler, int link) {
        // Callers pass ranges without checking them, and empty ones vanish here: for "**a**" there
        // is no text run before the first marker.
        if (end > start) {
            out.push_back(VRun{start, end, kind, flags, spoiler, link});
        }
    }
    // Runs carry an index instead of the target itself, so the several runs of a formatted label
    // share one string.
    int addLink(int start, int end) {
        links.push_back(text.sliced(start, end - start).toString());
        return int(links.size()) - 1;
    }

    bool hasText(int a, int b);
    char32_t cpAt(int i, int limit) const;
    char32_t cpBefore(int i, int floor) const;

    void buildBacktickIndex();
    struct CodeSpan {
        bool closed = false;
        int runEnd = 0;
        int contentStart = 0;
        int contentEnd = 0;
        int closeEnd = 0;
    };
    CodeSpan codeSpan(int p, int to);

    int urlEnd(int p, int from, int to);
    int skipAtom(int i, int to);

    struct Link {
        bool ok = false;
        int bracket = 0;  // offset of the "]"
        int targetStart = 0;
        int targetEnd = 0;
        int end = 0;
    };
    Link emojiLink(int p, int to);
    Link mentionLink(int p, int to);
    Link maskedLink(int p, int to);
    void buildLinkTables();

    enum ScanKind { kBold = 0, kUnderline, kStrike, kSpoiler, kEmStar, kEmUnderscore };
    static constexpr int kNext = -2;
    // One step of a scan at `i`; with `candidates` false the first step is taken (no closing test).
    // Returns a candidate offset, kFail, or kNext with `next` set.
    int step(ScanKind kind, int i, int to, bool candidates, int &next);
    int resolve(ScanKind kind, int start, int to);
    int pair(ScanKind kind, int p, int to);
    int emStar(int p, int to);
    int emUnderscore(int p, int from, int to);

    struct Delim {
        int open = 0;
        int closeStart = 0;
        int closeLen = 0;
        int bit = 0;
        bool spoiler = false;
    };
    bool delimited(int p, int from, int to, Delim &d);
};

// True when [a, b) has a unit that is neither whitespace nor a markup character. Short ranges are
// read directly; a longer one builds prefix counts over the whole text once, after which a query
// is one subtraction.
bool Inline::hasText(int a, int b) {
    if (b - a <= 64) {
        for (int i = a; i < b; ++i) {
            if (!isMdWhitespace(s[i]) && !isMarkup(s[i])) {
                return true;
            }
        }
        return false;
    }
    if (!textPrefixBuilt) {
        textPrefixBuilt = true;
        // One entry more than there are units, since b may equal n.
        textPrefix.resize(size_t(n) + 1);
        textPrefix[0] = 0;
        for (int i = 0; i < n; ++i) {
            textPrefix[size_t(i) + 1] = textPrefix[size_t(i)] + ((!isMdWhitespace(s[i]) && !isMarkup(s[i])) ? 1 : 0);
        }
    }
    return textPrefix[size_t(b)] - textPrefix[size_t(a)] > 0;
}

// Joins a surrogate pair when both halves lie before the limit, else returns the single unit. The
// caller must make sure that i is below the limit.
char32_t Inline::cpAt(int i, int limit) const {
    const char16_t c = s[i];
    if (QChar::isHighSurrogate(c) && i + 1 < limit && QChar::isLowSurrogate(s[i + 1])) {
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    return c;
}

// Counterpart of cpAt looking left. The caller must make sure that i is above the floor.
char32_t Inline::cpBefore(int i, int floor) const {
    const char16_t c = s[i - 1];
    if (QChar::isLowSurrogate(c) && i - 2 >= floor && QChar::isHighSurrogate(s[i - 2])) {
        return QChar::surrogateToUcs4(s[i - 2], c);
    }
    return c;
}

void Inline::buildBacktickIndex() {
    btBuilt = true;
    for (int i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            // Recorded in the same pass because a code span may not cross a line.
            lineFeeds.push_back(i);
        } else if (s[i] == '`' && (i == 0 || s[i - 1] != '`')) {
            // Starts at the first backtick of a run, so the length is that of the maximal run. The
            // offsets enter each list in ascending order, which the binary searches in codeSpan
            // need.
            int e = i;
            while (e < n && s[e] == '`') {
                ++e;
            }
            btByLength[e - i].push_back(i);
        }
    }
}

// Matches the backticks at p with the next run of exactly the same length on the same line. If
// there is none, closed stays false and runEnd tells the caller where to go on, so the whole
// opening run is passed over as text.
Inline::CodeSpan Inline::codeSpan(int p, int to) {
    CodeSpan cs;
    int o = p;
    while (o < to && s[o] == '`') {
        ++o;
    }
    cs.runEnd = o;
    const int len = o - p;
    int close = -1;
    // Both branches look for the same closer. Reading ahead is cheaper for short ranges, while the
    // index keeps many unclosed openers in a long text from each reading to its end.
    if (to - o <= 96) {
        for (int i = o; i < to && s[i] != '\n';) {
            if (s[i] != '`') {
                ++i;
                continue;
            }
            int e = i;
            while (e < to && s[e] == '`') {
                ++e;
            }
            if (e - i == len) {
                close = i;
                break;
            }
            // A run of another length is content and is skipped whole; part of a longer run must
            // not count as the closer.
            i = e;
        }
    } else {
        if (!btBuilt) {
            buildBacktickIndex();
        }
        const auto found = btByLength.find(len);
        if (found != btByLength.end()) {
            const std::vector<int> &starts = found->second;
            const auto it = std::lower_bound(starts.begin(), starts.end(), o);
            const auto lf = std::lower_bound(lineFeeds.begin(), lineFeeds.end(), o);
            // The closer has to end before the next line feed and inside the range, whichever
            // comes first.
            const int limit = std::min(to, lf == lineFeeds.end() ? n : *lf);
            if (it != starts.end() && *it + len <= limit) {
                close = *it;
            }
        }
    }
    if (close < 0) {
        return cs;
    }
    cs.closed = true;
    cs.contentStart = o;
    cs.contentEnd = close;
    cs.closeEnd = close + len;
    // Removes one space from both sides unless the content is blank. For "`` `a` ``" the closer is
    // at 7 and the content shrinks from [2, 7) to [3, 6), which leaves "`a`". The removed spaces
    // become part of the marker runs.
    if (close - o >= 2 && s[o] == ' ' && s[close - 1] == ' ') {
        for (int i = o; i < close; ++i) {
            if (!isMdWhitespace(s[i])) {
                cs.contentStart = o + 1;
                cs.contentEnd = close - 1;
                break;
            }
        }
    }
    return cs;
}

// Returns the offset after a bare URL that starts at p, or 0 for none. Zero cannot be a real
// result, because an end is greater than p.
int Inline::urlEnd(int p, int from, int to) {
    const char16_t c = s[p];
    if (c != 'h' && c != 'H' && c != 'w' && c != 'W') {
        return 0;
    }
    int schemeLen = 0;
    bool web = false;
    if (startsWithCi(s, p, to, "https://")) {
        schemeLen = 8;
    } else if (startsWithCi(s, p, to, "http://")) {
        schemeLen = 7;
    } else if (startsWithCi(s, p, to, "www.")) {
        schemeLen = 4;
        web = true;
    } else {
        return 0;
    }
    if (p > from) {
        const char32_t b = cpBefore(p, from);
        if (b == '.' || b == '/' || b == '@' || b == '_' || (b < 0x80 && isAsciiAlnum(char16_t(b)))) {
            return 0;
        }
    }
    const int hostStart = p + schemeLen;
    auto hostOk = [&](int limit) {
        int i = hostStart;
        bool dot = false;
        for (; i < limit; ++i) {
            const char16_t h = s[i];
            if (isMdWhitespace(h) || h == '"' || h == '#' || h == '/' || h == ':' || h == '<' || h == '>' || h == '?') {
                break;
            }
            dot = dot || h == '.';
        }
        return i > hostStart && dot;
    };
    if (!web && !hostOk(to)) {
        return 0;
    }
    int e = hostStart;
    while (e < to && !isMdWhitespace(s[e]) && s[e] != '"' && s[e] != '<' && s[e] != '>') {
        ++e;
    }
    // The floor is the host start, so trimming cannot eat into the scheme.
    e = trimLinkEnd(text, p, hostStart, e, isUrlTrailing);
    if (e == hostStart) {
        return 0;
    }
    if (!web && !hostOk(e)) {
        return 0;
    }
    return e;
}

// Recognizes "[:name:](emoji:uuid)" in one exact spelling, with a name of 2 to 32 units. The
// target keeps its "emoji:" prefix, which isEmojiLink looks for later.
Inline::Link Inline::emojiLink(int p, int to) {
    Link l;
    if (p + 1 >= to || s[p] != '[' || s[p + 1] != ':') {
        return l;
    }
    int i = p + 2;
    // Reads up to 33 units, one more than allowed, so that a name that is too long can be told
    // from one of exactly 32.
    while (i < to && i - (p + 2) <= 32 &&
           ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= '0' && s[i] <= '9') || s[i] == '_')) {
        ++i;
    }
    const int nameLen = i - (p + 2);
    if (nameLen < 2 || nameLen > 32 || !startsWithExact(s, i, to, ":](emoji:")) {
        return l;
    }
    // The literal begins with ":" and is 9 units long, so "]" is at i + 1 and the uuid at i + 9.
    // For "[:ok:](emoji:" at offset 0, i is 4, "]" is at 5, the target starts at 7 and the uuid at
    // 13.
    const int b = i + 1;
    const int u = i + 9;
    // The test on u + 36 also keeps the read of the closing parenthesis inside the range.
    if (u + 36 >= to || !isLowerUuidAt(text.first(to), u) || s[u + 36] != ')') {
        return l;
    }
    l.ok = true;
    l.bracket = b;
    l.targetStart = b + 2;
    l.targetEnd = u + 36;
    l.end = u + 37;
    return l;
}

// Recognizes "[@name](mention:id)". The caller has already seen the "[" at p. The name may not be
// empty and may not contain a bracket or line feed.
Inline::Link Inline::mentionLink(int p, int to) {
    Link l;
    if (p + 2 >= to || s[p + 1] != '@') {
        return l;
    }
    int b = p + 2;
    while (b < to && s[b] != ']' && s[b] != '\n' && s[b] != '[') {
        ++b;
    }
    if (b >= to || s[b] != ']' || b == p + 2 || b + 1 >= to || s[b + 1] != '(' ||
        !startsWithCi(s, b + 2, to, "mention:")) {
        return l;
    }
    // Skips "](" and the 8 units of "mention:". The id must have at least one letter, digit or
    // hyphen and be followed directly by ")".
    int i = b + 10;
    while (i < to && (isAsciiAlnum(s[i]) || s[i] == '-')) {
        ++i;
    }
    if (i == b + 10 || i >= to || s[i] != ')') {
        return l;
    }
    l.ok = true;
    l.bracket = b;
    l.targetStart = b + 2;
    l.targetEnd = i;
    l.end = i + 1;
    return l;
}

void Inline::buildLinkTables() {
    linkTablesBuilt = true;
    nextBad.assign(size_t(n) + 1, n);
    // Going backwards lets each entry take over the answer of its right neighbour.
    for (int i = n - 1; i >= 0; --i) {
        const char16_t c = s[i];
        nextBad[size_t(i)] = (isMdWhitespace(c) || c == '<' || c == '>') ? i : nextBad[size_t(i) + 1];
    }
    // balance[k]: "(" minus ")" in [0, k). The ")" closing level 0 from u is at k - 1 for the first
    // k > u with balance[k] < balance[u]: found for every u at once with a stack.
    std::vector<int> &balance = scratch().balance;
    balance.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        balance[size_t(i) + 1] = balance[size_t(i)] + (s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0);
    }
    parenClose.assign(size_t(n) + 1, -1);
    std::vector<int> &stack = scratch().stack;
    stack.clear();
    // Walks from the right and drops entries that are not lower than the current balance, so the
    // top is the nearest lower one. For "x(y))" the balances are 0, 0, 1, 1, 0, -1: from offset 0
    // the closer is at 4, from offset 2 it is at 3. An entry is pushed and popped once at most, so
    // the walk is linear.
    for (int k = n; k >= 0; --k) {
        while (!stack.empty() && balance[size_t(stack.back())] >= balance[size_t(k)]) {
            stack.pop_back();
        }
        parenClose[size_t(k)] = stack.empty() ? -1 : stack.back() - 1;
        stack.push_back(k);
    }
}

// Tries a mention first, then "[label](url)" or "[label](<url>)" with an http or https target. A
// label ends at a "[", so in "[a [b](…)" the outer bracket fails and parse finds the inner one
// later.
Inline::Link Inline::maskedLink(int p, int to) {
    Link m = mentionLink(p, to);
    if (m.ok) {
        return m;
    }
    Link l;
    int b = p + 1;
    while (b < to && s[b] != ']' && s[b] != '\n' && s[b] != '[') {
        ++b;
    }
    // A label of blanks and markup characters alone is refused, since the link would have nothing
    // visible to show.
    if (b >= to || s[b] != ']' || !hasText(p + 1, b) || b + 1 >= to || s[b + 1] != '(') {
        return l;
    }
    const bool angle = b + 2 < to && s[b + 2] == '<';
    const int u = angle ? b + 3 : b + 2;
    int schemeLen = 0;
    if (startsWithCi(s, u, to, "https://")) {
        schemeLen = 8;
    } else if (startsWithCi(s, u, to, "http://")) {
        schemeLen = 7;
    } else {
        return l;
    }
    if (!linkTablesBuilt) {
        buildLinkTables();
    }
    int urlEnd = 0;
    int end = 0;
    if (angle) {
        const int x = nextBad[size_t(u)];
        // The first whitespace or angle bracket after the scheme must be the closing ">" with ")"
        // right behind it; in this form parentheses in the URL need not balance.
        if (x >= to || s[x] != '>' || x + 1 >= to || s[x + 1] != ')') {
            return l;
        }
        urlEnd = x;
        end = x + 2;
    } else {
        const int j = parenClose[size_t(u)];
        if (j < 0 || j >= to || j > nextBad[size_t(u)]) {
            return l;
        }
        urlEnd = j;
        end = j + 1;
    }
    const int h = u + schemeLen;
    // The host may not be empty, nor start with a character that ends a host.
    if (h >= urlEnd || s[h] == '/' || s[h] == '?' || s[h] == '#') {
        return l;
    }
    l.ok = true;
    l.bracket = b;
    l.targetStart = u;
    l.targetEnd = urlEnd;
    l.end = end;
    return l;
}

// Steps over a unit whose inside must not close outer formatting: an emoji link, a code span or a
// bare URL. A masked link is not such a unit. The URL test looks back as far as offset 0, whatever
// range is being parsed, so the result depends on i and `to` alone and can be remembered by
// resolve.
int Inline::skipAtom(int i, int to) {
    const char16_t c = s[i];
    if (c == '[') {
        const Link e = emojiLink(i, to);
        return e.ok ? e.end : i + 1;
    }
    if (c == '`') {
        const CodeSpan cs = codeSpan(i, to);
        return cs.closed ? cs.closeEnd : cs.runEnd;
    }
    const int u = urlEnd(i, 0, to);
    return u > 0 ? u : i + 1;
}

int Inline::step(ScanKind kind, int i, int to, bool candidates, int &next) {
    switch (kind) {
        case kBold:
        case kUnderline:
        case kStrike:
        case kSpoiler: {
            if (i >= to) {
                return kFail;
            }
            const char16_t d = kind == kBold ? '*' : kind == kUnderline ? '_' : kind == kStrike ? '~' : '|';
            // For "**" and "__" a third delimiter postpones the closing by one, so that the last
            // two of a run close: in "**a***" the candidate is 4, not 3. "~~" and "||" close at
            // the first pair.
            if (candidates && s[i] == d && i + 1 < to && s[i + 1] == d &&
                ((kind != kBold && kind != kUnderline) || !(i + 2 < to && s[i + 2] == d))) {
                return i;
            }
            // Both characters of an escape are passed over, so an escaped delimiter cannot close.
            if (s[i] == '\\' && i + 1 < to && isAsciiPunctuation(s[i + 1])) {
                next = i + 2;
            } else {
                next = skipAtom(i, to);
            }
            return kNext;
        }
        case kEmStar: {
            // A single "*" closes italics; one followed by another "*" belongs to a bold
            // delimiter.
            if (candidates && i < to && s[i] == '*' && !(i + 1 < to && s[i + 1] == '*')) {
                return i;
            }
            if (i >= to) {
                return kFail;
            }
            auto common = [&](int j, bool afterSpace) {
                // Bold delimiters inside italics are passed as a pair, so neither star is taken
                // for the closer.
                if (s[j] == '*' && j + 1 < to && s[j + 1] == '*') {
                    next = j + 2;
                    return kNext;
                }
                if (s[j] == '\\') {
                    if (j + 1 >= to) {
                        return kFail;
                    }
                    next = j + 2;
                    return kNext;
                }
                // Reached on the first step, where the closing test is off: the content may not
                // begin with a lone "*".
                if (s[j] == '*') {
                    return kFail;
                }
                // A stretch of blanks is taken in one step to see what follows. A lone "*" after
                // it cannot close, so "*a *" has no italics.
                if (!afterSpace && isMdWhitespace(s[j])) {
                    int k = j;
                    while (k < to && isMdWhitespace(s[k])) {
                        ++k;
                    }
                    if (k >= to) {
                        return kFail;
                    }
                    if (s[k] == '*' && !(k + 1 < to && s[k + 1] == '*')) {
                        return kFail;
                    }
                    if (s[k] == '*' || s[k] == '\\') {
                        // "**" or an escape after the blanks: the same skips as anywhere else.
                        if (s[k] == '\\' && k + 1 >= to) {
                            return kFail;
                        }
                        next = k + 2;
                        return kNext;
                    }
                    next = skipAtom(k, to);
                    return kNext;
                }
                next = skipAtom(j, to);
                return kNext;
            };
            return common(i, false);
        }
        case kEmUnderscore: {
            if (candidates && i < to && s[i] == '_') {
                // The closer must not be followed by a word character. As "_" itself counts as
                // one, the first half of "__" is no closer either and is passed as a pair below.
                if (i + 1 >= to || !isMdWord(cpAt(i + 1, to))) {
                    return i;
                }
            }
            if (i >= to) {
                return kFail;
            }
            if (s[i] == '_' && i + 1 < to && s[i + 1] == '_') {
                next = i + 2;
                return kNext;
            }
            if (s[i] == '\\') {
                if (i + 1 >= to) {
                    return kFail;
                }
                next = i + 2;
                return kNext;
            }
            // A single "_" that could not close ends the scan without a result: "_a_b" stays plain
            // text.
            if (s[i] == '_') {
                return kFail;
            }
            next = skipAtom(i, to);
            return kNext;
        }
    }
    return kFail;
}

// Follows a scan from `start` (closing tests on) to its candidate or failure. Scans from different
// openers run into the same positions; once a scan is long its path is remembered, so every
// position is walked at most once per scan kind and range end.
int Inline::resolve(ScanKind kind, int start, int to) {
    // The first 48 steps of a scan are not recorded, so short scans pay nothing for the memo.
    constexpr int kBudget = 48;
    constexpr int kUnknown = -3;
    std::vector<int> &top = scratch().topMemo[kind];
    // Scans that end with the text use a flat table, the common case for outer formatting; nested
    // ranges, which have many different ends, use the hash map.
    const bool atTop = to == n;
    // Packs kind, end and position into 4, 30 and 30 bits. Keys stay distinct as long as offsets
    // are below 2^30.
    auto key = [&](int at) { return (quint64(kind) << 60) | (quint64(quint32(to)) << 30) | quint64(quint32(at)); };
    path.clear();
    int i = start;
    int result = kFail;
    int steps = 0;
    for (;;) {
        // The flat table is read after it has been built for this text; before that it may hold
        // results of an earlier one.
        if (atTop ? (topMemoBuilt[kind] && i <= n && top[size_t(i)] != kUnknown)
                  : (!memo.empty() && memo.contains(key(i)))) {
            result = atTop ? top[size_t(i)] : memo[key(i)];
            break;
        }
        int next = 0;
        const int r = step(kind, i, to, true, next);
        if (r != kNext) {
            result = r;
            break;
        }
        if (++steps > kBudget) {
            path.push_back(i);
        }
        i = next;
    }
    if (!path.empty() && atTop && !topMemoBuilt[kind]) {
        topMemoBuilt[kind] = true;
        // The end offset n is a valid scan position as well, hence n + 1 entries.
        top.assign(size_t(n) + 1, kUnknown);
    }
    // A scan's course from a position does not depend on how it got there, so the positions on the
    // path share one result, failures included.
    for (const int at : path) {
        if (atTop) {
            top[size_t(at)] = result;
        } else {
            memo[key(at)] = result;
        }
    }
    return result;
}

// Finds the closer for a two-character opener at p. The first step is taken without a closing
// test, so the content has at least one unit, and hasText then refuses content such as a single
// blank. A refused candidate ends the attempt; the scan does not look for a later one.
int Inline::pair(ScanKind kind, int p, int to) {
    const int f = p + 2;
    int next = 0;
    const int first = step(kind, f, to, false, next);
    if (first != kNext) {
        return kFail;
    }
    const int c = resolve(kind, next, to);
    return (c >= 0 && hasText(f, c)) ? c : kFail;
}

int Inline::emStar(int p, int to) {
    const int a = p + 1;
    // An opening "*" must touch its content, so "2 * 3 * 4" has no italics.
    if (a >= to || isMdWhitespace(s[a])) {
        return kFail;
    }
    int next = 0;
    if (step(kEmStar, a, to, false, next) != kNext) {
        return kFail;
    }
    const int c = resolve(kEmStar, next, to);
    return (c >= 0 && hasText(a, c)) ? c : kFail;
}

int Inline::emUnderscore(int p, int from, int to) {
    // Keeps names such as snake_case whole: "_" cannot open after a word character. The start of
    // the range counts as a boundary, so "_" can open directly after an outer delimiter.
    if (p > from && isMdWord(cpBefore(p, from))) {
        return kFail;
    }
    const int a = p + 1;
    int next = 0;
    if (step(kEmUnderscore, a, to, false, next) != kNext) {
        return kFail;
    }
    const int c = resolve(kEmUnderscore, next, to);
    return (c >= 0 && hasText(a, c)) ? c : kFail;
}

// Decides which formatting, if any, opens at p, and fills `d` on success. A single "~" or "|"
// opens nothing. A spoiler has no flag bit and is reported through `spoiler` instead.
bool Inline::delimited(int p, int from, int to, Delim &d) {
    const char16_t c = s[p];
    const bool pairAt = p + 1 < to && s[p + 1] == c;
    if (c == '*' || c == '_') {
        const int pc = pairAt ? pair(c == '*' ? kBold : kUnderline, p, to) : kFail;
        const int em = c == '*' ? emStar(p, to) : emUnderscore(p, from, to);
        // When both fit, the one that has to be outside wins. In "***a***" bold closes at 5 and
        // italics at 6, which is below 7, so bold is outside with "*a*" as its content. In "***a**
        // b*" bold closes at 4 and italics at 8, so italics are outside and bold is found in the
        // nested parse.
        if (pc >= 0 && (em < 0 || em < pc + 2)) {
            d = Delim{2, pc, 2, c == '*' ? mdFlag(MdFormat::bold) : mdFlag(MdFormat::underline), false};
            return true;
        }
        if (em >= 0) {
            d = Delim{1, em, 1, mdFlag(MdFormat::italic), false};
            return true;
        }
        return false;
    }
    if ((c == '~' || c == '|') && pairAt) {
        const int pc = pair(c == '~' ? kStrike : kSpoiler, p, to);
        if (pc >= 0) {
            d = Delim{2, pc, 2, c == '~' ? mdFlag(MdFormat::strike) : 0, c == '|'};
            return true;
        }
    }
    return false;
}

// q is the start of text not yet emitted and p the reading position. The order of the tests
// matters: escapes, code spans and URLs come before links and delimiters, so delimiters inside
// them have no effect.
void Inline::parse(int from, int to, int flags, int spoiler, int link) {
    int q = from;
    int p = from;
    while (p < to) {
        const char16_t c = s[p];
        if (c == '\\') {
            if (p + 1 < to && isAsciiPunctuation(s[p + 1])) {
                emit(q, p, MdRunKind::text, flags, spoiler, link);
                emit(p, p + 1, MdRunKind::marker, flags, spoiler, link);
                // The backslash alone is the marker; the escaped character starts the next text
                // run, and p jumps past it so that it is not read as markup. "\*a" gives a marker
                // [0, 1) and text [1, 3).
                q = p + 1;
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        if (c == '`') {
            const CodeSpan cs = codeSpan(p, to);
            if (!cs.closed) {
                // Passes the whole unmatched run; trying again from its second backtick would look
                // for a shorter closer.
                p = cs.runEnd;
                continue;
            }
            emit(q, p, MdRunKind::text, flags, spoiler, link);
            emit(p, cs.contentStart, MdRunKind::marker, flags, spoiler, link);
            emit(cs.contentStart, cs.contentEnd, MdRunKind::code, flags, spoiler, link);
            emit(cs.contentEnd, cs.closeEnd, MdRunKind::marker, flags, spoiler, link);
            q = p = cs.closeEnd;
            continue;
        }
        // A bare URL stays part of the surrounding text run and gets no link target here; it is
        // skipped so that underscores in it do not format.
        if (const int u = urlEnd(p, from, to); u > 0) {
            p = u;
            continue;
        }
        // Links do not nest: inside a label `link` is set, and a "[" is plain text.
        if (c == '[' && link < 0) {
            const Link e = emojiLink(p, to);
            if (e.ok) {
                const int target = addLink(e.targetStart, e.targetEnd);
                emit(q, p, MdRunKind::text, flags, spoiler, link);
                emit(p, p + 1, MdRunKind::marker, flags, spoiler, target);
                // The name of an emoji is emitted as it stands, since its underscores must not be
                // parsed as formatting.
                emit(p + 1, e.bracket, MdRunKind::text, flags, spoiler, target);
                emit(e.bracket, e.end, MdRunKind::marker, flags, spoiler, target);
                q = p = e.end;
                continue;
            }
            const Link m = maskedLink(p, to);
            if (m.ok) {
                const int target = addLink(m.targetStart, m.targetEnd);
                emit(q, p, MdRunKind::text, flags, spoiler, link);
                emit(p, p + 1, MdRunKind::marker, flags, spoiler, target);
                // A label may contain formatting, so it is parsed as a range of its own that ends
                // at the "]".
                parse(p + 1, m.bracket, flags, spoiler, target);
                emit(m.bracket, m.end, MdRunKind::marker, flags, spoiler, target);
                q = p = m.end;
                continue;
            }
        }
        if (c != '*' && c != '_' && c != '~' && c != '|') {
            ++p;
            continue;
        }
        Delim d;
        if (!delimited(p, from, to, d)) {
            ++p;
            continue;
        }
        emit(q, p, MdRunKind::text, flags, spoiler, link);
        emit(p, p + d.open, MdRunKind::marker, flags, spoiler, link);
        // The content inherits the outer formatting and adds its own, while the markers carry the
        // outer formatting alone. A nested spoiler replaces the outer identity with its own
        // opening offset.
        parse(p + d.open, d.closeStart, flags | d.bit, d.spoiler ? p : spoiler, link);
        emit(d.closeStart, d.closeStart + d.closeLen, MdRunKind::marker, flags, spoiler, link);
        q = p = d.closeStart + d.closeLen;
    }
    emit(q, to, MdRunKind::text, flags, spoiler, link);
}

// For text that is one unbroken stretch of the source, where a constant shift is enough. The
// spoiler identity is shifted too, so it stays comparable across the runs.
MdRun toRun(const VRun &v, int shift, const std::vector<QString> &links) {
    MdRun r;
    r.start = v.start + shift;
    r.end = v.end + shift;
    r.kind = v.kind;
    r.flags = v.flags;
    if (v.spoiler >= 0) {
        r.spoiler = v.spoiler + shift;
    }
    if (v.link >= 0) {
        r.link = links[size_t(v.link)];
    }
    return r;
}

// Inline runs of `view` (a text of its own), shifted by `shift`.
void parseInline(QStringView view, int shift, QList<MdRun> &runs) {
    std::vector<VRun> &vruns = scratch().runs;
    // The list is shared by inline parses on this thread; clearing it keeps its memory.
    vruns.clear();
    Inline parser(view, vruns);
    parser.parse(0, int(view.size()), 0, -1, -1);
    runs.reserve(runs.size() + qsizetype(vruns.size()));
    for (const VRun &v : vruns) {
        runs.append(toRun(v, shift, parser.links));
    }
}

// Offsets into the source. The part from lineStart to contentStart is the quote marker, empty for
// a line without one, and lineEnd is the position of the line feed or the end of the text.
struct PendingLine {
    int lineStart;
    int contentStart;
    int lineEnd;
};

// Good for one call of run, which adds to members that are not reset. It refers to the source
// string, which must live as long as the parser.
class BlockParser {
public:
    explicit BlockParser(const QString &source)
        : src(source), s(reinterpret_cast<const char16_t *>(source.utf16())), n(int(source.size())) {}

    QList<MdBlock> run();

private:
    const QString &src;
    const char16_t *s;
    int n;
    std::vector<int> starts;
    QList<MdBlock> blocks;
    std::vector<PendingLine> pending;
    bool pendingQuoted = false;
    // Set by ">>> " and not cleared again, so text after a code block is still quoted.
    bool longQuote = false;
    bool hasCode = false;

    int lineEnd(int i) const { return i + 1 < int(starts.size()) ? starts[size_t(i) + 1] - 1 : n; }
    // Without the "\r" of a CRLF ending, which would otherwise keep a fence line from being
    // recognized or a line from counting as empty.
    QStringView bare(int i) const {
        const int a = starts[size_t(i)];
        int e = lineEnd(i);
        if (e > a && s[e - 1] == '\r') {
            --e;
        }
        return QStringView(src).sliced(a, e - a);
    }
    bool hasContent(int a, int e) const {
        for (int i = a; i < e; ++i) {
            if (!isMdWhitespace(s[i])) {
                return true;
            }
        }
        return false;
    }

    void textLines(int from, int to);
    void flush();
    void codeBlock(int j, int k, const FenceOpening &fence);
};

// What a line turned out to be. Up to markerEnd the line is a marker run, and from contentStart on
// it is parsed inline.
struct Shape {
    MdBlockKind kind = MdBlockKind::paragraph;
    int contentStart = 0;
    int markerEnd = 0;
    int level = 0;
    int indent = 0;
    bool ordered = false;
};

void BlockParser::textLines(int from, int to) {
    // Next to code blocks the empty lines at the edges of a segment are dropped, and a blank
    // segment yields no block. Without code the lines are kept, so blank lines of the message stay
    // in its paragraphs.
    if (hasCode) {
        while (from < to && bare(from).isEmpty()) {
            ++from;
        }
        while (to > from && bare(to - 1).isEmpty()) {
            --to;
        }
        bool any = false;
        for (int i = from; i < to && !any; ++i) {
            any = hasContent(starts[size_t(i)], lineEnd(i));
        }
        if (!any) {
            return;
        }
    }
    for (int i = from; i < to; ++i) {
        const int ls = starts[size_t(i)];
        const int le = lineEnd(i);
        bool quoted = false;
        int cs = ls;
        // Inside a long quote a line has no marker of its own, so a leading "> " there is content.
        if (longQuote) {
            quoted = true;
        } else if (le - ls >= 4 && s[ls] == '>' && s[ls + 1] == '>' && s[ls + 2] == '>' && s[ls + 3] == ' ') {
            longQuote = true;
            quoted = true;
            cs = ls + 4;
        } else if (le - ls >= 2 && s[ls] == '>' && s[ls + 1] == ' ') {
            quoted = true;
            cs = ls + 2;
        }
        // Line shape.
        std::optional<Shape> shape;
        int h = 0;
        // Counts up to four so that "####" is recognized as too many and stays text.
        while (cs + h < le && s[cs + h] == '#' && h < 4) {
            ++h;
        }
        if (h >= 1 && h <= 3 && cs + h < le && s[cs + h] == ' ' && hasContent(cs + h + 1, le)) {
            shape = Shape{MdBlockKind::heading, cs + h + 1, cs + h + 1, h, 0, false};
        } else if (le - cs >= 3 && s[cs] == '-' && s[cs + 1] == '#' && s[cs + 2] == ' ' && hasContent(cs + 3, le)) {
            shape = Shape{MdBlockKind::subtext, cs + 3, cs + 3, 0, 0, false};
        } else {
            int sp = cs;
            while (sp < le && s[sp] == ' ') {
                ++sp;
            }
            // Two spaces make one level, with 3 as the highest: 5 spaces give 2, 9 give 3.
            const int indent = std::min((sp - cs) / 2, 3);
            if (sp + 1 < le && (s[sp] == '-' || s[sp] == '*') && s[sp + 1] == ' ' && hasContent(sp + 2, le)) {
                shape = Shape{MdBlockKind::listItem, sp + 2, sp + 2, 0, indent, false};
            } else {
                int d = sp;
                // Reads up to ten digits so that a number of more than nine can be refused.
                while (d < le && s[d] >= '0' && s[d] <= '9' && d - sp < 10) {
                    ++d;
                }
                if (d > sp && d - sp <= 9 && d + 1 < le && s[d] == '.' && s[d + 1] == ' ' && hasContent(d + 2, le)) {
                    // The content starts at the number, so "12." stays visible as text and just
                    // the indentation before it is a marker. A bullet, in contrast, is part of the
                    // marker.
                    shape = Shape{MdBlockKind::listItem, sp, sp, 0, indent, true};
                }
            }
        }
        if (!shape) {
            // A paragraph is quoted as a whole, so a change between quoted and unquoted lines ends
            // it.
            if (!pending.empty() && pendingQuoted != quoted) {
                flush();
            }
            pending.push_back(PendingLine{ls, cs, le});
            pendingQuoted = quoted;
            continue;
        }
        // The paragraph gathered so far has to be added before this block to keep the blocks in
        // source order.
        flush();
        MdBlock b;
        b.kind = shape->kind;
        b.start = ls;
        b.end = le;
        b.quoted = quoted;
        b.level = shape->level;
        b.indent = shape->indent;
        b.ordered = shape->ordered;
        // One marker covers the quote sign, the indentation and the shape's own sign together.
        if (shape->markerEnd > ls) {
            b.runs.append(MdRun{ls, shape->markerEnd, MdRunKind::marker, 0, std::nullopt, std::nullopt});
        }
        parseInline(QStringView(src).sliced(shape->contentStart, le - shape->contentStart), shape->contentStart,
                    b.runs);
        blocks.append(std::move(b));
    }
    flush();
}

// Turns the gathered lines into one paragraph. Their contents are joined without the quote
// markers, so formatting can run across lines, and the resulting runs are then cut at line ends
// and mapped back.
void BlockParser::flush() {
    if (pending.empty()) {
        return;
    }
    MdBlock b;
    b.kind = MdBlockKind::paragraph;
    b.start = pending.front().lineStart;
    b.end = pending.back().lineEnd;
    b.quoted = pendingQuoted;
    if (pending.front().contentStart > pending.front().lineStart) {
        b.runs.append(MdRun{pending.front().lineStart, pending.front().contentStart, MdRunKind::marker, 0,
                            std::nullopt, std::nullopt});
    }
    // One mapping for every paragraph: each line's stretch (its joining line feed included) is a
    // run of its own, so runs are cut at line feeds whether or not the lines carry markers.
    {
        QString buffer;
        std::vector<int> bufStart;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (i > 0) {
                buffer.append(QLatin1Char('\n'));
            }
            bufStart.push_back(int(buffer.size()));
            buffer.append(QStringView(src).sliced(pending[i].contentStart, pending[i].lineEnd - pending[i].contentStart));
        }
        std::vector<VRun> &vruns = scratch().runs;
        vruns.clear();
        Inline parser(buffer, vruns);
        parser.parse(0, int(buffer.size()), 0, -1, -1);
        // Stretch of line i in the buffer: [bufStart[i], bufStart[i + 1]) (its joining line feed included).
        auto lineOf = [&](int x) {
            return int(std::upper_bound(bufStart.begin(), bufStart.end(), x) - bufStart.begin()) - 1;
        };
        auto map = [&](int x, int line) { return pending[size_t(line)].contentStart + (x - bufStart[size_t(line)]); };
        size_t markersDone = 1;
        auto markersUpTo = [&](size_t line) {
            for (; markersDone <= line && markersDone < pending.size(); ++markersDone) {
                const PendingLine &pl = pending[markersDone];
                if (pl.contentStart > pl.lineStart) {
                    b.runs.append(
                        MdRun{pl.lineStart, pl.contentStart, MdRunKind::marker, 0, std::nullopt, std::nullopt});
                }
            }
        };
        for (const VRun &v : vruns) {
            int x = v.start;
            std::optional<int> spoiler;
            if (v.spoiler >= 0) {
                // Mapped once before the run is cut, so its pieces on several lines keep the same
                // identity.
                spoiler = map(v.spoiler, lineOf(v.spoiler));
            }
            while (x < v.end) {
                const int line = lineOf(x);
                const int stretchEnd = size_t(line) + 1 < bufStart.size() ? bufStart[size_t(line) + 1] : int(buffer.size());
                const int e = std::min(v.end, stretchEnd);
                // Adds the quote markers of lines up to this one first, so the runs stay in source
                // order.
                markersUpTo(size_t(line));
                // The end is mapped with the line of the start. For "> ab" and "> cd" the first
                // stretch ends at buffer offset 3, which gives source offset 5, just after the
                // line feed; mapped as part of the next line it would be 7 and swallow that line's
                // marker.
                b.runs.append(MdRun{map(x, line), map(e, line), v.kind, v.flags, spoiler,
                                    v.link >= 0 ? std::optional<QString>(parser.links[size_t(v.link)]) : std::nullopt});
                x = e;
            }
        }
        // A last line with a quote marker but no content produces no run, so its marker is still
        // due.
        markersUpTo(pending.size());
    }
    blocks.append(std::move(b));
    pending.clear();
}

// Lines j and k are the opening and closing fence. The runs cover the source as written, while
// codeText holds the cleaned content, so the two can differ in indentation and carriage returns.
void BlockParser::codeBlock(int j, int k, const FenceOpening &fence) {
    MdBlock b;
    b.kind = MdBlockKind::code;
    b.start = starts[size_t(j)];
    b.end = lineEnd(k);
    auto add = [&](int a, int e, MdRunKind kind) {
        if (e > a) {
            b.runs.append(MdRun{a, e, kind, 0, std::nullopt, std::nullopt});
        }
    };
    add(starts[size_t(j)], starts[size_t(j) + 1], MdRunKind::marker);
    // With no line between the fences there is neither a code run nor any codeText.
    if (j + 1 < k) {
        add(starts[size_t(j) + 1], lineEnd(k - 1), MdRunKind::code);
        // The line feed before the closing fence belongs to the marker, not to the code.
        add(lineEnd(k - 1), starts[size_t(k)], MdRunKind::marker);
    }
    add(starts[size_t(k)], lineEnd(k), MdRunKind::marker);
    for (int i = j + 1; i < k; ++i) {
        QStringView line = bare(i);
        int cut = 0;
        // Removes at most as many spaces as the opening fence was indented: with an indent of 2, a
        // line with three leading spaces keeps one.
        while (cut < fence.indent && cut < line.size() && line[cut] == QLatin1Char(' ')) {
            ++cut;
        }
        if (i > j + 1) {
            b.codeText.append(QLatin1Char('\n'));
        }
        b.codeText.append(line.sliced(cut));
    }
    b.language = fence.language;
    blocks.append(std::move(b));
}

QList<MdBlock> BlockParser::run() {
    // There is at least one line, so an empty source gives one paragraph without runs.
    starts.push_back(0);
    for (int i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            starts.push_back(i + 1);
        }
    }
    const int lines = int(starts.size());
    struct Code {
        int j, k;
        FenceOpening fence;
    };
    std::vector<std::pair<int, int>> segments;
    std::vector<Code> codes;
    int segStart = 0;
    // Cheap guard: fences need three backticks or tildes somewhere.
    const bool maybeFence = src.contains(QLatin1String("```")) || src.contains(QLatin1String("~~~"));
    for (int j = 0; maybeFence && j < lines;) {
        const std::optional<FenceOpening> open = fenceOpening(bare(j));
        if (!open) {
            ++j;
            continue;
        }
        int k = j + 1;
        // Lines in between are not examined for new openers, so a longer fence can enclose shorter
        // ones as content.
        while (k < lines && !isClosingFence(bare(k), open->fence)) {
            ++k;
        }
        // An opener without a closer ends the search, and it and the lines after it are treated as
        // text.
        if (k >= lines) {
            break;
        }
        segments.emplace_back(segStart, j);
        codes.push_back(Code{j, k, *open});
        j = k + 1;
        segStart = k + 1;
    }
    // The text after the last block makes one segment more than there are code blocks, which the
    // alternating loop below relies on.
    segments.emplace_back(segStart, lines);
    // Must be set before textLines runs, which drops empty lines depending on it.
    hasCode = !codes.empty();
    for (size_t i = 0; i < segments.size(); ++i) {
        textLines(segments[i].first, segments[i].second);
        if (i < codes.size()) {
            codeBlock(codes[i].j, codes[i].k, codes[i].fence);
        }
    }
    return blocks;
}

}  // namespace

QString toString(MdRunKind kind) {
    switch (kind) {
        case MdRunKind::text: return QStringLiteral("text");
        case MdRunKind::marker: return QStringLiteral("marker");
        case MdRunKind::code: return QStringLiteral("code");
    }
    return {};
}

QString MdRun::debugText() const {
    QString out = QStringLiteral("MdRun(%1-%2 %3").arg(start).arg(end).arg(toString(kind));
    if (flags != 0) {
        out += QStringLiteral(" f%1").arg(flags);
    }
    if (spoiler) {
        out += QStringLiteral(" spoiler@%1").arg(*spoiler);
    }
    if (link) {
        out += QStringLiteral(" link=") + *link;
    }
    return out + QLatin1Char(')');
}

// True when the text can be shown as it is. An escape makes it false because of the marker run for
// the backslash; a bare URL does not, since it stays in a text run.
bool MdDocument::isPlain() const {
    if (blocks.isEmpty()) {
        return true;
    }
    if (blocks.size() != 1 || blocks[0].kind != MdBlockKind::paragraph || blocks[0].quoted) {
        return false;
    }
    for (const MdRun &r : blocks[0].runs) {
        if (r.kind != MdRunKind::text || r.flags != 0 || r.spoiler || r.link) {
            return false;
        }
    }
    return true;
}

MdDocument parseMarkdown(const QString &source) {
    MdDocument doc;
    doc.source = source;
    // The parser reads the document's own string, the one that the offsets in the blocks refer to.
    doc.blocks = BlockParser(doc.source).run();
    return doc;
}

int trimLinkEnd(QStringView text, int start, int floor, int end, bool (*trailing)(char16_t)) {
    bool counted = false;
    int opens[3] = {0, 0, 0};
    int closes[3] = {0, 0, 0};
    while (end > floor) {
        const char16_t last = text[end - 1].unicode();
        if (trailing(last)) {
            --end;
            continue;
        }
        const int k = last == ')' ? 0 : last == ']' ? 1 : last == '}' ? 2 : -1;
        if (k < 0) {
            break;
        }
        if (!counted) {
            // The brackets are counted once, when the first closer is met.
            counted = true;
            for (int i = start; i < end; ++i) {
                switch (text[i].unicode()) {
                    case '(': ++opens[0]; break;
                    case ')': ++closes[0]; break;
                    case '[': ++opens[1]; break;
                    case ']': ++closes[1]; break;
                    case '{': ++opens[2]; break;
                    case '}': ++closes[2]; break;
                    default: break;
                }
            }
        }
        if (closes[k] <= opens[k]) {
            break;
        }
        // Keeps the count in step with the shorter range, so the text need not be counted again.
        --closes[k];
        --end;
    }
    return end;
}

// Treats the text as a single inline range, line feeds included: a leading "# " or "> " has no
// meaning here.
QList<MdRun> parseInlineRuns(QStringView text) {
    QList<MdRun> runs;
    parseInline(text, 0, runs);
    return runs;
}

std::optional<FenceOpening> fenceOpening(QStringView line) {
    int i = 0;
    const int n = int(line.size());
    // Stops after three spaces; with a fourth, the next test meets a space and the line is no
    // fence.
    while (i < n && i < 3 && line[i] == QLatin1Char(' ')) {
        ++i;
    }
    const int indent = i;
    if (i >= n || (line[i] != QLatin1Char('`') && line[i] != QLatin1Char('~'))) {
        return std::nullopt;
    }
    const QChar c = line[i];
    int e = i;
    while (e < n && line[e] == c) {
        ++e;
    }
    if (e - i < 3) {
        return std::nullopt;
    }
    // Keeps inline code such as "```a```" on one line from opening a block. Tildes have no inline
    // meaning of this kind and are not restricted.
    if (c == QLatin1Char('`') && line.sliced(e).contains(QLatin1Char('`'))) {
        return std::nullopt;
    }
    int a = e;
    int z = n;
    while (a < z && (line[a] == QLatin1Char(' ') || line[a] == QLatin1Char('\t'))) {
        ++a;
    }
    while (z > a && (line[z - 1] == QLatin1Char(' ') || line[z - 1] == QLatin1Char('\t'))) {
        --z;
    }
    FenceOpening f;
    f.fence = line.sliced(i, e - i).toString();
    f.indent = indent;
    if (z > a) {
        int w = a;
        // The first word alone is the language: "```cpp x" gives "cpp".
        while (w < z && !isMdWhitespace(line[w].unicode())) {
            ++w;
        }
        f.language = line.sliced(a, w - a).toString();
    }
    return f;
}

// The fence must not be empty, as its first character is read. A closer uses the same character at
// least as many times as the opener and may be followed by spaces and tabs but no other text.
bool isClosingFence(QStringView line, QStringView fence) {
    int i = 0;
    const int n = int(line.size());
    while (i < n && i < 3 && line[i] == QLatin1Char(' ')) {
        ++i;
    }
    const QChar c = fence[0];
    int e = i;
    while (e < n && line[e] == c) {
        ++e;
    }
    if (e - i < fence.size()) {
        return false;
    }
    for (; e < n; ++e) {
        if (line[e] != QLatin1Char(' ') && line[e] != QLatin1Char('\t')) {
            return false;
        }
    }
    return true;
}

// Checks the 8-4-4-4-12 form, with hyphens at 8, 13, 18 and 23. A range that would leave the text
// gives false.
bool isLowerUuidAt(QStringView s, int at) {
    if (at < 0 || at + 36 > s.size()) {
        return false;
    }
    for (int k = 0; k < 36; ++k) {
        const char16_t c = s[at + k].unicode();
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!isHex(c)) {
            return false;
        }
    }
    return true;
}

bool isMentionLink(QStringView target) {
    return target.size() >= 8 && startsWithCi(reinterpret_cast<const char16_t *>(target.utf16()), 0, 8, "mention:");
}

std::optional<QString> mentionLinkId(const std::optional<QString> &target) {
    if (!target || !isMentionLink(*target)) {
        return std::nullopt;
    }
    // Drops the 8 units of "mention:". The parser accepts ids in either case, and lower-casing
    // makes two spellings of one id equal.
    return target->mid(8).toLower();
}

// Case matters here, unlike for mentions, which fits the exact spelling that emojiLink demands.
bool isEmojiLink(const std::optional<QString> &target) {
    return target && target->startsWith(QLatin1String("emoji:"));
}

std::optional<QString> emojiLinkId(const std::optional<QString> &target) {
    if (!isEmojiLink(target)) {
        return std::nullopt;
    }
    return target->mid(6);
}

}  // namespace vantery
