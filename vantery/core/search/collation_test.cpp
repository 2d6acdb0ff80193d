// Sort keys of names per language and Serbian Cyrillic in Latin letters.
#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <algorithm>

#include "vantery/core/search/collation.h"

namespace vantery::search {
namespace {

// Sorts a copy by key and then by the tie rule, the two steps a caller has to combine to get the
// full order.
QStringList sorted(QStringList names, const QString &language) {
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const int byKey = QString::compare(collationKey(a, language), collationKey(b, language), Qt::CaseSensitive);
        // Equal names must compare as not less, or the sort would lack the strict ordering it
        // requires.
        return byKey != 0 ? byKey < 0 : compareCollatedTies(a, b) < 0;
    });
    return names;
}

TEST(Collation, SerbianCyrillicInLatinLetters) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"ЏЕП", "DŽEP"}, {"Џеп", "Džep"}, {"ЉУБОВ", "LJUBOV"}, {"Љубов", "Ljubov"},
        {"ЊЕГОШ", "NJEGOŠ"}, {"Љ", "Lj"}, {"Ђорђе", "Đorđe"}, {"plain ascii", "plain ascii"}};
    for (const auto &[in, out] : cases) EXPECT_EQ(serbianToLatin(in), out) << in.toStdString();
}

TEST(Collation, KeysPerLanguage) {
    EXPECT_EQ(collationKey(QString(), "es"), QString());
    EXPECT_EQ(collationKey("Ñandú", "es"), QStringLiteral("n1a0n0d0u0"));
    EXPECT_EQ(collationKey("Nube", "es"), QStringLiteral("n0u0b0e0"));
    // Only ž has a token here. The d stays "d0", which is why "džem" sorts before "đak" with its
    // "d1".
    EXPECT_EQ(collationKey("dž", "sr"), QStringLiteral("d0z1"));
    EXPECT_EQ(sorted({"Ñandú", "Nube", "Oso"}, "es"), (QStringList{"Nube", "Ñandú", "Oso"}));
    // Elsewhere ñ is a plain n.
    EXPECT_EQ(sorted({"Nube", "Ñandú"}, "en"), (QStringList{"Ñandú", "Nube"}));
    // The keys start with c0 for "cena", c1 for "čaj" and c2 for "ćevap", so the first letter
    // decides before the vowels are compared.
    EXPECT_EQ(sorted({"ćevap", "čaj", "cena", "dan", "đak", "džem"}, "sr"),
                     (QStringList{"cena", "čaj", "ćevap", "dan", "džem", "đak"}));
    // "šuma" starts with s1 and "zec" with z0: a marked letter follows every word in its base
    // letter, yet precedes the next letter.
    EXPECT_EQ(sorted({"šuma", "sova", "žaba", "zec"}, "sr"), (QStringList{"sova", "šuma", "zec", "žaba"}));
    // Cyrillic sorts as its Latin letters.
    EXPECT_EQ(sorted({"Чачак", "Ćuprija", "Cetinje"}, "sr"), (QStringList{"Cetinje", "Чачак", "Ćuprija"}));
    // Case differs only: one key, the ties rule puts capitals first.
    EXPECT_EQ(collationKey("Ana", "en"), collationKey("ana", "en"));
    EXPECT_EQ(sorted({"ana", "Ana"}, "en"), (QStringList{"Ana", "ana"}));
}

}  // namespace
}  // namespace vantery::search
