/*
 * Reads typed values out of stored rows and converts between JSON, Qt strings and times in
 * microseconds. A row has one of three shapes, a JSON object, a list of cells or JSON values in
 * column order, and WorkRowRef hides the difference. Readers such as rowIntOrNull first try the
 * cell directly and take the path through JSON when its type does not fit. Lookups leave state
 * behind: WorkColumns remembers key addresses, WorkRowRef its last position and the JSON it
 * converted, and two decoders keep the last text per thread. deepEquals and deepHash have to
 * agree, so they change together.
 */
#include "vantery/core/models/work/work_values.h"

#include <algorithm>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <cmath>

namespace vantery::work {

namespace {

// One lasting null, so that WorkRowRef::value can return a reference even when there is nothing to
// refer to.
const Json &nullJson() {
    static const Json value;
    return value;
}

// 100 million days of microseconds, used as the limit on both sides of the epoch. It lies below
// the qint64 maximum of about 9.22e18.
constexpr qint64 kMaxTimeMicros = 8'640'000'000'000'000'000LL;

// Rounds towards minus infinity where C++ division rounds towards zero: -1 by 1,000,000 gives -1,
// not 0. formatWorkTime relies on this to keep its fraction from going negative.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Whole numbers are tried first because a double cannot hold every 64-bit integer exactly. Other
// numeric text is cut towards zero: "12.7" gives 12 and "-3.9" gives -3. The bound of 9.2e18 keeps
// the cast inside qint64, since converting a larger double is undefined.
std::optional<qint64> parseIntText(const QString &text) {
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok) {
        return whole;
    }
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real) && std::fabs(real) < 9.2e18) {
        return static_cast<qint64>(std::trunc(real));
    }
    return std::nullopt;
}

// ISO 8601 with any fraction (cut to microseconds); no zone means local time.
qint64 parseIsoMicros(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch()) {
        throw WorkFormatException(QStringLiteral("Invalid date format: ") + text);
    }
    // Groups that did not match are empty and convert to 0, so a date without a time means
    // midnight.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits, not the calendar: 2024-02-30 matches it and is turned away here.
    if (!date.isValid() || !time.isValid() || date.month() != m.captured(2).toInt() ||
        date.day() != m.captured(3).toInt()) {
        throw WorkFormatException(QStringLiteral("Invalid date format: ") + text);
    }
    QString fraction = m.captured(7);
    // Padding before cutting gives the digits their right weight: "5" becomes 500000 and "1234567"
    // becomes 123456.
    fraction = (fraction + QStringLiteral("000000")).left(6);
    const qint64 fractionMicros = fraction.toLongLong();
    const QString zone = m.captured(8);
    QDateTime whole;
    if (zone.isEmpty()) {
        whole = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z") || zone == QLatin1String("z")) {
        whole = QDateTime(date, time, Qt::UTC);
    } else {
        // The sign is read apart from the digits so that it covers the minutes too: "-05:30" gives
        // -(5 * 3600 + 30 * 60) = -19800 seconds. The colon and the minutes may be left out.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        whole = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    }
    // The fraction is added to the whole second, which is right before 1970 as well, because it
    // counts forward from that second.
    return whole.toMSecsSinceEpoch() * 1000 + fractionMicros;
}

// Folds a hash into a running seed. The result depends on the order of the calls, which suits
// lists and key-value pairs; deepHash adds up the results where order must not count.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

// A string comes without quotes, other values as JSON text. The error messages below use this
// form.
QString jsonTextForm(const Json &value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

// A value that is not a string gives a null QString and no error, so callers who care check
// is_string first.
QString toQString(const Json &value) {
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string &>()) : QString();
}

Json fromQString(const QString &text) { return Json(text.toStdString()); }

// No text becomes JSON null, while an empty text stays an empty string.
Json fromOptional(const std::optional<QString> &text) { return text ? fromQString(*text) : Json(); }

