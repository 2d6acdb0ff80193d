/*
 * Talks to the backend's page table and procedures and turns the answers into page models. Direct
 * table access goes through run and procedure calls through procedure; both apply the optional
 * request limits, and rowsOf then brings the answer's rows to one shape. Failures are caught as
 * exception pointers and leave as AppException, with wordings of their own for refused writes.
 * Updates carry the version the caller last saw, so a row changed meanwhile is reported and not
 * overwritten.
 */
#include "vantery/features/pages/data/page_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/local_db/mappers/org_mappers.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

// Also asked for after an update or insert, so a successful write answers with the full page and
// needs no second read.
const QString kPageColumns = QStringLiteral(
    "id, org_id, conversation_id, parent_id, title, position, version, created_by, updated_by, updated_via_agent, "
    "created_at, updated_at, is_home, body");
// Keeps the bodies out of the list read, which may cover thousands of pages. A column the summary
// needs belongs in both lists, since a full page carries a summary too.
const QString kPageSummaryColumns = QStringLiteral(
    "id, org_id, conversation_id, parent_id, title, position, version, created_by, updated_by, updated_via_agent, "
    "created_at, updated_at, is_home");

namespace {

// The query and the signal are taken by value, so they live in this coroutine's frame until the
// answer is there; abortWith gets only a bare pointer to the signal. As a free function it also
// does not depend on the captures of the lambda that starts it.
QCoro::Task<QJsonValue> runPageQuery(PostgrestQuery query, std::shared_ptr<AbortSignal> abort) {
    query.abortWith(abort.get());
    QJsonValue answer = co_await query.execute();
    co_return answer;
}

// Holds the signal for the length of the call in the same way. The client is a bare pointer and
// has to outlive the request.
QCoro::Task<QJsonValue> runPageProcedure(SupabaseClient *client, QString name, QByteArray params,
                                         std::shared_ptr<AbortSignal> abort) {
    QJsonValue answer = co_await client->rpcJson(std::move(name), std::move(params), abort.get());
    co_return answer;
}

// Page rows as the mirror keeps them: a title past the service's limit is cut (the body stays
// whole, its editor reads it), as the list and the page show it straight from the answer.
QJsonArray rowsOf(const QJsonValue &answer) {
    // An array is taken as it is, a lone object (the answer to single()) becomes one row, and
    // anything else, such as null, becomes no rows.
    QJsonArray rows = answer.isArray() ? answer.toArray() : answer.isObject() ? QJsonArray{answer} : QJsonArray();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).isObject()) {
            // Rows are replaced in place and none is dropped: fetchSummaries compares the row
            // count with the range size to see whether it has reached the end.
            rows.replace(i, local_db::cutToServiceLimits(local_db::pageFromServer, rows.at(i).toObject()));
        }
    }
    return rows;
}

// Rethrowing is the way to learn the type behind an exception pointer. The result is a copy,
// usable after the handler has ended; the pointer must not be null, which rethrow_exception does
// not allow.
std::optional<PostgrestException> postgrestOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PostgrestException &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

AppException pageError(const QString &code, std::exception_ptr cause, LocalizedText text) {
    return AppException(std::nullopt, std::move(text), false, code, std::move(cause));
}

[[noreturn]] void rethrowApp(const std::exception_ptr &error) {
    throw AppException(*AppException::from(error));
}

}  // namespace

