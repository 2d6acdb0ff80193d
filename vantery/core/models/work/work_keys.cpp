/*
 * Recognises, parses and writes item keys, proposes a project key from a name, and converts item
 * references to and from JSON. Two anchored patterns judge a whole text while a third finds keys
 * inside prose; they repeat the same prefix grammar, so a change to one belongs in the others too.
 * Each pattern is a function-local static, built on first use and then shared. Reading a stored
 * list filters its entries first and hands the survivors to the strict single-reference reader,
 * which throws on bad input.
 */
#include "vantery/core/models/work/work_keys.h"

#include <algorithm>
#include <array>

#include "vantery/core/search/folding.h"

namespace vantery::work {

namespace {

const QRegularExpression &wholeKeyPattern() {
    // `\z` rather than `$`, since `$` would also match before a final line break. At most nine
    // digits keep the number well inside qint64.
    static const QRegularExpression p(QStringLiteral("^([A-Z][A-Z0-9]{1,5})-([1-9][0-9]{0,8})\\z"));
    return p;
}

// Folded for search and then reduced to plain ASCII letters where a letter has a plain form.
QString foldToAscii(const QString &name) {
    // Letters that decomposition leaves whole: "é" splits into "e" and a mark, but "ø" does not
    // split and needs an entry. The entries are lower case, and a letter with neither a split nor
    // an entry passes through unchanged.
    static const std::array<std::pair<char16_t, const char *>, 10> special{{{u'ß', "ss"},
                                                                          {u'đ', "dj"},
                                                                          {u'ø', "o"},
                                                                          {u'æ', "ae"},
                                                                          {u'œ', "oe"},
                                                                          {u'ł', "l"},
                                                                          {u'þ', "th"},
                                                                          {u'ð', "d"},
                                                                          {u'ı', "i"},
                                                                          {u'ħ', "h"}}};
    const QString decomposed = search::foldForSearch(name).normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) {
            continue;
        }
        bool replaced = false;
        for (const auto &[from, to] : special) {
            if (c.unicode() == from) {
                out += QLatin1String(to);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += c;
        }
    }
    return out;
}

bool matchesProjectKey(const QString &key) { return projectKeyPattern().match(key).hasMatch(); }

}  // namespace

const QRegularExpression &projectKeyPattern() {
    static const QRegularExpression p(QStringLiteral("^[A-Z][A-Z0-9]{1,5}\\z"));
    return p;
}

const QRegularExpression &workKeyInTextPattern() {
    // An ASCII letter or digit, "_", "/", "." or "-" before the key rules it out, which keeps
    // paths and dotted names away; after it "." and "/" are allowed, so a key can end a sentence.
    // In "ENG-1234567890" a digit still follows the nine that fit, and shorter tries fail the same
    // way, so nothing matches.
    static const QRegularExpression p(
        QStringLiteral("(?<![A-Za-z0-9_/.-])([A-Z][A-Z0-9]{1,5})-([1-9][0-9]{0,8})(?![A-Za-z0-9_-])"));
    return p;
}

std::optional<QString> formatWorkKey(const QString &projectKey, std::optional<qint64> number) {
    if (!number) {
        return std::nullopt;
    }
    return projectKey + QLatin1Char('-') + QString::number(*number);
}

bool isValidProjectKey(const QString &key) { return matchesProjectKey(key); }

bool keyCollidesWithCommonToken(const QString &key) {
    static const QSet<QString> tokens{QStringLiteral("UTF"), QStringLiteral("ISO"), QStringLiteral("HTTP"),
                                      QStringLiteral("TLS"), QStringLiteral("SHA"), QStringLiteral("RFC"),
                                      QStringLiteral("CVE"), QStringLiteral("SKU"), QStringLiteral("ID")};
    return tokens.contains(key);
}

std::optional<WorkKeyRef> parseWorkKey(const QString &text) {
    // Upper-cased by hand: Unicode case rules would turn "ı" or "ſ" into ASCII letters.
    const QString trimmed = text.trimmed();
    QString upper;
    upper.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if (u > 0x7f) return std::nullopt;
        upper.append(u >= 'a' && u <= 'z' ? QChar(u - 'a' + 'A') : c);
    }
    const auto m = wholeKeyPattern().match(upper);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // The pattern admits one to nine digits, so the conversion cannot fail or overflow.
    return WorkKeyRef{m.captured(1), m.captured(2).toLongLong()};
}

QList<WorkKeyMatch> findWorkKeys(const QString &text) {
    QList<WorkKeyMatch> out;
    // Runs on the text as given, neither trimmed nor folded, so the offsets index the caller's
    // string: "see ENG-12" gives 4 to 10.
    auto it = workKeyInTextPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out.push_back(WorkKeyMatch{WorkKeyRef{m.captured(1), m.captured(2).toLongLong()}, m.capturedStart(0),
                                   m.capturedEnd(0)});
    }
    return out;
}

