/*
 * Adds an SQL function to a connection that decides, row by row, whether a set of search terms is
 * found in the given texts. Registration gets the FTS5 interface from the connection, makes one
 * tokenizer and hands it to SQLite as the function's user data, so it lives until SQLite drops the
 * function. A call turns the JSON terms into token phrases, keeps them with the statement's first
 * argument, then tokenizes one text after another until no phrase is missing.
 */
#include "vantery/core/local_db/open/search_words.h"

#include "vantery/core/local_db/open/sqlite_steps.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace vantery::local_db {

namespace {

using Tokens = std::vector<std::string>;

// The index's own tokenizer, made once per connection.
struct WordTokenizer {
    fts5_tokenizer methods{};
    Fts5Tokenizer *instance = nullptr;

    // The instance stays null until xCreate has made one, and the method table may still be empty
    // then, so xDelete is called only for a real instance.
    ~WordTokenizer() {
        if (instance) {
            methods.xDelete(instance);
        }
    }

    Tokens tokens(std::string_view text, int flags) const {
        Tokens out;
        if (text.empty()) {
            return out;
        }
        // FTS5 calls this from C code, so no exception may leave it: a failed allocation goes back
        // as SQLITE_NOMEM, ends xTokenize with an error and becomes bad_alloc again below.
        const auto add = [](void *context, int tokenFlags, const char *token, int size, int, int) -> int {
            // A colocated token is another form of the token before it, at the same position;
            // adding it would shift the neighbours that phraseIn compares.
            if (tokenFlags & FTS5_TOKEN_COLOCATED) {
                return SQLITE_OK;
            }
            try {
                static_cast<Tokens *>(context)->emplace_back(token, size_t(size));
            } catch (const std::bad_alloc &) {
                return SQLITE_NOMEM;
            }
            return SQLITE_OK;
        };
        const int rc = methods.xTokenize(instance, &out, flags, text.data(), int(text.size()), add);
        if (rc != SQLITE_OK) {
            throw std::bad_alloc();
        }
        return out;
    }
};

// The interface does not come back as a column value: fts5() writes it through the bound address
// while the statement is stepped. The result is null when the statement cannot be prepared, as on
// a build without FTS5.
fts5_api *fts5Of(sqlite3 *db) {
    fts5_api *api = nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_bind_pointer(stmt, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

// The phrase `phrase` in `text`: its tokens one after the other, the last a prefix of its token.
bool phraseIn(const Tokens &phrase, const Tokens &text) {
    const size_t m = phrase.size();
    if (text.size() < m) {
        return false;
    }
    // With the phrase {"the", "pl"} and the text {"of", "the", "plan"}: at i = 0 "of" differs and
    // k stays 0; at i = 1 "the" is equal, k becomes 1, the last token, and "plan" cut to 2 bytes
    // equals "pl".
    for (size_t i = 0; i + m <= text.size(); ++i) {
        size_t k = 0;
        while (k + 1 < m && text[i + k] == phrase[k]) {
            ++k;
        }
        if (k + 1 == m && std::string_view(text[i + k]).substr(0, phrase[k].size()) == phrase[k]) {
            return true;
        }
    }
    return false;
}

struct Phrases {
    std::vector<Tokens> list;
};

void deletePhrases(void *p) { delete static_cast<Phrases *>(p); }

std::string_view textOf(sqlite3_value *value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        return {};
    }
    // The text is fetched before its size, because fetching may convert the value to UTF-8 and the
    // byte count has to be that of the converted text.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

int matches(const WordTokenizer &tokenizer, const Phrases &phrases, int argc, sqlite3_value **argv) {
    if (phrases.list.empty()) {
        return 0;
    }
    std::vector<bool> found(phrases.list.size(), false);
    size_t missing = found.size();
    // Argument 0 holds the terms, so the texts start at 1. Two phrases may be found in different
    // columns, but a phrase has to lie within one, since each column is tokenized by itself.
    for (int column = 1; column < argc && missing > 0; ++column) {
        const std::string_view text = textOf(argv[column]);
        if (text.empty()) {
            continue;
        }
        const Tokens tokens = tokenizer.tokens(text, FTS5_TOKENIZE_DOCUMENT);
        for (size_t p = 0; p < found.size(); ++p) {
            if (!found[p] && phraseIn(phrases.list[p], tokens)) {
                found[p] = true;
                --missing;
            }
        }
    }
    return missing == 0 ? 1 : 0;
}

void searchWords(sqlite3_context *context, int argc, sqlite3_value **argv) noexcept {
    try {
        const auto *tokenizer = static_cast<const WordTokenizer *>(sqlite3_user_data(context));
        // The terms are one per statement: parsed once and kept with the argument.
        std::unique_ptr<Phrases> parsed;
        const auto *phrases = static_cast<const Phrases *>(sqlite3_get_auxdata(context, 0));
        if (!phrases) {
            parsed = std::make_unique<Phrases>();
            // With exceptions off, bad JSON gives a discarded value, which is no array; the list
            // then stays empty and nothing matches.
            const nlohmann::json terms = nlohmann::json::parse(textOf(argv[0]), nullptr, false);
            if (terms.is_array()) {
                for (const auto &term : terms) {
                    if (!term.is_string()) {
                        continue;
                    }
                    Tokens phrase =
                        tokenizer->tokens(term.get_ref<const std::string &>(), FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX);
                    if (!phrase.empty()) {
                        parsed->list.push_back(std::move(phrase));
                    }
                }
            }
            phrases = parsed.get();
        }
        const int matched = matches(*tokenizer, *phrases, argc, argv);
        if (parsed) {
            // SQLite may free it at once; it is not read again here.
            sqlite3_set_auxdata(context, 0, parsed.release(), &deletePhrases);
        }
        sqlite3_result_int(context, matched);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        sqlite3_result_error(context, "search words failed", -1);
    }
}

void deleteTokenizer(void *p) { delete static_cast<WordTokenizer *>(p); }

}  // namespace

void registerSearchWords(sqlite3 *db) {
    fts5_api *api = fts5Of(db);
    if (!api) {
        throw sqliteError(db, SQLITE_ERROR);
    }
    auto tokenizer = std::make_unique<WordTokenizer>();
    void *userData = nullptr;
    int rc = api->xFindTokenizer(api, "unicode61", &userData, &tokenizer->methods);
    if (rc == SQLITE_OK) {
        // These options have to agree with those of the index, or the same word could give
        // different tokens on the two sides.
        const char *args[] = {"remove_diacritics", "2"};
        rc = tokenizer->methods.xCreate(userData, args, 2, &tokenizer->instance);
    }
    if (rc != SQLITE_OK) {
        throw sqliteError(db, rc);
    }
    // SQLite owns the tokenizer from this call on, even if the call fails, as it then runs
    // deleteTokenizer itself; hence the release here. SQLITE_DIRECTONLY keeps the function out of
    // triggers, views and other schema expressions.
    rc = sqlite3_create_function_v2(db, "vty_search_words", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                    tokenizer.release(), &searchWords, nullptr, nullptr, &deleteTokenizer);
    if (rc != SQLITE_OK) {
        throw sqliteError(db, rc);
    }
}

}  // namespace vantery::local_db