// Returns the exception instead of throwing it, so callers write "throw mapPageWriteError(...)".
// An error that is no PostgrestException, or one without a code, gets the general wording.
AppException mapPageWriteError(const std::exception_ptr &error) {
    const std::optional<PostgrestException> e = postgrestOf(error);
    if (!e || !e->code) {
        return *AppException::from(error);
    }
    const QString code = *e->code;
    // 42501 is PostgreSQL's code for insufficient privilege.
    if (code == QLatin1String("42501")) {
        return pageError(code, error, [](const AppLocalizations &l) { return l.pagesErrorCantEditChannel(); });
    }
    // 23514 is PostgreSQL's check violation. Several rules share this one code, so only the
    // message can tell them apart.
    if (code != QLatin1String("23514")) {
        return *AppException::from(error);
    }
    struct Rule {
        const char *needle;
        LocalizedText text;
    };
    // The first needle found in the message wins, and the comparison is case-sensitive. A message
    // naming "pages_title_check" passes the two body rules and gets the title text with its
    // maximum length. The needles must match the names and wording used in the database: after a
    // rename there, the error falls through to the general text below.
    const Rule rules[] = {
        {"pages_body_size", problemWording(PageContentProblem::tooLong)},
        {"pages_body_no_image_urls", problemWording(PageContentProblem::linkedImage)},
        {"pages_title_check",
         [](const AppLocalizations &l) { return l.pagesErrorTitleInvalid(kPageTitleMaxLength); }},
        {"belong to channels", [](const AppLocalizations &l) { return l.pagesErrorChannelsOnly(); }},
        {"same channel", [](const AppLocalizations &l) { return l.pagesErrorOtherChannel(); }},
        {"own ancestor", [](const AppLocalizations &l) { return l.pagesErrorMoveIntoOwnSubpage(); }},
        {"nested at most", [](const AppLocalizations &l) { return l.pagesErrorTooDeep(kPageMaxDepth); }},
    };
    for (const Rule &rule : rules) {
        if (e->message.contains(QLatin1String(rule.needle))) {
            return pageError(code, error, rule.text);
        }
    }
    return *AppException::from(error);
}

SupabasePageRepository::SupabasePageRepository(ClientReader client, std::optional<RequestLimits> limits)
    : client_(std::move(client)), limits_(std::move(limits)) {}

// await-safe: each branch ends at its one wait: members are read only before it
QCoro::Task<QJsonValue> SupabasePageRepository::run(std::function<void(PostgrestQuery &)> build, QString table) {
    // The client is asked for anew on every call, and build fills the query at once, before the
    // first wait, so build need not outlive this step.
    PostgrestQuery query = client_()->from(table);
    build(query);
    if (!limits_) {
        QJsonValue answer = co_await query.execute();
        co_return answer;
    }
    // Captures the finished query and not this, so a request started later reads no member of the
    // repository. Each call passes on its own copy together with the signal meant for that
    // attempt.
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [query](std::shared_ptr<AbortSignal> abort) { return runPageQuery(query, std::move(abort)); };
    QJsonValue answer = co_await limits_->run<QJsonValue>(std::move(request));
    co_return answer;
}

QCoro::Task<QJsonValue> SupabasePageRepository::procedure(QString name, QJsonObject params) {
    SupabaseClient *client = client_();  // await-safe: the app's one client (init_supabase), never let go
    // Serialised once, up front; with limits, each attempt then sends the same bytes.
    const QByteArray body = QJsonDocument(params).toJson(QJsonDocument::Compact);
    if (!limits_) {
        QJsonValue answer = co_await client->rpcJson(name, body);
        co_return answer;
    }
    std::function<QCoro::Task<QJsonValue>(std::shared_ptr<AbortSignal>)> request =
        [client, name, body](std::shared_ptr<AbortSignal> abort) {
            return runPageProcedure(client, name, body, std::move(abort));
        };
    QJsonValue answer = co_await limits_->run<QJsonValue>(std::move(request));
    co_return answer;
}

QCoro::Task<QList<PageSummary>> SupabasePageRepository::fetchSummaries(QString orgId) {
    // In ranges ordered by id until a short one: a single read would stop at the server's row cap.
    QList<PageSummary> out;
    std::exception_ptr failure;
    try {
        // Both ends of a range count, hence the - 1: the first read covers 0 to 999, the second
        // 1000 to 1999. With 2500 pages the third read brings 500 and ends the loop; with exactly
        // 2000 it brings none and ends it as well.
        for (int from = 0;; from += kPageListRange) {
            const int to = from + kPageListRange - 1;
            const std::function<void(PostgrestQuery &)> build = [orgId, from, to](PostgrestQuery &q) {
                // The order by id makes the ranges fit together: without a fixed order, rows could
                // move between two requests and be read twice or skipped.
                q.select(kPageSummaryColumns).eq(QStringLiteral("org_id"), orgId).order(QStringLiteral("id")).range(from, to);
            };
            auto reading = run(build, QStringLiteral("pages"));
            const QJsonArray rows = rowsOf(co_await std::move(reading));
            for (const QJsonValue &row : rows) {
                out.push_back(PageSummary::fromRow(row.toObject()));
            }
            if (rows.size() < kPageListRange) {
                break;
            }
        }
    } catch (...) {
        // Reached from any of the reads: if the third range fails, the rows of the first two are
        // given up too, so a caller does not take a partial list for the whole one.
        failure = std::current_exception();
    }
    if (failure) {
        rethrowApp(failure);
    }
    co_return out;
}

