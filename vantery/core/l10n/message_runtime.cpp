/*
 * Turns compiled message programs and their arguments into text, following the plural and number
 * rules of a locale. formatMessage finds a message's units through the offsets and hands them to
 * an evaluator, which walks the nodes from left to right and calls itself for the body of a chosen
 * branch. Plural choice and number format come from LocaleRules, kept in one cache shared by all
 * threads. Plain texts skip the evaluator and are returned as views of the table.
 */
#include "vantery/core/l10n/message_runtime.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vantery::l10n {

namespace {

// Node opcodes, as written by tools/l10n_gen.
enum : char16_t { OpLit = 1, OpArg = 2, OpNum = 3, OpPlural = 4, OpSelect = 5 };
// Stands in a plural's length slot for a branch the message lacks. It differs from length 0, which
// is a branch that exists and yields no text.
constexpr char16_t kAbsent = 0xFFFF;

// This QString constructor copies the units, so the result outlives the ICU string it came from.
QString fromIcu(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

QStringView view(const char16_t *p, qsizetype n) { return QStringView(p, n); }

}  // namespace

QByteArray icuLocaleIdFor(const QString &localeName) {
    QString name = localeName;
    if (name.endsWith(QLatin1String("_XA")) || name.endsWith(QLatin1String("_XB"))) {
        // Removes the underscore and both letters. It has to come before the test for "ar", since
        // "ar_XB" reaches that test only once shortened.
        name.chop(3);
    }
    if (name == QLatin1String("ar")) {
        // The Arabic tables hold reversed English for right-to-left testing: their numbers
        // keep Western digits and separators, as English does.
        return QByteArrayLiteral("ar@numbers=latn");
    }
    return name.toLatin1();
}

struct LocaleRules::Icu {
    std::unique_ptr<icu::PluralRules> plural;
    icu::number::LocalizedNumberFormatter number;
};

LocaleRules::LocaleRules(const QString &localeName) : _localeName(localeName), _icu(std::make_unique<Icu>()) {
    const icu::Locale loc(icuLocaleIdFor(localeName).constData());
    UErrorCode status = U_ZERO_ERROR;
    _icu->plural.reset(icu::PluralRules::forLocale(loc, status));
    // ICU reports failure through the status, not by an exception. Throwing here leaves the
    // constructor unfinished, so forLocaleName stores nothing and a later call tries again.
    if (U_FAILURE(status) || !_icu->plural) {
        throw std::runtime_error("no plural rules for " + localeName.toStdString());
    }
    // Grouping starts at four digits in every table ("1.234"), also where the locale's
    // data would wait for five (Spanish).
    _icu->number = icu::number::NumberFormatter::withLocale(loc).grouping(UNUM_GROUPING_ON_ALIGNED);
}

// Defined here, where Icu is a complete type, because the unique_ptr member must be able to delete
// it.
LocaleRules::~LocaleRules() = default;

const LocaleRules &LocaleRules::forLocaleName(const QString &localeName) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<LocaleRules>> cache;
    // Held while a missing entry is built, so two threads asking for the same new name get one
    // object. The returned reference stays valid after unlocking, as entries are not erased.
    std::lock_guard lock(mutex);
    auto it = cache.find(localeName);
    if (it == cache.end()) {
        it = cache.emplace(localeName, std::unique_ptr<LocaleRules>(new LocaleRules(localeName))).first;
    }
    return *it->second;
}

PluralCategory LocaleRules::category(qint64 n) const { return category(static_cast<double>(n)); }

PluralCategory LocaleRules::category(double x) const {
    // ICU answers with a keyword. One that is not listed below reads as Other, the category every
    // language has.
    const icu::UnicodeString k = _icu->plural->select(x);
    if (k == u"one") return PluralCategory::One;
    if (k == u"few") return PluralCategory::Few;
    if (k == u"zero") return PluralCategory::Zero;
    if (k == u"two") return PluralCategory::Two;
    if (k == u"many") return PluralCategory::Many;
    return PluralCategory::Other;
}

QString LocaleRules::formatNumber(qint64 n) const {
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once the status holds a failure, so one check after both calls is
    // enough. On failure the number appears as plain ungrouped digits.
    const icu::UnicodeString s = _icu->number.formatInt(n, status).toString(status);
    return U_FAILURE(status) ? QString::number(n) : fromIcu(s);
}

