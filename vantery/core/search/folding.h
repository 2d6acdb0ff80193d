#pragma once

#include <QtCore/QString>

namespace vantery::search {

// The form in which text is indexed for search: lower case, Serbian Cyrillic as Latin,
// combining marks and compatibility forms reduced; accents of precomposed letters stay
// (the full-text tokenizer strips those). Empty text stays empty.
QString foldForSearch(const QString &text);

// The form in which a query and the words compared with it are folded: as foldForSearch, and
// accented Latin letters reduced to their plain letter ("ÉCOLE" gives "ecole").
QString normalizeForSearch(const QString &text);

// Markdown reduced to plain words, then folded with foldForSearch.
QString foldMarkdownForSearch(const QString &text);

// Markdown reduced to plain words: images become their alt text, links their label,
// task boxes and rules a space, runs of # * _ ~ ` > | \ a space.
QString markdownSearchText(const QString &markdown);

}  // namespace vantery::search
