/*
 * Makes text ranks that sort between two given ones by treating them as base-62 numbers. In the
 * canonical form the first letter fixes the length of an integer part and the rest is a fraction;
 * keyBetween steps the integer where it can, which keeps ranks short. Bounds of another shape go
 * to anyBetween, which reads the whole text as a fraction. Both paths rely on midpoint for digits
 * between two fractions. rankBetween checks the bounds before choosing a path, and ranksBetween
 * builds a series from repeated calls to it.
 */
#include "vantery/core/models/work/work_rank.h"

#include <algorithm>

namespace vantery::work {

namespace {

// The digits stand in ascending character order, so comparing two texts agrees with comparing
// their digit values. digitValue must keep the same order.
const QString kDigits = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

int digitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'A' && u <= 'Z') {
        return 10 + (u - 'A');
    }
    if (u >= 'a' && u <= 'z') {
        return 36 + (u - 'a');
    }
    return -1;
}

QChar digitAt(int value) { return kDigits.at(value); }

bool isRankText(const QString &text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return digitValue(c) >= 0; });
}

// Length of the integer part that a head letter fixes; 0 for a head that is no letter.
int integerLength(QChar head) {
    const char16_t u = head.unicode();
    // Lengths grow outward from the middle: a and Z give 2, b and Y give 3, z and A give 27. A
    // longer integer is therefore larger under a small letter and smaller under a capital, which
    // keeps text order equal to number order.
    if (u >= 'a' && u <= 'z') {
        return 2 + (u - 'a');
    }
    if (u >= 'A' && u <= 'Z') {
        return 2 + ('Z' - u);
    }
    return 0;
}

// The head A with its 26 digits all zero. No integer lies below it, so isCanonicalRank refuses it
// alone and accepts it only with a fraction behind it.
const QString &smallestInteger() {
    static const QString value = QStringLiteral("A") + QString(26, QLatin1Char('0'));
    return value;
}

[[noreturn]] void tooLong() { throw RankException(QStringLiteral("rank longer than 64 characters")); }

// A digit string strictly between two base-62 fractions ("" is zero, absent `hi` is one). Each
// round either returns or consumes a prefix of a bound, and the output stops once it passes the
// length limit, so a bound of any length costs at most one pass over it.
QString midpoint(const QString &loText, const std::optional<QString> &hiText) {
    QString out;
    QStringView lo(loText);
    bool bounded = hiText.has_value();
    QStringView hi = bounded ? QStringView(*hiText) : QStringView();
    while (true) {
        // This bounds the work on long input. An integer part added by the caller is not counted
        // here, so rankBetween measures the finished rank again.
        if (out.size() > kMaxRankLength) {
            tooLong();
        }
        if (bounded) {
            qsizetype k = 0;
            // Copies the prefix both bounds share, reading a lower bound that has run out as
            // zeros. For "" and "0V" the 0 is copied and the search goes on between "" and "V".
            while (k < hi.size() && (k < lo.size() ? lo[k] : QLatin1Char('0')) == hi[k]) {
                ++k;
            }
            if (k > 0) {
                if (out.size() + k > kMaxRankLength) {
                    tooLong();
                }
                out += hi.left(k);
                lo = lo.size() > k ? lo.mid(k) : QStringView();
                hi = hi.mid(k);
                continue;
            }
        }
        const int dLo = lo.isEmpty() ? 0 : digitValue(lo[0]);
        const int dHi = bounded ? (hi.isEmpty() ? 0 : digitValue(hi[0])) : 62;
        // A gap above 1 leaves room for one digit, with the half rounded up: 0 and 31 give 16,
        // which is G, and 0 and 62 give 31, which is V.
        if (dHi - dLo > 1) {
            out += digitAt((dLo + dHi + 1) / 2);
            return out;
        }
        // With neighbouring digits, the upper one alone is enough if more follow it: between "1"
        // and "25" the answer is "2", a prefix of the upper bound and so before it.
        if (bounded && hi.size() > 1) {
            out += hi[0];
            return out;
        }
        // Keeping the lower digit already puts the result below the upper bound, so that bound is
        // dropped. Between "V" and "W" this keeps V, then finds another V on the way to one: "VV".
        out += lo.isEmpty() ? QChar(QLatin1Char('0')) : lo[0];
        lo = lo.size() > 1 ? lo.mid(1) : QStringView();
        bounded = false;
    }
}

