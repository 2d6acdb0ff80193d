/*
 * Converts stored SqlValue variants to C++ types, and record fields to text, hashes and JSON. The
 * read functions switch on the variant's index: 0 is null, 1 integer, 2 real, 3 text and 4 bytes,
 * so the order of its alternatives must not change without them. They accept some neighbouring
 * types, and throw DataReadException with the column's name for NULL or a type they cannot
 * convert. The fieldText and jsonField overloads write byte arrays and lists alike as arrays.
 */
#include "vantery/core/local_db/access/record_support.h"

#include <QtCore/QStringList>

namespace vantery::local_db {

// Must always throw: the null cases of the readers have no break after this call and would
// otherwise run on into the next case.
void throwNullInNotNull(const char *column) {
    throw DataReadException(QStringLiteral("column %1 holds NULL but allows none").arg(QLatin1String(column)));
}

// Accepts every type but NULL; numbers are formatted and bytes are decoded as UTF-8.
QString readText(const SqlValue &v, const char *column) {
    switch (v.index()) {
        case 0:
            throwNullInNotNull(column);
        case 1:
            return QString::number(std::get<qint64>(v));
        case 2:
            return QString::number(std::get<double>(v));
        case 3:
            return std::get<QString>(v);
        default:
            return QString::fromUtf8(std::get<QByteArray>(v));
    }
}

qint64 readInteger(const SqlValue &v, const char *column) {
    switch (v.index()) {
        case 0:
            throwNullInNotNull(column);
        case 1:
            return std::get<qint64>(v);
        case 2:
            // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
            return qint64(std::get<double>(v));
        case 3: {
            bool ok = false;
            // The whole text must be an integer in the qint64 range: "42" is read, while "4.2" or
            // an empty text ends in the exception below.
            const qint64 n = std::get<QString>(v).toLongLong(&ok);
            if (ok) {
                return n;
            }
            break;
        }
        default:
            break;
    }
    throw DataReadException(QStringLiteral("column %1 does not hold an integer").arg(QLatin1String(column)));
}

// Unlike readInteger, text is not parsed here; it throws as bytes do.
double readReal(const SqlValue &v, const char *column) {
    switch (v.index()) {
        case 0:
            throwNullInNotNull(column);
        case 1:
            return double(std::get<qint64>(v));
        case 2:
            return std::get<double>(v);
        default:
            break;
    }
    throw DataReadException(QStringLiteral("column %1 does not hold a number").arg(QLatin1String(column)));
}

// Takes whatever readInteger takes, so 2 and the text "1" are true, and the text "true" throws.
bool readBool(const SqlValue &v, const char *column) { return readInteger(v, column) != 0; }

QByteArray readBlob(const SqlValue &v, const char *column) {
    switch (v.index()) {
        case 0:
            throwNullInNotNull(column);
        case 3:
            // Text gives its UTF-8 bytes; integers and reals are refused.
            return std::get<QString>(v).toUtf8();
        case 4:
            return std::get<QByteArray>(v);
        default:
            break;
    }
    throw DataReadException(QStringLiteral("column %1 does not hold bytes").arg(QLatin1String(column)));
}

QString fieldText(const QByteArray &v) {
    QStringList parts;
    for (char c : v) {
        // Goes through quint8 because char may be signed: the bytes 01 FF print as [1, 255], not
        // [1, -1].
        parts << QString::number(quint8(c));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Items are joined without quotes, so the single string "a, b" and the two strings "a" and "b"
// give the same text.
QString fieldText(const QStringList &v) { return QLatin1Char('[') + v.join(QStringLiteral(", ")) + QLatin1Char(']'); }

QString fieldText(const QList<qint64> &v) {
    QStringList parts;
    for (qint64 n : v) {
        parts << QString::number(n);
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString fieldText(const QList<double> &v) {
    QStringList parts;
    for (double n : v) {
        parts << QString::number(n);
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// dump() without an indent gives compact JSON on one line.
QString fieldText(const nlohmann::ordered_json &v) { return QString::fromStdString(v.dump()); }

// Out of line: the JSON library's templates these call were otherwise instantiated again in every
// file that includes the header.
size_t hashField(size_t seed, const nlohmann::ordered_json &v) {
    // The library's hash takes no seed, so the seed is mixed in by hashing its result once more.
    return qHash(quint64(std::hash<nlohmann::ordered_json>{}(v)), seed);
}

// The JSON library keeps strings as UTF-8, which toStdString gives.
nlohmann::ordered_json jsonField(const QString &v) { return v.toStdString(); }
nlohmann::ordered_json jsonField(qint64 v) { return v; }
nlohmann::ordered_json jsonField(double v) { return v; }
nlohmann::ordered_json jsonField(bool v) { return v; }
nlohmann::ordered_json jsonField(const nlohmann::ordered_json &v) { return v; }

nlohmann::ordered_json jsonField(const QByteArray &v) {
    // Starts from array() because a default-constructed JSON value is null; an empty input thus
    // gives [] here and in the list overloads below.
    auto out = nlohmann::ordered_json::array();
    for (char c : v) {
        // Bytes become numbers from 0 to 255, the same values fieldText prints.
        out.push_back(int(quint8(c)));
    }
    return out;
}

nlohmann::ordered_json jsonField(const QStringList &v) {
    auto out = nlohmann::ordered_json::array();
    for (const auto &s : v) {
        out.push_back(s.toStdString());
    }
    return out;
}

nlohmann::ordered_json jsonField(const QList<qint64> &v) {
    auto out = nlohmann::ordered_json::array();
    for (qint64 n : v) {
        out.push_back(n);
    }
    return out;
}

nlohmann::ordered_json jsonField(const QList<double> &v) {
    auto out = nlohmann::ordered_json::array();
    for (double n : v) {
        out.push_back(n);
    }
    return out;
}

}  // namespace vantery::local_db