Json fromStrings(const QStringList &list) {
    Json out = Json::array();
    for (const QString &s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

WorkColumns::WorkColumns(const QStringList &names) {
    names_.reserve(static_cast<size_t>(names.size()));
    for (const QString &name : names) {
        names_.push_back(name.toStdString());
    }
    // Runs parallel to names_: a slot holds the address of the key that last matched that column,
    // or null before the first match.
    resolved_.assign(names_.size(), nullptr);
}

// Compares the address of the key before its characters, so repeated reads with the same literal
// cost one pointer comparison. Keys therefore need to be literals or other text that stays
// unchanged at its address; a reused buffer could hit the slot of an earlier name. Though const,
// the method writes to resolved_.
int WorkColumns::indexOf(const char *key, int hint) const {
    const int n = size();
    if (hint >= 0 && hint < n && resolved_[static_cast<size_t>(hint)] == key) {
        return hint;
    }
    for (int k = 0; k < n; ++k) {
        // The search starts at the hint and wraps round: with four names and hint 2 it tries 2, 3,
        // 0, 1. A column further on is thus found before an earlier one of the same name.
        const int i = (hint + k) % n;
        if (names_[static_cast<size_t>(i)] == key) {
            resolved_[static_cast<size_t>(i)] = key;
            return i;
        }
    }
    return -1;
}

// n is the number of columns this row really has a value for, so a column past the end of a short
// row counts as missing. After a hit next_ points one further, which makes reading keys in column
// order hit on the first try; a miss leaves it alone. The remainder brings the position back to 0
// after the last column.
int WorkRowRef::indexOf(const char *key, int n) const {
    if (n == 0) {
        return -1;
    }
    const int i = columns_->indexOf(key, next_ % n);
    if (i < 0 || i >= n) {
        return -1;
    }
    next_ = i + 1;
    return i;
}

// Null means that the row has no cells or lacks the column, which differs from a cell holding
// null. The pointer leads into the row's own cells and is good for as long as they are.
const WorkCell *WorkRowRef::cell(const char *key) const {
    if (!cells_) {
        return nullptr;
    }
    const int i = indexOf(key, std::min(columns_->size(), static_cast<int>(cells_->size())));
    return i < 0 ? nullptr : &(*cells_)[static_cast<size_t>(i)];
}

// Asks whether the column is there, not whether it has a value: a null still counts as present.
bool WorkRowRef::has(const char *key) const {
    if (row_) return row_->is_object() && row_->contains(key);
    if (cells_) return cell(key) != nullptr;
    if (!columns_ || !values_) return false;
    return indexOf(key, std::min(columns_->size(), static_cast<int>(values_->size()))) >= 0;
}

// A missing key and a stored null both give the shared null, so callers who need to tell them
// apart use has.
const Json &WorkRowRef::value(const char *key) const {
    if (row_) {
        if (!row_->is_object()) {
            return nullJson();
        }
        const auto it = row_->find(key);
        return it == row_->end() ? nullJson() : *it;
    }
    if (cells_) {
        const WorkCell *c = cell(key);
        if (!c || std::holds_alternative<std::nullptr_t>(*c)) {
            return nullJson();
        }
        if (const auto *i = std::get_if<qint64>(c)) {
            // The new value is owned by converted_ through its own pointer, so references handed
            // out earlier stay valid as the container grows. A further read of the same cell
            // converts again and adds another entry.
            return *converted_.emplace_back(std::make_unique<Json>(*i));
        }
        if (const auto *d = std::get_if<double>(c)) {
            return *converted_.emplace_back(std::make_unique<Json>(*d));
        }
        if (const auto *t = std::get_if<QString>(c)) {
            return *converted_.emplace_back(std::make_unique<Json>(t->toStdString()));
        }
        return nullJson();
    }
    const int i = indexOf(key, std::min(columns_->size(), static_cast<int>(values_->size())));
    return i < 0 ? nullJson() : (*values_)[static_cast<size_t>(i)];
}

const Json &rowValue(const WorkRowRef &row, const char *key) { return row.value(key); }

// Decodes text just when its first character past blanks is { or [. So "[1]" becomes a list, while
// "12" and "hello" stay the strings they were. Text that starts like JSON but does not parse
// throws WorkFormatException.
Json decodeJsonText(const Json &value) {
    if (!value.is_string()) {
        return value;
    }
    const std::string &text = value.get_ref<const std::string &>();
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) {
        return value;
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &e) {
        throw WorkFormatException(QString::fromUtf8(e.what()));
    }
}

Json rowJson(const WorkRowRef &row, const char *key) { return decodeJsonText(rowValue(row, key)); }

namespace {

// The cell of a column when the row is one of cells and the cell is text or null; the readers
// take these without a detour through JSON.
const WorkCell *plainCell(const WorkRowRef &row, const char *key) {
    // A null pointer tells the caller to go through rowValue. A column that is not there gives a
    // null cell instead, so readers treat missing and null alike without a second lookup.
    if (!row.hasCells()) {
        return nullptr;
    }
    static const WorkCell missing = nullptr;
    const WorkCell *c = row.cell(key);
    return c ? c : &missing;
}

bool isNullCell(const WorkCell *c) { return std::holds_alternative<std::nullptr_t>(*c); }

// A JSON list of plain texts (no escapes) read directly; none for anything else.
std::optional<QStringList> simpleTextList(const QString &text) {
    const qsizetype n = text.size();
    // From here on n - 1 is the index of the closing bracket, and the scans below stop there at
    // the latest.
    if (n < 2 || text.front() != QLatin1Char('[') || text.back() != QLatin1Char(']')) {
        return std::nullopt;
    }
    QStringList out;
    qsizetype i = 1;
    const auto skipSpace = [&] {
        while (i < n - 1 && text.at(i) == QLatin1Char(' ')) {
            ++i;
        }
    };
    skipSpace();
    if (i == n - 1) {
        return out;
    }
    while (true) {
        if (text.at(i) != QLatin1Char('"')) {
            return std::nullopt;
        }
        const qsizetype start = i + 1;
        qsizetype end = start;
        while (end < n - 1 && text.at(end) != QLatin1Char('"')) {
            const QChar c = text.at(end);
            // An escape would need decoding and a bare control character is not valid JSON; both
            // are left to the parser.
            if (c == QLatin1Char('\\') || c.unicode() < 0x20) {
                return std::nullopt;
            }
            ++end;
        }
        // The text ran into the last bracket without a closing quote, as in ["a].
        if (end >= n - 1) {
            return std::nullopt;
        }
        out.append(text.mid(start, end - start));
        i = end + 1;
        skipSpace();
        if (i == n - 1) {
            return out;
        }
        if (text.at(i) != QLatin1Char(',')) {
            return std::nullopt;
        }
        // After a comma another text must follow: ["a",] meets the bracket at the top of the loop
        // and gives none.
        ++i;
        skipSpace();
    }
}

// Matches the two characters exactly; "[ ]" with a space takes the longer way.
bool isBlankJsonText(const QString &text, QChar open, QChar close) {
    return text.size() == 2 && text.front() == open && text.back() == close;
}

}  // namespace

// For required text: a null or missing column throws WorkFormatException, as a number does.
// rowStringOrNull lets null through and throws WorkTypeException for the rest.
QString rowString(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (const auto *t = std::get_if<QString>(c)) {
            return *t;
        }
    }
    const Json &v = rowValue(row, key);
    if (!v.is_string()) {
        throw WorkFormatException(QString::fromUtf8(key) + QStringLiteral(": expected text, got ") + jsonTextForm(v));
    }
    return toQString(v);
}