QString LocaleRules::formatNumber(double x) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString s = _icu->number.formatDouble(x, status).toString(status);
    return U_FAILURE(status) ? QString::number(x) : fromIcu(s);
}

QString tableText(const TextTableData &data, int index) {
    // The end of a text is the start of the next, so the offsets need one entry more than there
    // are texts. Offsets 10 and 15 give five units from unit 10.
    const quint32 start = data.offsets[index];
    // The units are constants of the program: no copy is needed.
    return QString::fromRawData(reinterpret_cast<const QChar *>(data.units + start),
                                qsizetype(data.offsets[index + 1] - start));
}

namespace {

// Walks one message for one call. It keeps a reference to the rules and a pointer to the
// arguments, so both must outlive it.
class Evaluator {
public:
    Evaluator(const LocaleRules &rules, const MessageArg *args, int argCount)
        : _rules(rules), _args(args), _argCount(argCount) {}

    // Each node moves p past itself, so the nodes must fill the range exactly. The literal "Hi" is
    // stored as 1, 2, 'H', 'i' and moves p by four units. Plural and select return the position
    // after all their branches, not just after the one they ran.
    void run(const char16_t *p, const char16_t *end, QString &out) const {
        while (p < end) {
            switch (*p) {
                case OpLit: {
                    const qsizetype n = p[1];
                    out.append(view(p + 2, n));
                    p += 2 + n;
                    break;
                }
                case OpArg:
                    appendText(arg(p[1]), out);
                    p += 2;
                    break;
                case OpNum:
                    appendNumber(arg(p[1]), out);
                    p += 2;
                    break;
                case OpPlural:
                    p = plural(p, out);
                    break;
                case OpSelect:
                    p = select(p, out);
                    break;
                default:
                    throw std::logic_error("corrupt message program");
            }
        }
    }

private:
    const MessageArg &arg(char16_t i) const {
        // The index is unsigned, so the upper bound is the only one to test.
        if (i >= _argCount) {
            throw std::logic_error("message argument out of range");
        }
        return _args[i];
    }

    static void appendText(const MessageArg &a, QString &out) {
        switch (a.kind()) {
            case MessageArg::Kind::Int:
                out += QString::number(a.intValue());
                break;
            case MessageArg::Kind::Double:
                // Fifteen significant digits hide binary rounding: 0.1 prints as "0.1", and 2.0 as
                // "2".
                out += QString::number(a.doubleValue(), 'g', 15);
                break;
            case MessageArg::Kind::String:
                out += a.stringValue();
                break;
            case MessageArg::Kind::Object:
                out += a.objectValue().toString();
                break;
        }
    }

    void appendNumber(const MessageArg &a, QString &out) const {
        if (a.kind() == MessageArg::Kind::Int) {
            out += _rules.formatNumber(a.intValue());
            return;
        }
        if (a.kind() == MessageArg::Kind::Double) {
            out += _rules.formatNumber(a.doubleValue());
            return;
        }
        // A QVariant holding one of the listed number types is formatted like a direct number. Its
        // other contents, such as "n/a", fall through to plain text.
        if (a.kind() == MessageArg::Kind::Object) {
            const QVariant &v = a.objectValue();
            switch (v.typeId()) {
                case QMetaType::Int:
                case QMetaType::UInt:
                case QMetaType::LongLong:
                case QMetaType::ULongLong:
                case QMetaType::Long:
                case QMetaType::Short:
                    out += _rules.formatNumber(v.toLongLong());
                    return;
                case QMetaType::Double:
                case QMetaType::Float:
                    out += _rules.formatNumber(v.toDouble());
                    return;
                default:
                    break;
            }
        }
        appendText(a, out);
    }

