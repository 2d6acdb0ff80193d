#pragma once

struct sqlite3;

namespace vantery::local_db {

// Registers vty_search_words(terms, text, ...): true when every term of the JSON array `terms`
// is found in one of the texts as the full-text index would find the prefix query "term"*:
// the term's tokens side by side in one text, the last as a prefix, through the same
// tokenizer (unicode61, diacritics removed). A term without tokens is left out; no term with
// tokens matches nothing. It lets a query check the few rows other clauses leave, where the
// index's prefix match would read every row of the organisation.
void registerSearchWords(sqlite3 *db);

}  // namespace vantery::local_db