std::optional<QString> rowStringOrNull(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (const auto *t = std::get_if<QString>(c)) {
            return *t;
        }
        if (isNullCell(c)) {
            return std::nullopt;
        }
    }
    const Json &v = rowValue(row, key);
    if (v.is_null()) {
        return std::nullopt;
    }
    if (!v.is_string()) {
        throw WorkTypeException(QString::fromUtf8(key) + QStringLiteral(": expected text or null, got ") + jsonTextForm(v));
    }
    return toQString(v);
}

// Lenient reader: 3.9 gives 3, " 42 " gives 42, and booleans, lists or unreadable text give none
// instead of an exception.
std::optional<qint64> rowIntOrNull(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (const auto *i = std::get_if<qint64>(c)) {
            return *i;
        }
        if (isNullCell(c)) {
            return std::nullopt;
        }
    }
    const Json &v = rowValue(row, key);
    if (v.is_number_integer()) {
        return v.get<qint64>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Casting a double that qint64 cannot hold is undefined, so NaN, infinities and huge
        // values end here as none.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
            return std::nullopt;
        }
        return static_cast<qint64>(std::trunc(d));
    }
    if (v.is_string()) {
        return parseIntText(toQString(v).trimmed());
    }
    return std::nullopt;
}

// The fallback stands in for unreadable values too, not just for missing ones.
qint64 rowInt(const WorkRowRef &row, const char *key, qint64 fallback) {
    return rowIntOrNull(row, key).value_or(fallback);
}

