#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <memory>

namespace vantery::l10n {

// One locale's compiled texts: key i occupies units[offsets[i] .. offsets[i + 1]).
// A plain text is stored as is; a message as the node program written by tools/l10n_gen.
struct TextTableData {
    const char16_t *units;
    const quint32 *offsets;
    int count;
};

// An argument of a message, by reference: it lives only for the call.
class MessageArg {
public:
    enum class Kind { Int, Double, String, Object };
    MessageArg(qint64 v) : _kind(Kind::Int), _int(v) {}
    MessageArg(double v) : _kind(Kind::Double), _double(v) {}
    MessageArg(const QString &v) : _kind(Kind::String), _string(&v) {}
    MessageArg(const QVariant &v) : _kind(Kind::Object), _object(&v) {}

    Kind kind() const { return _kind; }
    qint64 intValue() const { return _int; }
    double doubleValue() const { return _double; }
    const QString &stringValue() const { return *_string; }
    const QVariant &objectValue() const { return *_object; }

private:
    Kind _kind;
    qint64 _int = 0;
    double _double = 0;
    const QString *_string = nullptr;
    const QVariant *_object = nullptr;
};

enum class PluralCategory { Zero, One, Two, Few, Many, Other };

// The plural rules and decimal number format of one table's locale name ("en", "en_XA",
// "sr_Latn", ...). Built once per name and kept for the process (ICU objects are slow
// to make); results are never cached.
class LocaleRules {
public:
    // The rules for `localeName`; a name without its own data uses its language's
    // (the test regions XA and XB are dropped).
    static const LocaleRules &forLocaleName(const QString &localeName);

    ~LocaleRules();
    LocaleRules(const LocaleRules &) = delete;
    LocaleRules &operator=(const LocaleRules &) = delete;

    const QString &localeName() const { return _localeName; }
    // The CLDR cardinal category of a whole number.
    PluralCategory category(qint64 n) const;
    PluralCategory category(double x) const;
    // The locale's decimal pattern (English: 1,234 and 1,234.5).
    QString formatNumber(qint64 n) const;
    QString formatNumber(double x) const;

private:
    struct Icu;
    explicit LocaleRules(const QString &localeName);
    QString _localeName;
    std::unique_ptr<Icu> _icu;
};

// The text of plain key `index`.
QString tableText(const TextTableData &data, int index);

// Evaluates message `index` with its arguments.
QString formatMessage(const TextTableData &data, const LocaleRules &rules, int index, const MessageArg *args,
                      int argCount);

// The ICU locale id for a table's locale name ("en_XA" -> "en", "sr_Latn" -> "sr_Latn",
// "ar_XB" -> "ar@numbers=latn").
QByteArray icuLocaleIdFor(const QString &localeName);

}  // namespace vantery::l10n
