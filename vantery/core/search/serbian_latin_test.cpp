/*
 * Checks the conversion against pairs of input and expected output, most of them about when a
 * two-letter capital is written fully in upper case.
 */
#include "vantery/core/search/serbian_latin.h"

#include <gtest/gtest.h>

namespace vantery::search {

TEST(SerbianToLatin, LettersDigraphsAndOtherCharacters) {
    struct Case {
        QString in;
        QString out;
    };
    // The deciding neighbour varies: a following capital, a following small letter, no neighbour,
    // a space before, or a full stop after a capital.
    const Case cases[] = {
        {QString::fromUtf8("ЉУБОВ"), QString::fromUtf8("LJUBOV")}, {QString::fromUtf8("Љубов"), QString::fromUtf8("Ljubov")}, {QString::fromUtf8("ЊЕГОШ"), QString::fromUtf8("NJEGOŠ")},
        {QString::fromUtf8("Љ"), QString::fromUtf8("Lj")},         {QString::fromUtf8("ЏЕП"), QString::fromUtf8("DŽEP")},     {QString::fromUtf8("Џеп"), QString::fromUtf8("Džep")},
        {QString::fromUtf8("Развој"), QString::fromUtf8("Razvoj")}, {QString::fromUtf8("ЕП Џ"), QString::fromUtf8("EP Dž")},   {QString::fromUtf8("Web 2 — ok"), QString::fromUtf8("Web 2 — ok")},
        {QString::fromUtf8("МЏ."), QString::fromUtf8("MDŽ.")},     {QString(), QString()},
    };
    for (const Case &c : cases) EXPECT_EQ(serbianToLatin(c.in), c.out) << c.in.toStdString();
}

}  // namespace vantery::search