// An integer cell is widened to double, which is exact up to 2^53. Numeric text is accepted with
// blanks around it.
std::optional<double> rowDoubleOrNull(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (const auto *d = std::get_if<double>(c)) {
            return *d;
        }
        if (const auto *i = std::get_if<qint64>(c)) {
            return double(*i);
        }
        if (isNullCell(c)) {
            return std::nullopt;
        }
    }
    const Json &v = rowValue(row, key);
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_string()) {
        bool ok = false;
        const double d = toQString(v).trimmed().toDouble(&ok);
        if (ok) {
            return d;
        }
    }
    return std::nullopt;
}

// Numbers count as true unless zero. Text is not interpreted, so "true" gives the fallback, as
// null does.
bool rowBool(const WorkRowRef &row, const char *key, bool fallback) {
    const Json &v = rowValue(row, key);
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() != 0.0;
    }
    return fallback;
}

namespace {

// A value that is not a list gives none, but a list with an element that is not text throws; key
// serves the message alone.
std::optional<QStringList> stringsOfJson(const Json &v, const char *key) {
    if (!v.is_array()) {
        return std::nullopt;
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (const Json &e : v) {
        if (!e.is_string()) {
            throw WorkTypeException(QString::fromUtf8(key) + QStringLiteral(": expected a list of text, got ") +
                                    jsonTextForm(e));
        }
        out.push_back(toQString(e));
    }
    return out;
}

}  // namespace

std::optional<QStringList> stringsOfText(const QString &text, const char *key) {
    // An empty list is common in every list column; answered before the kept list so that it
    // does not push out the labels that rows share.
    if (isBlankJsonText(text, QLatin1Char('['), QLatin1Char(']'))) {
        return QStringList();
    }
    // Rows repeat the same list text (the labels of items made alike): the last one read on this
    // thread is kept.
    struct Last {
        QString text;
        std::optional<QStringList> list;
    };
    thread_local Last last;
    // The null test matters because Qt treats a null QString as equal to an empty one. Text over
    // 512 characters is kept as null, and without the test a later empty text would match it and
    // receive the long list.
    if (last.text.isNull() || last.text != text) {
        last = Last{text.size() <= 512 ? text : QString(), simpleTextList(text)};
        if (last.list) {
            return last.list;
        }
    } else if (last.list) {
        return last.list;
    }
    // Reached when the quick reader gave up. That result is kept as well, so the same text skips
    // the quick scan next time and goes straight to the parser.
    return stringsOfJson(decodeJsonText(Json(text.toStdString())), key);
}

std::optional<QStringList> rowStringsOrNull(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (isNullCell(c)) {
            return std::nullopt;
        }
        if (const auto *t = std::get_if<QString>(c)) {
            return stringsOfText(*t, key);
        }
    }
    return stringsOfJson(rowJson(row, key), key);
}

// Null, missing and non-list values become an empty list; a list holding something other than text
// still throws.
QStringList rowStrings(const WorkRowRef &row, const char *key) { return rowStringsOrNull(row, key).value_or(QStringList()); }

namespace {

// A flat JSON object as custom values are stored (plain texts without escapes, numbers,
// true, false, null, and lists of plain texts) read directly into the value the JSON parser
// would give; none for anything else, which the parser then reads.
class FlatObjectReader {
public:
    // Keeps a reference to the text, which must outlive the reader. A failed read leaves the
    // position midway, so a reader serves for one read.
    explicit FlatObjectReader(const QString &text) : t_(text), n_(text.size()) {}