// An empty result means that the server returned no row for the id; other failures are thrown, so
// a lost connection is not mistaken for a missing page.
QCoro::Task<std::optional<WikiPage>> SupabasePageRepository::fetchPage(QString id) {
    std::exception_ptr failure;
    std::optional<WikiPage> page;
    try {
        const std::function<void(PostgrestQuery &)> build = [id](PostgrestQuery &q) {
            q.select(kPageColumns).eq(QStringLiteral("id"), id).limit(1);
        };
        auto reading = run(build, QStringLiteral("pages"));
        const QJsonArray rows = rowsOf(co_await std::move(reading));
        if (!rows.isEmpty()) {
            page = WikiPage::fromRow(rows.first().toObject());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // 22P02 is PostgreSQL's refusal of text it cannot read as the column's type. Such an id
        // cannot belong to a page, so it gets the same answer as an unknown one.
        const std::optional<PostgrestException> e = postgrestOf(failure);
        if (e && e->code == QStringLiteral("22P02")) {
            co_return std::nullopt;  // not a page id at all
        }
        rethrowApp(failure);
    }
    co_return page;
}

// The version sits in the filter, so the check and the write are one statement on the server and
// no other save can slip in between. An update that matches nothing is not an error there: it
// comes back as an empty list, and a second read finds out why.
QCoro::Task<SaveOutcome> SupabasePageRepository::updateIfVersion(QString id, qint64 version, QJsonObject fields) {
    std::exception_ptr failure;
    QJsonArray rows;
    try {
        const std::function<void(PostgrestQuery &)> build = [id, version, fields](PostgrestQuery &q) {
            q.update(fields)
                .eq(QStringLiteral("id"), id)
                .eq(QStringLiteral("version"), QString::number(version))
                .select(kPageColumns);
        };
        auto updating = run(build, QStringLiteral("pages"));
        rows = rowsOf(co_await std::move(updating));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapPageWriteError(failure);
    }
    // A returned row is the proof that the update took place, and it already carries the values
    // the server now holds.
    if (!rows.isEmpty()) {
        co_return PageSaved{WikiPage::fromRow(rows.first().toObject())};
    }
    // If this read fails, its error is what the caller gets, since the reason for the empty update
    // is then unknown.
    auto reading = fetchPage(id);
    const std::optional<WikiPage> current = co_await std::move(reading);
    if (!current) {
        co_return PageGone{};
    }
    // Say version 4 was sent. If the row now has 5, someone else saved first and the conflict
    // hands over that newer page. If it still has 4, both filters matched and yet nothing was
    // written, so the server did not let this user change the row.
    if (current->summary.version == version) {
        throw AppException(
            std::nullopt, [](const AppLocalizations &l) { return l.pagesErrorCantEditPage(); }, false,
            QStringLiteral("not_allowed"));
    }
    co_return PageConflict{*current};
}

QCoro::Task<SaveOutcome> SupabasePageRepository::movePage(QString id, qint64 version, std::optional<QString> parentId,
                                                          qint64 position) {
    // A move to the top level sends an explicit null. PostgREST leaves columns that are not named
    // untouched, so without the key the page would stay under its old parent.
    QJsonObject fields{{QStringLiteral("parent_id"), parentId ? QJsonValue(*parentId) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("position"), position}};
    // Goes through the virtual updateIfVersion, so a move yields the same outcomes as a save and
    // follows an override of that method.
    auto moving = updateIfVersion(id, version, fields);
    SaveOutcome outcome = co_await std::move(moving);
    co_return outcome;
}

QCoro::Task<WikiPage> SupabasePageRepository::createPage(std::optional<PageContent> body, QString conversationId,
                                                         std::optional<QString> parentId, qint64 position,
                                                         QString title) {
    // Carries no id: the server's comes back with the inserted row. A missing body is sent as
    // empty text, not as null.
    const QJsonObject row{{QStringLiteral("conversation_id"), conversationId},
                          {QStringLiteral("parent_id"), parentId ? QJsonValue(*parentId) : QJsonValue(QJsonValue::Null)},
                          {QStringLiteral("title"), title.trimmed()},
                          {QStringLiteral("position"), position},
                          {QStringLiteral("body"), body ? body->markdown : QString()}};
    std::exception_ptr failure;
    std::optional<WikiPage> page;
    try {
        const std::function<void(PostgrestQuery &)> build = [row](PostgrestQuery &q) {
            q.insert(row).select(kPageColumns).single();
        };
        auto inserting = run(build, QStringLiteral("pages"));
        const QJsonArray rows = rowsOf(co_await std::move(inserting));
        if (rows.isEmpty()) {
            // Thrown inside the try, so it takes the same way out as a refusal by the server. It
            // also guarantees that page is set when it is dereferenced at the end. PGRST116 is
            // PostgREST's own code for a single row that was not there.
            throw PostgrestException(QStringLiteral("no row returned"), QStringLiteral("PGRST116"));
        }
        page = WikiPage::fromRow(rows.first().toObject());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        throw mapPageWriteError(failure);
    }
    co_return *page;
}

QCoro::Task<QHash<QString, qint64>> SupabasePageRepository::reorderPage(QString id, int index) {
    std::exception_ptr failure;
    QHash<QString, qint64> out;
    try {
        auto calling = procedure(QStringLiteral("reorder_page"),
                                 QJsonObject{{QStringLiteral("p_page_id"), id}, {QStringLiteral("p_index"), index}});
        const QJsonValue answer = co_await std::move(calling);
        for (const QJsonValue &v : rowsOf(answer)) {
            const QJsonObject o = v.toObject();
            // QJsonValue hands numbers out as double, which is exact for whole numbers up to 2^53.
            out.insert(o.value(QLatin1String("page_id")).toString(),
                       static_cast<qint64>(o.value(QLatin1String("page_position")).toDouble()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::optional<PostgrestException> e = postgrestOf(failure);
        // P0002 is PostgreSQL's "no data found". It is handled before the general mapping, which
        // has no text for it.
        if (e && e->code == QStringLiteral("P0002")) {
            throw pageError(QStringLiteral("P0002"), failure,
                            [](const AppLocalizations &l) { return l.pagesErrorPageGone(); });
        }
        if (e) {
            throw mapPageWriteError(failure);
        }
        rethrowApp(failure);
    }
    co_return out;
}

// Safe to repeat: a delete sent again after its first answer was lost finds no page and still
// counts as done.
QCoro::Task<void> SupabasePageRepository::deletePage(QString id) {
    std::exception_ptr failure;
    try {
        auto calling = procedure(QStringLiteral("delete_page"), QJsonObject{{QStringLiteral("p_page_id"), id}});
        co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    const std::optional<PostgrestException> e = postgrestOf(failure);
    if (e && e->code == QStringLiteral("P0002")) {
        co_return;  // already gone
    }
    // Not left to mapPageWriteError, which would word the same code as a missing right to edit in
    // the channel.
    if (e && e->code == QStringLiteral("42501")) {
        throw pageError(QStringLiteral("42501"), failure,
                        [](const AppLocalizations &l) { return l.pagesErrorDeleteNotAllowed(); });
    }
    rethrowApp(failure);
}

QCoro::Task<QList<PageSearchHit>> SupabasePageRepository::search(QString orgId, QString query) {
    QList<PageSearchHit> hits;
    // A query that is not searchable gives an empty list without a request.
    if (!isSearchableQuery(query)) {
        co_return hits;
    }
    std::exception_ptr failure;
    try {
        auto calling = procedure(QStringLiteral("search_pages"), QJsonObject{{QStringLiteral("p_org_id"), orgId},
                                                                          {QStringLiteral("p_query"), query},
                                                                          {QStringLiteral("p_limit"), kPageSearchLimit}});
        const QJsonValue answer = co_await std::move(calling);
        // These rows pass through the same cut to the service's limits as page rows do.
        for (const QJsonValue &v : rowsOf(answer)) {
            hits.push_back(PageSearchHit::fromRow(v.toObject()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        rethrowApp(failure);
    }
    co_return hits;
}

const Provider<std::shared_ptr<SupabasePageRepository>> remotePageRepositoryProvider(
    QStringLiteral("remotePageRepositoryProvider"), [](Ref &ref) {
        SupabaseClient *client = ref.watch(supabaseClientProvider);
        // The reader returns the client watched when the provider was built. No limits are passed,
        // so run and procedure take their direct branch.
        SupabasePageRepository::ClientReader reader = [client] { return client; };
        return std::make_shared<SupabasePageRepository>(std::move(reader));
    });

}  // namespace vantery::pages
