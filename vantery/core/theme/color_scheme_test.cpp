/*
 * Checks the colour scheme and the tonal palettes against expected colours read from a
 * tab-separated table. Each data row carries a seed, a mode, a role and a colour. Both tests walk
 * the same rows: those with mode "any" belong to the accent test, the rest to the scheme test.
 * Colours are compared as upper-case hex text, so a mismatch prints readably.
 */
#include "vantery/core/theme/color_scheme.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTextStream>

#include "vantery/core/theme/hct.h"
#include "vantery/core/theme/tonal_palette.h"

namespace vantery {
namespace {

struct GoldenRow {
    QString seed;
    QString mode;
    QString role;
    QString colour;
};

std::vector<GoldenRow> goldenRows() {
    QFile file(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/theme/tonal_spot_golden.tsv"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    std::vector<GoldenRow> rows;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The comment marker is a hash with a space, because a data row may itself start with the
        // hash of its seed colour.
        if (line.isEmpty() || line.startsWith(QStringLiteral("# "))) continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() == 4) rows.push_back({f[0], f[1], f[2], f[3]});
    }
    return rows;
}

QRgb rgbOf(const QString &hex) { return 0xFF000000u | hex.mid(1).toUInt(nullptr, 16); }

QString hexOf(QRgb c) { return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper(); }

TEST(ColorScheme, EveryRoleOfEverySeedMatchesTheGoldenTable) {
    const auto rows = goldenRows();
    ASSERT_GE(rows.size(), 2000u) << "golden table missing";
    // One scheme per seed and mode, built when its first row comes up. The map's size also tells
    // how many rows to expect at the end: two schemes need twice kColorRoleCount.
    std::map<std::pair<QString, QString>, ColorScheme> schemes;
    int checked = 0;
    for (const GoldenRow &row : rows) {
        if (row.mode == QLatin1String("any")) continue;
        const auto role = colorRoleNamed(row.role);
        ASSERT_TRUE(role.has_value()) << row.role.toStdString();
        const auto key = std::make_pair(row.seed, row.mode);
        auto it = schemes.find(key);
        if (it == schemes.end()) {
            it = schemes.emplace(key, ColorScheme::tonalSpot(rgbOf(row.seed), row.mode == QLatin1String("dark"))).first;
        }
        EXPECT_EQ(hexOf(it->second[*role]).toStdString(), row.colour.toStdString())
            << row.seed.toStdString() << " " << row.mode.toStdString() << " " << row.role.toStdString();
        ++checked;
    }
    // Every role of the scheme appears in the table.
    EXPECT_EQ(checked, int(schemes.size()) * kColorRoleCount);
}

TEST(ColorScheme, AccentTonesAtChroma48MatchTheGoldenTable) {
    for (const GoldenRow &row : goldenRows()) {
        if (row.mode != QLatin1String("any")) continue;
        const double tone = row.role == QLatin1String("accent55") ? 55 : 70;
        const TonalPalette palette{hct::Hct::fromArgb(rgbOf(row.seed)).hue, 48};
        EXPECT_EQ(hexOf(palette.tone(tone)).toStdString(), row.colour.toStdString()) << row.seed.toStdString();
    }
}

}  // namespace
}  // namespace vantery