    std::optional<Json> read() {
        space();
        if (!take(u'{')) return std::nullopt;
        Json out = Json::object();
        space();
        if (take(u'}')) return end() ? std::optional(std::move(out)) : std::nullopt;
        while (true) {
            space();
            std::optional<std::string> key = plainText();
            if (!key) return std::nullopt;
            space();
            if (!take(u':')) return std::nullopt;
            space();
            std::optional<Json> value = scalarOrList();
            if (!value) return std::nullopt;
            // A repeated key keeps its last value, as the parser does.
            out[*key] = std::move(*value);
            space();
            if (take(u'}')) return end() ? std::optional(std::move(out)) : std::nullopt;
            if (!take(u',')) return std::nullopt;
        }
    }

private:
    // Just blanks may follow the closing brace. For "{} x" this gives false, and the whole text
    // goes to the parser.
    bool end() {
        space();
        return i_ == n_;
    }
    void space() {
        while (i_ < n_) {
            const char16_t c = t_.at(i_).unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') break;
            ++i_;
        }
    }
    bool take(char16_t c) {
        if (i_ < n_ && t_.at(i_).unicode() == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Moves the position on a full match alone, so that scalarOrList can try the next word or a
    // number from the same place.
    bool word(const char *w) {
        qsizetype j = i_;
        for (const char *p = w; *p; ++p, ++j) {
            if (j >= n_ || t_.at(j).unicode() != char16_t(*p)) return false;
        }
        i_ = j;
        return true;
    }
    // Reads keys and text values alike, and steps past the closing quote on success.
    std::optional<std::string> plainText() {
        if (!take(u'"')) return std::nullopt;
        const qsizetype start = i_;
        while (i_ < n_) {
            const char16_t c = t_.at(i_).unicode();
            if (c == u'"') {
                std::string out = QStringView(t_).mid(start, i_ - start).toUtf8().toStdString();
                ++i_;
                return out;
            }
            // Escapes, control characters and surrogates are left to the parser.
            if (c == u'\\' || c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
            ++i_;
        }
        return std::nullopt;
    }
    std::optional<Json> number() {
        const qsizetype start = i_;
        bool integral = true;
        take(u'-');
        if (i_ >= n_) return std::nullopt;
        // JSON has no leading zeros: for 012 this stops after the 0, and read then finds a 1 where
        // a comma or brace is due and gives up.
        if (t_.at(i_) == u'0') {
            ++i_;
        } else if (t_.at(i_) >= u'1' && t_.at(i_) <= u'9') {
            while (i_ < n_ && t_.at(i_) >= u'0' && t_.at(i_) <= u'9') ++i_;
        } else {
            return std::nullopt;
        }
        if (take(u'.')) {
            integral = false;
            const qsizetype digits = i_;
            while (i_ < n_ && t_.at(i_) >= u'0' && t_.at(i_) <= u'9') ++i_;
            if (i_ == digits) return std::nullopt;
        }
        if (i_ < n_ && (t_.at(i_) == u'e' || t_.at(i_) == u'E')) {
            integral = false;
            ++i_;
            if (!take(u'+')) take(u'-');
            const qsizetype digits = i_;
            while (i_ < n_ && t_.at(i_) >= u'0' && t_.at(i_) <= u'9') ++i_;
            if (i_ == digits) return std::nullopt;
        }
        const QByteArray digits = QStringView(t_).mid(start, i_ - start).toLatin1();
        bool ok = false;
        // Conversion fails past 64 bits; 18446744073709551615 still fits the unsigned branch.
        if (integral) {
            // The parser keeps a number without a sign unsigned, one with a sign signed.
            if (digits.startsWith('-')) {
                const qlonglong v = digits.toLongLong(&ok);
                if (ok) return Json(std::int64_t(v));
            } else {
                const qulonglong v = digits.toULongLong(&ok);
                if (ok) return Json(std::uint64_t(v));
            }
            return std::nullopt;  // out of range: the parser decides
        }
        return std::nullopt;  // fractions and exponents: the parser's rounding is kept
    }
    std::optional<Json> scalarOrList() {
        if (i_ >= n_) return std::nullopt;
        const char16_t c = t_.at(i_).unicode();
        if (c == u'"') {
            std::optional<std::string> text = plainText();
            return text ? std::optional(Json(std::move(*text))) : std::nullopt;
        }
        // Lists may hold plain texts and nothing else; a number or an inner list in them gives
        // none.
        if (c == u'[') {
            ++i_;
            Json list = Json::array();
            space();
            if (take(u']')) return list;
            while (true) {
                space();
                std::optional<std::string> text = plainText();
                if (!text) return std::nullopt;
                list.push_back(Json(std::move(*text)));
                space();
                if (take(u']')) return list;
                if (!take(u',')) return std::nullopt;
            }
        }
        if (word("true")) return Json(true);
        if (word("false")) return Json(false);
        if (word("null")) return Json(nullptr);
        // Anything not recognised above lands here, including an inner object, whose { is no start
        // of a number and gives none.
        return number();
    }

    const QString &t_;
    const qsizetype n_;
    qsizetype i_ = 0;
};

// The map a JSON text decodes to. Stored rows repeat the same short text row after row (custom
// values of items made alike), so the last one decoded on this thread is kept.
Json jsonMapOfText(const QString &text) {
    struct Last {
        QString text;
        Json map;
    };
    thread_local Last last;
    // A null text means that nothing has been kept yet; without that test an empty text would
    // match it, as the two compare equal in Qt. The result is a copy, so callers may change
    // theirs.
    if (!last.text.isNull() && last.text == text) {
        return last.map;
    }
    std::optional<Json> flat = FlatObjectReader(text).read();
    const Json v = flat ? std::move(*flat) : decodeJsonText(Json(text.toStdString()));
    // Text that decodes to a list or stays plain text counts as an empty map. Broken JSON throws
    // before this point and leaves the kept entry as it was.
    Json map = v.is_object() ? v : Json::object();
    // Longer text is decoded afresh on each call and does not displace the kept entry.
    if (text.size() <= 512) {
        last = Last{text, map};
    }
    return map;
}
}  // namespace

// Answers "{}" up front so that empty maps between rows do not push out the kept one.
Json jsonMapOfCellText(const QString &text) {
    return isBlankJsonText(text, QLatin1Char('{'), QLatin1Char('}')) ? Json::object() : jsonMapOfText(text);
}

// Gives an object in each case that does not throw: null, a missing column and other kinds of
// value become an empty one.
Json rowJsonMap(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (isNullCell(c)) {
            return Json::object();
        }
        if (const auto *t = std::get_if<QString>(c)) {
            return jsonMapOfCellText(*t);
        }
    }
    const Json v = rowJson(row, key);
    return v.is_object() ? v : Json::object();
}

bool isStoredTimeInRange(qint64 micros) { return micros <= kMaxTimeMicros && micros >= -kMaxTimeMicros; }

std::optional<WorkTime> rowTimeOrNull(const WorkRowRef &row, const char *key) {
    if (const WorkCell *c = plainCell(row, key)) {
        if (isNullCell(c)) {
            return std::nullopt;
        }
        // An integer outside the range falls through to parseWorkTime, which throws
        // WorkRangeException, so the limit is reported in one place.
        if (const auto *i = std::get_if<qint64>(c); i && isStoredTimeInRange(*i)) {
            return *i;
        }
    }
    return parseWorkTime(rowValue(row, key));
}

// Takes what it can: [1, "2.5", null, "x"] gives 1 and 2.5. Unlike the text lists, broken JSON
// gives an empty list here instead of an exception.
QList<double> rowDoubles(const WorkRowRef &row, const char *key) {
    Json v;
    try {
        v = rowJson(row, key);
    } catch (const WorkFormatException &) {
        return {};
    }
    QList<double> out;
    if (!v.is_array()) {
        return out;
    }
    for (const Json &e : v) {
        if (e.is_number()) {
            out.push_back(e.get<double>());
        } else if (e.is_string()) {
            bool ok = false;
            const double d = toQString(e).trimmed().toDouble(&ok);
            if (ok) {
                out.push_back(d);
            }
        }
    }
    return out;
}

std::optional<WorkTime> parseWorkTime(const Json &value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    // Must come before the integer branch, because is_number_integer is true for unsigned values
    // too. Read as qint64, 18446744073709551615 would turn into -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        if (u > static_cast<quint64>(kMaxTimeMicros)) {
            throw WorkRangeException(QStringLiteral("timestamp out of range: ") + jsonTextForm(value));
        }
        return static_cast<qint64>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<qint64>();
        if (i > kMaxTimeMicros || i < -kMaxTimeMicros) {
            throw WorkRangeException(QStringLiteral("timestamp out of range: ") + jsonTextForm(value));
        }
        return i;
    }
    if (value.is_string()) {
        return parseIsoMicros(toQString(value));
    }
    // Fractional numbers and booleans end up here; a numeric time has to be a whole count of
    // microseconds.
    throw WorkFormatException(QStringLiteral("expected a timestamp, got ") + jsonTextForm(value));
}

