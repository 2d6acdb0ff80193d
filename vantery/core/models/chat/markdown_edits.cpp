/*
 * Turns formatting commands into edits of the markdown source, returning new text together with
 * the selection to show next. Inline formats are toggled by looking for marker runs inside the
 * selection, then around it, and wrapping when neither is found. Quotes work on whole lines, and
 * code spanning several lines becomes a fenced block. Nothing is parsed here: decisions rest on
 * the characters near the selection, and the functions share no state.
 */
#include "vantery/core/models/chat/markdown_edits.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <algorithm>

namespace vantery {

namespace {

struct Range {
    int start, end;
};

// Clamps both offsets to the text length. If either is negative, there is no selection and the
// edit happens at the end of the text.
Range selectionOf(const EditingValue &v) {
    if (v.start() >= 0 && v.end() >= 0) {
        const int n = int(v.text.size());
        return {std::min(v.start(), n), std::min(v.end(), n)};
    }
    return {int(v.text.size()), int(v.text.size())};
}

int runBefore(QStringView text, int at, QChar c) {
    int n = 0;
    while (at - n - 1 >= 0 && text[at - n - 1] == c) {
        ++n;
    }
    return n;
}

int runAfter(QStringView text, int at, QChar c) {
    int n = 0;
    while (at + n < text.size() && text[at + n] == c) {
        ++n;
    }
    return n;
}

// Tells whether marker runs of these lengths include the given marker. Single stars need odd runs
// on both sides, since an even run is read as bold alone: 2 is bold, 3 is bold plus italic. Other
// markers just need enough characters.
bool holds(const QString &marker, int before, int after) {
    if (marker == QLatin1String("*")) {
        return before % 2 == 1 && after % 2 == 1;
    }
    return before >= marker.size() && after >= marker.size();
}

bool isEditBlank(QChar c) {
    return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char(' ');
}

EditingValue selected(QString text, int a, int b) { return EditingValue{std::move(text), a, b}; }

}  // namespace

std::optional<QString> markerOf(MdFormat format) {
    switch (format) {
        case MdFormat::bold: return QStringLiteral("**");
        case MdFormat::italic: return QStringLiteral("*");
        case MdFormat::underline: return QStringLiteral("__");
        case MdFormat::strike: return QStringLiteral("~~");
        case MdFormat::spoiler: return QStringLiteral("||");
        case MdFormat::code: return QStringLiteral("`");
        case MdFormat::quote:
        case MdFormat::link: return std::nullopt;
    }
    return std::nullopt;
}

// Removal is tried before insertion, so toggling twice undoes itself in the common case. A format
// without an inline marker, such as link, returns the value unchanged.
EditingValue toggleFormat(const EditingValue &value, MdFormat format) {
    if (format == MdFormat::quote) {
        return toggleQuote(value);
    }
    const std::optional<QString> marker = markerOf(format);
    if (!marker) {
        return value;
    }
    const QString &m = *marker;
    const int h = int(m.size());
    const QChar c = m[0];
    const QString &text = value.text;
    const auto [s, e] = selectionOf(value);
    const QString sel = text.mid(s, e - s);
    const int len = int(sel.size());

    const int lead = runAfter(sel, 0, c);
    const int trail = runBefore(sel, len, c);
    // A selection made solely of marker characters has lead equal to len, and the middle length
    // would come out negative.
    const QString inner = lead < len ? sel.mid(lead, len - trail - lead) : QString();
    QString innerCheck = inner;
    if (m == QLatin1String("*")) {
        // Bold pairs are dropped before looking for stray stars, so "*a **b** c*" counts as one
        // italic span while "*a* b *c*" does not.
        innerCheck.remove(QStringLiteral("**"));
    }
    const bool innerClean = m == QLatin1String("*") ? !innerCheck.contains(QLatin1Char('*')) : !inner.contains(m);
    if (len >= 2 * h && lead < len && holds(m, lead, trail) && innerClean) {
        // Takes one marker off each side and keeps any surplus: bold on "***a***" has lead 3 and h
        // 2, leaving "*a*".
        const QString replacement = sel.left(lead - h) + inner + sel.mid(len - trail + h);
        QString out = text;
        out.replace(s, e - s, replacement);
        return selected(out, s, s + int(replacement.size()));
    }

    const int before = runBefore(text, s, c);
    const int after = runAfter(text, e, c);
    if (s < e && holds(m, before, after)) {
        QString out = text;
        // The later marker goes first, so the offset of the earlier one stays valid. With "**ab**"
        // and 2 to 4 selected, the result is "ab" with 0 to 2 selected.
        out.remove(e, h);
        out.remove(s - h, h);
        return selected(out, s - h, e - h);
    }

    if (format == MdFormat::code && sel.contains(QLatin1Char('\n'))) {
        const CodeBlockEdit block = insertCodeBlock(text, s, e);
        return selected(block.text, block.start, block.end);
    }
    int s2 = s;
    int e2 = e;
    // Blanks at the edges stay outside the markers, so " ab " becomes " **ab** ".
    while (s2 < e2 && isEditBlank(text[s2])) {
        ++s2;
    }
    while (e2 > s2 && isEditBlank(text[e2 - 1])) {
        --e2;
    }
    QString out = text;
    if (s2 >= e2) {
        // With nothing but blanks selected, an empty pair goes in at the end and the caret lands
        // between its halves: bold at 5 inserts four stars and puts the caret at 7.
        out.insert(e, m + m);
        return selected(out, e + h, e + h);
    }
    out.replace(s2, e2 - s2, m + text.mid(s2, e2 - s2) + m);
    // The selection still covers the bare text, so the next toggle finds the markers around it.
    return selected(out, s2 + h, e2 + h);
}

EditingValue toggleQuote(const EditingValue &value) {
    const QString &text = value.text;
    const auto [s, e0] = selectionOf(value);
    // Position 0 is handled apart because lastIndexOf takes a start of -1 as the last character
    // and would search the whole text.
    const int first = s == 0 ? 0 : int(text.lastIndexOf(QLatin1Char('\n'), s - 1)) + 1;
    int e = e0;
    if (s < e && text[e - 1] == QLatin1Char('\n')) {
        // A selection that ends just after a line feed does not take in the following line.
        --e;
    }
    const qsizetype lf = text.indexOf(QLatin1Char('\n'), e);
    const int last = lf < 0 ? int(text.size()) : int(lf);
    QStringList lines = text.mid(first, last - first).split(QLatin1Char('\n'));
    // The prefix is removed only when all touched lines have it. In a mixed set, the lines lacking
    // it gain one, and blank lines count as lacking.
    const bool allQuoted =
        std::all_of(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith(QLatin1String("> ")); });
    for (QString &l : lines) {
        if (allQuoted) {
            l.remove(0, 2);
        } else if (!l.startsWith(QLatin1String("> "))) {
            l.prepend(QLatin1String("> "));
        }
    }
    const QString joined = lines.join(QLatin1Char('\n'));
    QString out = text;
    out.replace(first, last - first, joined);
    const int changedEnd = first + int(joined.size());
    if (s == e0) {
        // The caret follows its text by the prefix width. The clamp keeps it on the line when it
        // stood inside a removed prefix.
        const int caret = std::clamp(s + (allQuoted ? -2 : 2), first, changedEnd);
        return selected(out, caret, caret);
    }
    return selected(out, first, changedEnd);
}