// Derives a base key from the name, then varies it with digits if `taken` holds it. The lookup is
// case-sensitive, so keys in `taken` count only in upper case.
QString suggestProjectKey(const QString &name, const QSet<QString> &taken) {
    static const QRegularExpression separators(QStringLiteral("[^A-Z0-9]+"));
    QStringList words = foldToAscii(name).toUpper().split(separators, Qt::SkipEmptyParts);
    // A key must start with a letter, so leading digits are cut from the first word and words made
    // of digits alone are dropped: "2024 Roadmap" goes on as "ROADMAP". Later words keep their
    // digits.
    while (!words.isEmpty()) {
        QString first = words.first();
        qsizetype i = 0;
        while (i < first.size() && first[i].isDigit()) {
            ++i;
        }
        first = first.mid(i);
        if (!first.isEmpty()) {
            words.first() = first;
            break;
        }
        words.removeFirst();
    }
    QString base;
    // Three or more words give their initials, six at most ("Team 2 Alpha" gives "T2A"). Fewer are
    // joined and cut to three characters, or to four when the first word has exactly four, so
    // "Core" stays whole.
    if (words.size() >= 3) {
        for (qsizetype i = 0; i < std::min<qsizetype>(6, words.size()); ++i) {
            base += words[i].at(0);
        }
    } else if (!words.isEmpty()) {
        const QString joined = words.join(QString());
        base = joined.left(words.first().size() == 4 ? 4 : 3);
    } else {
        base = QStringLiteral("PRJ");
    }
    if (base.size() == 1) {
        base += QLatin1Char('X');
    }
    if (!matchesProjectKey(base)) {
        base = QStringLiteral("PRJ");
    }
    if (!taken.contains(base)) {
        return base;
    }
    // The stem is cut to five characters to leave room for the digit within the six a key may
    // have. A taken "CORE" tries CORE2 to CORE9, then COR2 to COR9, and so on down to one letter.
    for (qsizetype n = base.size(); n >= 1; --n) {
        const QString stem = base.left(std::min<qsizetype>(n, 5));
        for (int digit = 2; digit <= 9; ++digit) {
            const QString candidate = stem + QString::number(digit);
            if (matchesProjectKey(candidate) && !taken.contains(candidate)) {
                return candidate;
            }
        }
    }
    // One letter and up to five digits fill the six characters, which sets the upper bound of
    // 99999.
    for (int i = 10; i <= 99999; ++i) {
        const QString candidate = base.left(1) + QString::number(i);
        if (matchesProjectKey(candidate) && !taken.contains(candidate)) {
            return candidate;
        }
    }
    // With every candidate used up, the base is returned although `taken` holds it.
    return base;
}

WorkRefKind parseWorkRefKind(const Json &value) {
    return value.is_string() && value.get_ref<const std::string &>() == "initiative" ? WorkRefKind::initiative
                                                                                      : WorkRefKind::item;
}

WorkRef WorkRef::fromJson(const Json &map) {
    const Json &k = rowValue(map, "k");
    const Json &n = rowValue(map, "n");
    const Json &id = rowValue(map, "id");
    if (!k.is_string() || !n.is_number() || (!id.is_null() && !id.is_string())) {
        throw WorkTypeException(QStringLiteral("work ref: expected k text, n number, id text, got ") + jsonTextForm(map));
    }
    WorkRef ref;
    ref.key = toQString(k);
    // A fractional number loses its fraction: 4.0 and 4.7 both read as 4.
    ref.number = n.is_number_integer() ? n.get<qint64>() : static_cast<qint64>(n.get<double>());
    if (id.is_string()) {
        ref.id = toQString(id);
    }
    ref.kind = parseWorkRefKind(rowValue(map, "t"));
    return ref;
}

Json WorkRef::toJson() const {
    Json out = Json::object();
    out["k"] = key.toStdString();
    out["n"] = number;
    if (id) {
        out["id"] = id->toStdString();
    }
    // The kind is written for initiatives only, because a missing "t" reads back as an item.
    if (kind == WorkRefKind::initiative) {
        out["t"] = "initiative";
    }
    return out;
}

std::optional<QList<WorkRef>> WorkRef::listFrom(const Json &value) {
    const Json list = decodeJsonText(value);
    if (!list.is_array()) {
        return std::nullopt;
    }
    QList<WorkRef> out;
    for (const Json &e : list) {
        if (!e.is_object()) {
            continue;
        }
        const Json &k = rowValue(e, "k");
        const Json &n = rowValue(e, "n");
        const Json &id = rowValue(e, "id");
        if (!k.is_string() || !n.is_number()) {
            continue;
        }
        const bool initiative = parseWorkRefKind(rowValue(e, "t")) == WorkRefKind::initiative;
        // An item needs a text id, while an initiative may go without one. An id of another type,
        // such as 7, drops the entry for both kinds. These checks cover the ones in `fromJson`, so
        // one bad entry cannot make the whole list throw.
        if (!(id.is_string() || (id.is_null() && initiative))) {
            continue;
        }
        out.push_back(fromJson(e));
    }
    return out;
}

QString WorkRef::target() const {
    if (kind == WorkRefKind::initiative) {
        return QStringLiteral("initiative:") + QString::number(number);
    }
    return id.value_or(text());
}

WorkRefPeek WorkRefPeek::fromRow(const WorkRow &row) {
    WorkRefPeek peek;
    peek.ref = rowString(row, "ref");
    peek.key = rowString(row, "key");
    peek.channelId = rowString(row, "channel_id");
    peek.title = rowStringOrNull(row, "title").value_or(QString());
    peek.channelName = rowStringOrNull(row, "channel_name").value_or(QString());
    return peek;
}

}  // namespace vantery::work
