#include "vantery/core/local_db/open/connection_setup.h"

#include "vantery/core/local_db/open/search_words.h"
#include "vantery/core/local_db/open/sqlite_steps.h"
#include "vantery/core/search/folding.h"

#include <sqlite3.h>

#include <new>

namespace vantery::local_db {

namespace {

// NULL gives the empty text; any other value its text form.
QString argumentText(sqlite3_value *value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        return QString();
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(value)) : QString();
}

// Called from inside SQLite: no C++ exception may cross back into it, so a failure becomes the
// statement's error.
template <QString (*Fold)(const QString &)>
void foldFunction(sqlite3_context *context, int, sqlite3_value **argv) noexcept {
    try {
        const QByteArray folded = Fold(argumentText(argv[0])).toUtf8();
        sqlite3_result_text(context, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        sqlite3_result_error(context, "folding failed", -1);
    }
}

// ASCII text straight from SQLite's bytes: foldForSearch only lowers its A-Z, so the UTF-16
// round trips (a few allocations per call, and the triggers call it for every stored message)
// are skipped. Anything else takes the full fold.
void foldSearchFunction(sqlite3_context *context, int argc, sqlite3_value **argv) noexcept {
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        const auto *text = sqlite3_value_text(argv[0]);
        const int size = sqlite3_value_bytes(argv[0]);
        bool ascii = text != nullptr;
        for (int i = 0; ascii && i < size; ++i) {
            ascii = text[i] < 0x80;
        }
        if (ascii) {
            auto *folded = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(size) + 1));
            if (!folded) {
                sqlite3_result_error_nomem(context);
                return;
            }
            for (int i = 0; i < size; ++i) {
                const unsigned char c = text[i];
                folded[i] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
            }
            folded[size] = 0;
            sqlite3_result_text(context, reinterpret_cast<const char *>(folded), size, sqlite3_free);
            return;
        }
    }
    foldFunction<&search::foldForSearch>(context, argc, argv);
}

void registerFunction(sqlite3 *db, const char *name, void (*fn)(sqlite3_context *, int, sqlite3_value **)) {
    // Not direct-only: the search triggers call these.
    const int rc = sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8, nullptr, fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        throw sqliteError(db, rc);
    }
}

}  // namespace

void configureConnection(sqlite3 *db) {
    // Up to 64 MiB of pages per connection, taken only as pages are read. Rows arrive with
    // random ids, so every write lands on a random leaf of the id and search indexes: at
    // 300,000 messages those indexes outgrow 32 MiB, and each miss costs a read, a check and a
    // decryption (sync_realtime_benchmark's large store: writing 300,000 such messages took 8 %
    // less processor time than with 16 MiB and a fifth less than with 8 MiB).
    execStep(db, "PRAGMA cache_size = -65536");
    registerFunction(db, "vty_fold", &foldSearchFunction);
    registerFunction(db, "vty_fold_markdown", &foldFunction<&search::foldMarkdownForSearch>);
    registerSearchWords(db);
}

}  // namespace vantery::local_db