    // [op, arg, len(=0), len(one), len(few), len(other), bodies...]
    const char16_t *plural(const char16_t *p, QString &out) const {
        // A whole real number counts as that integer.
        const MessageArg &a = arg(p[1]);
        const double x = a.doubleValue();
        // An Int argument leaves the double at 0, so its kind is tested first. The limit of 9.0e18
        // lies below 2^63, about 9.22e18, so a real number that passes fits into qint64.
        const bool whole =
            a.kind() == MessageArg::Kind::Int || (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < 9.0e18);
        const qint64 n = a.kind() == MessageArg::Kind::Int ? a.intValue() : qint64(a.doubleValue());
        const char16_t *lens = p + 2;
        const char16_t *bodies[4];
        const char16_t *q = p + 6;
        // Locates all four bodies before choosing, because q must end after the last one. With
        // lengths absent, 6, absent, 7, the `one` body starts at p + 6, `other` at p + 12, and q
        // ends at p + 19.
        for (int b = 0; b < 4; ++b) {
            bodies[b] = lens[b] == kAbsent ? nullptr : q;
            if (lens[b] != kAbsent) {
                q += lens[b];
            }
        }
        enum { Zero = 0, One = 1, Few = 2, Other = 3 };
        int pick = -1;
        // Exact 0 and 1 go before the locale's category. In French, 0 falls in the category `one`,
        // yet a message with its own zero branch must show that.
        if (whole && n == 0 && bodies[Zero]) {
            pick = Zero;
        } else if (whole && n == 1 && bodies[One]) {
            pick = One;
        } else {
            // Six categories share four branches: Two joins Few, and Many joins Other. Serbian 22
            // picks Few, and French 1000000 picks Other.
            switch (whole ? _rules.category(n) : _rules.category(a.doubleValue())) {
                case PluralCategory::Zero:
                    pick = Zero;
                    break;
                case PluralCategory::One:
                    pick = One;
                    break;
                case PluralCategory::Two:
                case PluralCategory::Few:
                    pick = Few;
                    break;
                case PluralCategory::Many:
                case PluralCategory::Other:
                    pick = Other;
                    break;
            }
            // A branch the message lacks gives way to `other`, which has no substitute of its own,
            // so every plural node needs that body.
            if (!bodies[pick]) {
                pick = Other;
            }
        }
        run(bodies[pick], bodies[pick] + lens[pick], out);
        return q;
    }

    // [op, arg, caseCount, (keyLen, key..., bodyLen, body...)*, otherLen, other...]
    const char16_t *select(const char16_t *p, QString &out) const {
        const MessageArg &a = arg(p[1]);
        // An object is matched by its text, so QVariant(42) is looked up as "42".
        const QString choice = a.kind() == MessageArg::Kind::String ? a.stringValue() : a.objectValue().toString();
        const qsizetype dot = choice.lastIndexOf(QLatin1Char('.'));
        // "OrgRole.admin" gives the tail "admin", and "admin." gives an empty one. Without a dot
        // there is no tail, and the dot test in the loop keeps an empty key from matching then.
        const QStringView tail = dot < 0 ? QStringView() : QStringView(choice).mid(dot + 1);
        const int cases = p[2];
        const char16_t *q = p + 3;
        const char16_t *exact = nullptr;
        const char16_t *byTail = nullptr;
        // Runs through all cases even after an exact match, since only their lengths tell where
        // `other` begins. The first of two equal keys wins.
        for (int c = 0; c < cases; ++c) {
            const QStringView key = view(q + 1, q[0]);
            // Steps over the length unit and the key, six units for "admin", so that q rests on
            // the body's length. Both match pointers are kept at that unit.
            q += 1 + q[0];
            if (!exact && key == choice) {
                exact = q;
            } else if (!byTail && dot >= 0 && key == tail) {
                byTail = q;
            }
            q += 1 + q[0];
        }
        const char16_t *other = q;
        const char16_t *end = other + 1 + other[0];
        // The choice waits until the scan is over, so an exact key wins even when a key matching
        // the tail came earlier.
        const char16_t *chosen = exact ? exact : byTail ? byTail : other;
        run(chosen + 1, chosen + 1 + chosen[0], out);
        return end;
    }

    const LocaleRules &_rules;
    const MessageArg *_args;
    int _argCount;
};

}  // namespace

QString formatMessage(const TextTableData &data, const LocaleRules &rules, int index, const MessageArg *args,
                      int argCount) {
    const char16_t *p = data.units + data.offsets[index];
    const char16_t *end = data.units + data.offsets[index + 1];
    QString out;
    // The literals take at most the program's length, and the 16 leave room for arguments. This is
    // only a starting capacity, and longer text still grows the string.
    out.reserve(qsizetype(end - p) + 16);
    Evaluator(rules, args, argCount).run(p, end, out);
    return out;
}

}  // namespace vantery::l10n