// Adds one with carry. When every digit overflows, the head moves on and the digit count follows
// it: "az" becomes "b00", "Yzz" becomes "Z0" and "Zz" becomes "a0". Past the head z there is no
// next integer.
std::optional<QString> incrementInteger(const QString &integer) {
    QChar head = integer.at(0);
    QString digits = integer.mid(1);
    bool carry = true;
    for (qsizetype i = digits.size() - 1; i >= 0 && carry; --i) {
        if (digits[i] == QLatin1Char('z')) {
            digits[i] = QLatin1Char('0');
        } else {
            digits[i] = digitAt(digitValue(digits[i]) + 1);
            carry = false;
        }
    }
    if (!carry) {
        return QString(head) + digits;
    }
    if (head == QLatin1Char('Z')) {
        return QStringLiteral("a0");
    }
    if (head == QLatin1Char('z')) {
        return std::nullopt;
    }
    head = QChar(head.unicode() + 1);
    if (head.unicode() <= 'a') {
        digits.chop(1);
    } else {
        digits += QLatin1Char('0');
    }
    return QString(head) + digits;
}

// The mirror of incrementInteger, borrowing instead of carrying: "b00" becomes "az", "a0" becomes
// "Zz" and "Z0" becomes "Yzz". Absent below the smallest integer.
std::optional<QString> decrementInteger(const QString &integer) {
    QChar head = integer.at(0);
    QString digits = integer.mid(1);
    bool borrow = true;
    for (qsizetype i = digits.size() - 1; i >= 0 && borrow; --i) {
        if (digits[i] == QLatin1Char('0')) {
            digits[i] = QLatin1Char('z');
        } else {
            digits[i] = digitAt(digitValue(digits[i]) - 1);
            borrow = false;
        }
    }
    if (!borrow) {
        return QString(head) + digits;
    }
    if (head == QLatin1Char('a')) {
        return QStringLiteral("Zz");
    }
    if (head == QLatin1Char('A')) {
        return std::nullopt;
    }
    head = QChar(head.unicode() - 1);
    if (head.unicode() < 'Z') {
        digits += QLatin1Char('z');
    } else {
        digits.chop(1);
    }
    return QString(head) + digits;
}

QString keyBetween(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (!a && !b) {
        return QStringLiteral("a0");
    }
    if (!a) {
        const QString integer = b->left(integerLength(b->at(0)));
        const QString fraction = b->mid(integer.size());
        // There is no lower integer to step to, so room must come from the fraction, which a
        // canonical bound has here.
        if (integer == smallestInteger()) {
            return integer + midpoint(QString(), fraction);
        }
        // Dropping the fraction already gives a smaller rank: before "a0G" comes "a0".
        if (b->size() > integer.size()) {
            return integer;
        }
        const auto less = decrementInteger(integer);
        if (!less) {
            throw RankException(QStringLiteral("no rank before the smallest"));
        }
        return *less;
    }
    const QString ia = a->left(integerLength(a->at(0)));
    const QString fa = a->mid(ia.size());
    if (!b) {
        if (const auto more = incrementInteger(ia)) {
            return *more;
        }
        // At the largest integer the fraction grows toward one instead.
        return ia + midpoint(fa, std::nullopt);
    }
    const QString ib = b->left(integerLength(b->at(0)));
    const QString fb = b->mid(ib.size());
    if (ia == ib) {
        return ia + midpoint(fa, fb);
    }
    const auto j = incrementInteger(ia);
    if (!j) {
        throw RankException(QStringLiteral("no rank after the largest"));
    }
    // A whole integer between the bounds is preferred as the shorter answer: "a0" and "b00" give
    // "a1". If the next integer is the upper bound itself, as for "a0V" and "a1", the fraction is
    // raised instead, giving "a0l".
    if (*j < *b) {
        return *j;
    }
    return ia + midpoint(fa, std::nullopt);
}