// QDateTime counts in milliseconds, so the last three digits of the result are zero.
WorkTime parseWorkTime(const QDateTime &value) { return value.toMSecsSinceEpoch() * 1000; }

// Writes UTC with six fraction digits. For -1 the second is -1 and the fraction -1 + 1,000,000 =
// 999999, which gives 1969-12-31T23:59:59.999999Z.
QString formatWorkTime(WorkTime micros) {
    const qint64 seconds = floorDiv(micros, 1'000'000);
    const qint64 fraction = micros - seconds * 1'000'000;
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') +
           QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

Json writeWorkTime(const std::optional<WorkTime> &value) { return value ? fromQString(formatWorkTime(*value)) : Json(); }

// Compares numbers by value whatever their JSON type, at any depth, so 1 equals 1.0. Two integers
// are compared exactly; as soon as one side is a float both go through double.
bool deepEquals(const Json &a, const Json &b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            return a.get<double>() == b.get<double>();
        }
        if (a.is_number_unsigned() && b.is_number_unsigned()) {
            return a.get<quint64>() == b.get<quint64>();
        }
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json &u = a.is_number_unsigned() ? a : b;
            const Json &s = a.is_number_unsigned() ? b : a;
            // The sign is checked before the cast, since -1 cast to unsigned would equal
            // 18446744073709551615.
            return s.get<qint64>() >= 0 && static_cast<quint64>(s.get<qint64>()) == u.get<quint64>();
        }
        return a.get<qint64>() == b.get<qint64>();
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (!deepEquals(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_object() && b.is_object()) {
        // Keys are unique within an object, so with equal sizes it is enough to find the keys of a
        // in b.
        if (a.size() != b.size()) {
            return false;
        }
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !deepEquals(it.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// Values that deepEquals calls equal must hash alike. Numbers therefore go through double, which
// gives 1 and 1.0 one hash; large integers that round to the same double merely collide.
size_t deepHash(const Json &value) {
    if (value.is_number()) {
        const double d = value.get<double>();
        // -0.0 and 0.0 compare equal, so both are hashed as 0.0.
        return std::hash<double>()(d == 0.0 ? 0.0 : d);
    }
    if (value.is_array()) {
        size_t seed = 0x51;
        for (const Json &e : value) {
            seed = mix(seed, deepHash(e));
        }
        return seed;
    }
    if (value.is_object()) {
        size_t sum = 0x77;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A sum does not depend on the order of the entries, as equality does not either.
            // Mixing key with value first keeps the pairs together, so swapping two values changes
            // what is added.
            sum += mix(std::hash<std::string>()(it.key()), deepHash(it.value()));
        }
        return sum;
    }
    // Quotes are part of the dumped text, so the string "true" and the boolean do not hash the
    // same text.
    return std::hash<std::string>()(value.dump());
}

// Writes 3.0 as 3 and leaves 2.5 alone. Below 9.0e15, which is under 2^53, a double holds whole
// numbers exactly, so the cast loses nothing; larger values, NaN and infinities stay doubles.
Json writeNumber(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
        return Json(static_cast<qint64>(value));
    }
    return Json(value);
}

// Stricter than plainCell: a cell of another type also gives a null pointer, so a result that is
// not null holds text or null. A missing column again reads as a null cell.
const WorkCell *textOrNullCell(const WorkRowRef &row, const char *key) {
    if (!row.hasCells()) {
        return nullptr;
    }
    static const WorkCell missing = nullptr;
    const WorkCell *c = row.cell(key);
    if (!c) {
        return &missing;
    }
    return std::holds_alternative<QString>(*c) || std::holds_alternative<std::nullptr_t>(*c) ? c : nullptr;
}

}  // namespace vantery::work
