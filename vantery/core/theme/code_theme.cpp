/*
 * Maps highlighter classes to colours from one table that holds a light and a dark value per row.
 * stylesOf() flattens the rows into class and colour pairs for one brightness, and the two shared
 * themes are built from it on first use. colorOf() then searches those pairs.
 */
#include "vantery/core/theme/code_theme.h"

namespace vantery {
namespace {

struct Row {
    std::vector<const char *> classes;
    QRgb light;
    QRgb dark;
};

const std::vector<Row> &rows() {
    static const std::vector<Row> table{
        {{"doctag", "keyword", "meta-keyword", "template-tag", "template-variable", "type", "variable.language_"},
         0xFFBF3441,
         0xFFFF7B72},
        {{"title", "title.class_", "title.class_.inherited__", "title.function_"}, 0xFF6F42C1, 0xFFD2A8FF},
        {{"attr", "attribute", "literal", "meta", "number", "operator", "variable", "selector-attr", "selector-class",
          "selector-id"},
         0xFF005CC5,
         0xFF79C0FF},
        {{"regexp", "string", "meta-string"}, 0xFF032F62, 0xFFA5D6FF},
        {{"built_in", "symbol"}, 0xFFAD4A07, 0xFFFFA657},
        {{"comment", "code", "formula"}, 0xFF606972, 0xFF8B949E},
        {{"name"}, 0xFF1E7734, 0xFF7EE787},
    };
    return table;
}

// Every class of a row gets the row's colour: "number" yields 0xFF005CC5 for light and 0xFF79C0FF
// for dark.
std::vector<std::pair<QString, QRgb>> stylesOf(bool dark) {
    std::vector<std::pair<QString, QRgb>> styles;
    for (const Row &row : rows()) {
        for (const char *cls : row.classes) styles.emplace_back(QString::fromLatin1(cls), dark ? row.dark : row.light);
    }
    return styles;
}

}  // namespace

CodeTheme::CodeTheme(QRgb base, std::vector<std::pair<QString, QRgb>> styles)
    : _base(base), _styles(std::move(styles)) {}

const CodeTheme &CodeTheme::light() {
    static const CodeTheme theme(0xFF24292E, stylesOf(false));
    return theme;
}

const CodeTheme &CodeTheme::dark() {
    static const CodeTheme theme(0xFFC9D1D9, stylesOf(true));
    return theme;
}

const QSet<QString> &CodeTheme::classes() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        // Both themes flatten the same rows, so the light theme's classes are the dark theme's as
        // well.
        for (const auto &entry : light().styles()) s.insert(entry.first);
        return s;
    }();
    return set;
}

QRgb CodeTheme::colorOf(const QString &cls) const {
    for (const auto &entry : _styles) {
        // Only the full name matches, so "title.other" takes the base colour and not that of
        // "title".
        if (entry.first == cls) return entry.second;
    }
    return _base;
}

}  // namespace vantery