// Trailing zeros do not change a fraction's value, so "b" and "b0" become equal here and
// anyBetween reports that nothing lies between them.
QString stripTrailingZeros(QString text) {
    while (text.endsWith(QLatin1Char('0'))) {
        text.chop(1);
    }
    return text;
}

QString anyBetween(const std::optional<QString> &a, const std::optional<QString> &b) {
    const QString lo = a ? stripTrailingZeros(*a) : QString();
    std::optional<QString> hi;
    if (b) {
        hi = stripTrailingZeros(*b);
    }
    // A bound made of zeros alone is the value zero, and no fraction lies below that.
    if (hi && hi->isEmpty()) {
        throw RankException(QStringLiteral("no rank before ") + *b);
    }
    if (!hi || lo < *hi) {
        return midpoint(lo, hi);
    }
    throw RankException(QStringLiteral("no rank between ") + a.value_or(QString()) + QStringLiteral(" and ") +
                        b.value_or(QString()));
}

std::optional<QString> nonEmpty(const std::optional<QString> &text) {
    return text && !text->isEmpty() ? text : std::nullopt;
}

}  // namespace

bool isCanonicalRank(const QString &text) {
    if (!isRankText(text)) {
        return false;
    }
    const int length = integerLength(text.at(0));
    if (length == 0 || text.size() < length || text == smallestInteger()) {
        return false;
    }
    // A trailing zero is allowed in the integer part but not in a fraction: "a0" is canonical,
    // "a0V0" is not.
    return text.size() == length || !text.endsWith(QLatin1Char('0'));
}

QString rankBetween(const std::optional<QString> &aIn, const std::optional<QString> &bIn) {
    const auto a = nonEmpty(aIn);
    const auto b = nonEmpty(bIn);
    for (const auto &bound : {a, b}) {
        if (bound && !isRankText(*bound)) {
            throw RankException(QStringLiteral("not a rank: ") + *bound);
        }
    }
    if (a && b && !(*a < *b)) {
        throw RankException(*a + QStringLiteral(" is not before ") + *b);
    }
    // One bound of another shape sends both down the fraction path, since the integer steps need a
    // well-formed head on each.
    const bool canonical = (!a || isCanonicalRank(*a)) && (!b || isCanonicalRank(*b));
    const QString result = canonical ? keyBetween(a, b) : anyBetween(a, b);
    if (result.size() > kMaxRankLength) {
        tooLong();
    }
    return result;
}

QStringList ranksBetween(const std::optional<QString> &aIn, const std::optional<QString> &bIn, qsizetype n) {
    if (n < 0) {
        throw RankException(QStringLiteral("negative count: ") + QString::number(n));
    }
    if (n == 0) {
        return {};
    }
    const auto a = nonEmpty(aIn);
    const auto b = nonEmpty(bIn);
    if (n == 1) {
        return {rankBetween(a, b)};
    }
    QStringList out;
    if (!b) {
        // Each rank becomes the bound for the next, so the series steps outward from the one bound
        // given.
        std::optional<QString> c = a;
        for (qsizetype i = 0; i < n; ++i) {
            c = rankBetween(c, std::nullopt);
            out.push_back(*c);
        }
        return out;
    }
    if (!a) {
        std::optional<QString> c = b;
        for (qsizetype i = 0; i < n; ++i) {
            c = rankBetween(std::nullopt, c);
            out.push_back(*c);
        }
        // The ranks were made downward from the upper bound, and callers get them ascending.
        std::reverse(out.begin(), out.end());
        return out;
    }
    // Splitting around a middle rank keeps the ranks shorter than stepping toward one end would.
    // For 5 ranks, 2 go below the middle and 2 above.
    const qsizetype m = n / 2;
    const QString c = rankBetween(a, b);
    out = ranksBetween(a, c, m);
    out.push_back(c);
    out += ranksBetween(c, b, n - m - 1);
    return out;
}

}  // namespace vantery::work