CodeBlockEdit insertCodeBlock(const QString &text, int start, int end, const std::optional<QString> &language) {
    const int n = int(text.size());
    start = std::clamp(start, 0, n);
    end = std::clamp(end, start, n);
    QString code = text.mid(start, end - start);
    code.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The fence is one tick longer than the longest run of three or more that starts a line of the
    // code after at most three spaces. A line of four ticks gives a fence of five; without such
    // lines it is three.
    int longest = 2;
    for (const QString &line : code.split(QLatin1Char('\n'))) {
        int i = 0;
        while (i < line.size() && i < 3 && line[i] == QLatin1Char(' ')) {
            ++i;
        }
        int ticks = 0;
        while (i + ticks < line.size() && line[i + ticks] == QLatin1Char('`')) {
            ++ticks;
        }
        if (ticks >= 3) {
            longest = std::max(longest, ticks);
        }
    }
    const QString fence(longest + 1, QLatin1Char('`'));
    QString opening;
    // Both fences need lines of their own, so line feeds are added where neighbouring text would
    // touch them.
    if (start > 0 && text[start - 1] != QLatin1Char('\n')) {
        opening.append(QLatin1Char('\n'));
    }
    opening.append(fence);
    opening.append(language.value_or(QString()));
    opening.append(QLatin1Char('\n'));
    const bool hadCode = !code.isEmpty();
    if (code.endsWith(QLatin1Char('\n'))) {
        // The closing fence brings its own line feed, so keeping this one would leave an extra
        // blank line.
        code.chop(1);
    }
    QString closing = QLatin1Char('\n') + fence;
    if (end < n && text[end] != QLatin1Char('\n')) {
        closing.append(QLatin1Char('\n'));
    }
    QString out = text;
    out.replace(start, end - start, opening + code + closing);
    // The selection covers the code without its fences. Inserting at the end of "ab" gives an
    // opening of five units, so the caret goes to 7, on the empty line between the fences.
    const int codeStart = start + int(opening.size());
    if (hadCode) {
        return CodeBlockEdit{out, codeStart, codeStart + int(code.size())};
    }
    return CodeBlockEdit{out, codeStart, codeStart};
}

EditingValue applyLink(const EditingValue &value, const QString &url) {
    const auto [s, e] = selectionOf(value);
    QString label = value.text.mid(s, e - s);
    // Runs of blanks that hold a line feed become one space.
    QString joined;
    for (int i = 0; i < label.size();) {
        if (!label[i].isSpace()) {
            joined.append(label[i++]);
            continue;
        }
        int j = i;
        bool lineFeed = false;
        while (j < label.size() && label[j].isSpace()) {
            lineFeed = lineFeed || label[j] == QLatin1Char('\n');
            ++j;
        }
        // Blanks without a line feed are kept as they are, so "a  b" keeps both spaces while "a \n
        // b" becomes "a b".
        joined.append(lineFeed ? QStringLiteral(" ") : label.mid(i, j - i));
        i = j;
    }
    label = joined.trimmed();
    const QString link = QLatin1Char('[') + label + QStringLiteral("](") + url + QLatin1Char(')');
    QString out = value.text;
    out.replace(s, e - s, link);
    // Without a label the caret goes between the brackets, ready for typing; otherwise it goes
    // after the link.
    const int caret = label.isEmpty() ? s + 1 : s + int(link.size());
    return selected(out, caret, caret);
}

std::optional<QString> normalizeLinkUrl(const QString &input) {
    QString t = input.trimmed();
    if (t.toLower().startsWith(QLatin1String("www."))) {
        t.prepend(QLatin1String("https://"));
    }
    const QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        std::any_of(t.begin(), t.end(), [](QChar c) { return c.isSpace(); })) {
        return std::nullopt;
    }
    return t;
}

}  // namespace vantery
