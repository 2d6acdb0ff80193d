/*
 * Keeps a small relational store in memory and answers as PostgREST over Postgres would, with the
 * same error codes. Tables are lists of JSON rows; an id index gives each row's position, and
 * further indexes by column, key, group, membership and message are built when first asked for.
 * insert, update and remove check and store a row, bring the indexes along and end in commit,
 * which logs the change and tells the listeners, at once or when the outermost Transaction
 * commits. A removed row stays as an empty object until closeHoles, so positions hold during a
 * cascade. Reads by index may return stale rows, so callers compare the value again, and reads are
 * charged to a bound of visited rows. The last part, from orgMember to readsAsOrg, decides which
 * user may read which row.
 */
#include "tests/support/stand_in_backend/world.h"

#include "tests/support/stand_in_backend/column_limits.h"
#include "tests/support/stand_in_backend/planning_rules.h"
#include "tests/support/stand_in_backend/table_rules.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>
#include <algorithm>
#include <iterator>
#include <utility>

namespace vantery::test {

// The text is put together from the members code and message, because the parameters have been
// moved from by then. Members are initialised in the order they are declared, so _what has to be
// declared after both of them.
PgError::PgError(int status_, QString code_, QString message_, QJsonValue details_, QJsonValue hint_)
    : status(status_),
      code(std::move(code_)),
      message(std::move(message_)),
      details(details_),
      hint(hint_),
      _what(QStringLiteral("stand-in backend error %1: %2").arg(code, message.left(300)).toUtf8()) {}

QJsonObject PgError::body() const {
    return QJsonObject{{QStringLiteral("code"), code},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("details"), details},
                       {QStringLiteral("hint"), hint}};
}

namespace {

// The column holds the id of a row in the table. The same shape serves for a foreign key, which
// checkReferences enforces on a write, and for a cascade, which World::cascade follows on a
// delete.
struct Reference {
    QString column;
    QString table;
};

// Filled by position in tableDecls(), so the order of these fields is the order of the braces
// there: name, unique keys, references, cascades. The name points at a string literal and is not
// owned.
struct TableDecl {
    const char *name;
    // Each inner list is one key, made of all its columns together: {"org_id", "user_id"} allows a
    // user once per organisation, not once overall. A row with a null in one of the columns is not
    // held to that key.
    QList<QStringList> unique;  // besides "id"
    QList<Reference> references;
    // Rows removed with a deleted row of another table: (column, parent table).
    QList<Reference> cascadeFrom;
};

// The tables the client reads and writes. Rows are free-form JSON; only keys are declared.
const QList<TableDecl> &tableDecls() {
    // Built once, on the first call, and unchanged from then on, so the pointers declOf hands out
    // stay valid. The order of the entries matters: World::seed walks it and looks up parents
    // already stored, which is why conversations stand before messages and messages before the
    // rows that hang off them.
    static const QList<TableDecl> decls = [] {
        const Reference msg{QStringLiteral("message_id"), QStringLiteral("messages")};
        const Reference conv{QStringLiteral("conversation_id"), QStringLiteral("conversations")};
        const Reference org{QStringLiteral("org_id"), QStringLiteral("orgs")};
        QList<TableDecl> d{
            {"orgs", {}, {}, {}},
            {"profiles", {}, {}, {}},
            {"org_members", {{"org_id", "user_id"}}, {org}, {org}},
            {"conversations", {}, {org}, {org}},
            {"conversation_members", {{"conversation_id", "user_id"}}, {conv}, {conv}},
            {"conversation_user_state", {{"conversation_id", "user_id"}}, {conv}, {conv}},
            {"thread_user_state",
             {{"root_id", "user_id"}},
             {{QStringLiteral("root_id"), QStringLiteral("messages")}},
             {{QStringLiteral("root_id"), QStringLiteral("messages")}}},
            {"messages",
             {},
             {conv, {QStringLiteral("parent_id"), QStringLiteral("messages")}},
             {conv, {QStringLiteral("parent_id"), QStringLiteral("messages")}}},
            {"message_files", {{"message_id", "file_id"}}, {msg}, {msg}},
            {"message_mentions",
             {{"message_id", "user_id"}},
             {msg, {QStringLiteral("user_id"), QStringLiteral("profiles")}},
             {msg}},
            {"reactions", {{"message_id", "user_id", "emoji"}}, {msg}, {msg}},
            {"app_reactions", {}, {msg}, {msg}},
            {"message_pins", {{"message_id"}}, {msg}, {msg}},
            {"card_responses", {{"message_id", "user_id"}}, {msg}, {msg}},
            {"files", {}, {}, {}},
            {"pages", {}, {}, {}},
            {"schedules", {}, {}, {}},
            {"holidays", {}, {}, {}},
            {"apps", {}, {}, {}},
            {"app_installations", {}, {}, {}},
            {"app_channel_members", {}, {}, {}},
            {"feedback_orgs", {}, {}, {}},
            // Reports by p_id, and the project of the organisation that receives them.
            {"feedback_submissions", {}, {}, {}},
            {"feedback_hosts", {}, {}, {}},
            {"custom_emoji", {}, {}, {}},
            {"invites", {{"token"}}, {org}, {org}},
            {"org_features", {}, {}, {}},
            {"user_settings", {{"user_id"}}, {}, {}},
            {"user_statuses", {{"user_id"}}, {}, {}},
            {"avatar_uploads", {{"key"}}, {}, {}},
            {"emoji_uploads", {{"key"}}, {}, {}},
            {"link_preview_images", {}, {}, {}},
            {"github_cards", {}, {}, {}},
            {"user_gifs", {}, {}, {}},
            // Calls: one session row per call, one participant row per invited user, one media
            // session row per device running the call's media.
            {"call_sessions", {}, {conv}, {conv}},
            {"call_participants",
             {{"call_session_id", "user_id"}},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}}},
            {"call_media_sessions",
             {},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}}},
            // Remote control: one row per request; its channel key apart, read by nobody.
            {"remote_control_grants",
             {},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}}},
            {"remote_control_channel_keys", {}, {}, {}},
            // Call captures (notes): written by their procedures; one notes switch per organisation.
            {"call_captures",
             {},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}},
             {{QStringLiteral("call_session_id"), QStringLiteral("call_sessions")}}},
            {"org_capture_settings", {{"org_id"}}, {org}, {org}},
        };
        // The work tables that the sync engine mirrors: plain keyed rows of one organisation.
        for (const char *t : {"projects",
                              "project_keys",
                              "project_admins",
                              "work_item_types",
                              "project_types",
                              "workflows",
                              "workflow_statuses",
                              "workflow_transitions",
                              "board_columns",
                              "custom_field_defs",
                              "labels",
                              "work_items",
                              "work_item_aliases",
                              "feedback_items",
                              "sprints",
                              "releases",
                              "initiatives",
                              "initiative_summaries",
                              "saved_filters",
                              "work_inbox",
                              "project_user_settings",
                              "planning_snapshots",
                              "sprint_commitments"}) {
            // No unique keys, references or cascades are declared for these, so only their id is
            // checked and a deleted parent leaves them in place.
            d.append({t, {}, {}, {}});
        }
        // One link per pair and kind, one link per item and page, one watcher row per person.
        d.append({"work_item_links", {{"from_item_id", "to_item_id", "kind"}}, {}, {}});
        d.append({"work_item_pages", {{"work_item_id", "page_id"}}, {}, {}});
        d.append({"work_item_watchers", {{"work_item_id", "user_id"}}, {}, {}});
        // What happened to each item, written by the service only.
        d.append({"work_item_events", {}, {}, {}});
        // The feedback app's answers about an item's thread, and the git host's links to items.
        d.append({"feedback_question_marks", {{"message_id"}}, {}, {}});
        d.append({"feedback_relays", {{"message_id"}}, {}, {}});
        d.append({"work_item_git_refs", {}, {}, {}});
        // The organisation's git host link; installations, pending links and connect states are
        // read only through the git procedures.
        d.append({"git_installations", {}, {}, {}});
        d.append({"git_repos", {}, {}, {}});
        d.append({"git_pending_links", {}, {}, {}});
        d.append({"git_connect_states", {{"state"}}, {}, {}});
        d.append({"project_git_settings", {{"project_id"}}, {}, {}});
        d.append({"git_host_config", {{"name"}}, {}, {}});
        // Agent sessions and the requests sent to them: read only through the agent procedures.
        d.append({"agent_sessions", {}, {}, {}});
        d.append({"agent_requests", {}, {}, {}});
        // Agent access: the switch per organisation, tokens (their secrets as hashes) and the call log.
        d.append({"agent_access_settings", {}, {}, {}});
        d.append({"agent_tokens", {{"token_hash"}}, {}, {}});
        d.append({"agent_calls", {}, {}, {}});
        // A session's subscriptions, an agent's two settings (by the app's id) and which session
        // each thread belongs to: read only through the agent procedures.
        d.append({"agent_subscriptions", {}, {}, {}});
        d.append({"agent_app_settings", {}, {}, {}});
        d.append({"agent_thread_bindings", {{"root_message_id"}}, {}, {}});
        // Apps' asks to read a channel: read and answered only through the apps procedures.
        d.append({"app_access_requests", {}, {}, {}});
        return d;
    }();
    return decls;
}

// Null for a name that is not declared. checkReferences then has nothing to check, and uniqueKeys
// is left with the id alone.
const TableDecl *declOf(const QString &table) {
    for (const TableDecl &d : tableDecls()) {
        if (table == QLatin1String(d.name)) {
            return &d;
        }
    }
    return nullptr;
}

// The key's text; none when a column is null, which never collides, as in Postgres (the empty
// text is a value like any other).
std::optional<QString> keyText(const QJsonObject &row, const QStringList &columns) {
    QStringList parts;
    for (const QString &c : columns) {
        const QJsonValue v = row.value(c);
        if (v.isNull() || v.isUndefined()) {
            return std::nullopt;
        }
        parts.append(v.isString() ? v.toString() : QString::number(v.toDouble()));
    }
    // The separator keeps neighbouring values apart: without it ("a", "bc") and ("ab", "c") would
    // both read "abc" and collide. checkKeys relies on the same character when it turns a key back
    // into readable text.
    return parts.join(QChar(0x1f));
}

}  // namespace

World::World() {
    // Microseconds, the unit of every stamp here: the system clock's milliseconds times 1000. The
    // last three digits therefore come only from stamp() stepping forward.
    _clock = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
    for (const TableDecl &d : tableDecls()) {
        // Each declared table gets an entry even while empty, because the presence of the entry is
        // what hasTable and insert take as the table existing.
        _tables.insert(QLatin1String(d.name), {});
    }
}

// Strictly increasing, even when the clock stands still or goes back: with the clock held at 5000,
// three calls give 5000, 5001 and 5002. No two writes share a stamp, so ordering rows by their
// times is never a tie between stamped rows.
qint64 World::stamp() {
    _lastStamp = std::max(_clock(), _lastStamp + 1);
    return _lastStamp;
}

// The date and seconds come from whole milliseconds, the fraction from the microseconds left over,
// padded to six digits: 1000042 gives 1970-01-01T00:00:01.000042+00:00. Fixed width and one zone
// mean that such texts sort in the order of their times.
QString World::timestampText(qint64 micros) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::utc());
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
           QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0')) + QStringLiteral("+00:00");
}

namespace {
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, int m, int d) {
    // January and February count as the last months of the year before, so that a leap day falls
    // at the very end of the counted year and shifts no later month.
    y -= m <= 2;
    // Rounds down for negative years too, where plain division would round towards zero; the year
    // within the era then stays between 0 and 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // With March as month 0, the formula gives the days before each month: 0 for March, (153 + 2)
    // / 5 = 31 for April, (306 + 2) / 5 = 61 for May.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and the last constant moves day 0 to 1970-01-01. That
    // date is counted as year 1969: era 4, year 369 of it, day 306 of the year, so 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The month must be 1 to 12, as it indexes the array. Years divisible by 100 are leap only when
// divisible by 400: 2000 has a 29 February, 1900 has none.
int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}
}  // namespace

std::optional<qint64> World::parseTimestamp(const QString &text) {
    // Counts and orders read every message's times again at each change, so this is read by
    // hand: a regular expression needed a memo of every text seen to keep up, and every new time
    // written or asked for grew it, up to 30 MB. yyyy-MM-dd[T ]HH:mm:ss[.fraction][Z|+hh[[:]mm]],
    // as UTC without a zone.
    const QStringView t = QStringView(text).trimmed();
    const qsizetype n = t.size();
    // The one reading position, shared by digits() and mark(). digits() may leave it midway when
    // it fails, so a failed digits() has to end the parse; mark() moves it only on a match, so it
    // can be used to try for an optional character.
    qsizetype at = 0;
    // The bounds check comes first, so the end of the text reads as "no digit" and nothing past it
    // is touched. Only ASCII digits count, while QChar::isDigit would also take those of other
    // scripts.
    const auto isDigit = [&](qsizetype i) { return i < n && t[i].unicode() >= u'0' && t[i].unicode() <= u'9'; };
    const auto digits = [&](int count) -> std::optional<int> {
        int v = 0;
        for (int i = 0; i < count; ++i, ++at) {
            if (!isDigit(at)) return std::nullopt;
            v = v * 10 + (t[at].unicode() - u'0');
        }
        return v;
    };
    // Steps over the next character if it is one of the two. A second mark of 0 means there is no
    // alternative.
    const auto mark = [&](char16_t a, char16_t b = 0) {
        if (at < n && (t[at] == a || (b && t[at] == b))) {
            ++at;
            return true;
        }
        return false;
    };
    const std::optional<int> year = digits(4);
    if (!year || !mark(u'-')) return std::nullopt;
    const std::optional<int> month = digits(2);
    if (!month || !mark(u'-')) return std::nullopt;
    const std::optional<int> day = digits(2);
    if (!day || !mark(u'T', u' ')) return std::nullopt;
    const std::optional<int> hour = digits(2);
    if (!hour || !mark(u':')) return std::nullopt;
    const std::optional<int> minute = digits(2);
    if (!minute || !mark(u':')) return std::nullopt;
    const std::optional<int> second = digits(2);
    if (!second) return std::nullopt;
    qint64 fraction = 0;
    // The fraction becomes microseconds: ".5" is read as 5 and padded to 500000, while ".1234567"
    // keeps 123456 and drops the rest without rounding. The digits past the sixth still have to be
    // stepped over, or the final check for the end of the text would fail.
    if (mark(u'.')) {
        int read = 0;
        for (; isDigit(at); ++at) {
            if (read < 6) {
                fraction = fraction * 10 + (t[at].unicode() - u'0');
                ++read;
            }
        }
        if (read == 0) return std::nullopt;
        for (; read < 6; ++read) fraction *= 10;
    }
    qint64 zoneMinutes = 0;
    // A Z is consumed here and ends the zone; otherwise a sign starts an offset. Any other
    // character is left where it is and refused below, since the position is then not at the end.
    if (!mark(u'Z') && at < n && (t[at] == u'+' || t[at] == u'-')) {
        const int sign = t[at] == u'-' ? -1 : 1;
        ++at;
        const std::optional<int> hours = digits(2);
        if (!hours) return std::nullopt;
        int minutes = 0;
        // The minutes are optional, with or without a colon: "+05", "+0530" and "+05:30" are all
        // read. "+05:" is refused, because after the colon two digits must follow.
        if (at < n) {
            mark(u':');
            const std::optional<int> m = digits(2);
            if (!m) return std::nullopt;
            minutes = *m;
        }
        zoneMinutes = sign * qint64(*hours * 60 + minutes);
    }
    // The month is checked before the day, and daysInMonth depends on that order: the condition
    // stops at a bad month and never looks it up.
    if (at != n || *year == 0 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;
    // The end of a day (24:00:00) is the next day's start, as an ISO time reads.
    const bool endOfDay = *hour == 24 && *minute == 0 && *second == 0 && fraction == 0;
    if (!endOfDay && (*hour > 23 || *minute > 59 || *second > 59)) return std::nullopt;
    // An hour of 24 needs no case of its own, as 24 * 3600 is exactly the day added to reach the
    // next midnight.
    const qint64 seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    // Local time minus offset gives UTC: 1970-01-01T05:30:00+05:30 is 19800 seconds less 330
    // minutes, which is 0.
    return seconds * 1000000 + fraction - zoneMinutes * 60 * 1000000;
}

QString World::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Rows go straight into the tables and the id index, past insert's checks, the log and the
// listeners. The JSON itself therefore has to bring unique ids and parents that exist. Tables that
// are not declared are passed over.
void World::seed(const QJsonObject &json) {
    for (const QJsonValue &u : json.value(QLatin1String("users")).toArray()) {
        const QJsonObject o = u.toObject();
        // The reference points into the list of users and lasts only until the next account is
        // appended, so it is used within this turn of the loop.
        UserAccount &a =
            addUser(o.value(QLatin1String("email")).toString(), o.value(QLatin1String("password")).toString(),
                    o.value(QLatin1String("id")).toString());
        a.userMetadata = o.value(QLatin1String("user_metadata")).toObject();
    }
    const QJsonObject tables = json.value(QLatin1String("tables")).toObject();
    // A seed may be written as of one moment ("times_relative_to"): its times move by the
    // distance from that moment to now, so the seeded messages are as old as they read.
    qint64 shift = 0;
    // Without the key the text is empty, does not parse, and the shift stays 0, which leaves all
    // times as written.
    if (const auto anchor = parseTimestamp(json.value(QLatin1String("times_relative_to")).toString())) {
        shift = nowMicros() - *anchor;
    }
    const auto shifted = [shift](QJsonObject row) {
        if (shift == 0) {
            return row;
        }
        for (auto it = row.begin(); it != row.end(); ++it) {
            // Calendar days (yyyy-mm-dd) move by whole weeks, so each keeps its weekday.
            if (it.value().isString() && it.value().toString().size() == 10) {
                // Any text of ten characters that parses as a date is moved, whatever its column
                // is called.
                const QDate day = QDate::fromString(it.value().toString(), Qt::ISODate);
                if (day.isValid()) {
                    const qint64 days = shift / (qint64(86400) * 1000 * 1000);
                    // Dropping the remainder leaves whole weeks, towards zero: a shift of 17 days
                    // moves a date by 17 - 3 = 14, one of -10 days by -10 + 3 = -7.
                    it.value() = day.addDays(days - days % 7).toString(Qt::ISODate);
                    continue;
                }
            }
            // Full times are moved by the exact shift, but only in columns named as times, so a
            // message text that happens to be a timestamp is left alone. A value that does not
            // parse is kept as it is.
            const bool timeColumn = it.key().endsWith(QLatin1String("_at")) || it.key().endsWith(QLatin1String("_until"));
            if (timeColumn && it.value().isString()) {
                if (const auto t = parseTimestamp(it.value().toString())) {
                    it.value() = timestampText(*t + shift);
                }
            }
        }
        return row;
    };
    // Parents before children, whatever the file's key order.
    for (const TableDecl &d : tableDecls()) {
        const QString name = QLatin1String(d.name);
        for (const QJsonValue &r : tables.value(name).toArray()) {
            QJsonObject row = shifted(r.toObject());
            // The empty text is no key: such a row is keyed anew, as one without an id.
            if (row.value(QLatin1String("id")).toString().isEmpty()) {
                row.insert(QStringLiteral("id"), newId());
            }
            // Taken anew for each row, so rows seeded without times still get distinct ones that
            // grow in the order they are stored.
            const QString now = timestampText(stamp());
            if (!row.contains(QLatin1String("created_at"))) {
                row.insert(QStringLiteral("created_at"), now);
            }
            if (!row.contains(QLatin1String("updated_at"))) {
                row.insert(QStringLiteral("updated_at"), now);
            }
            // Looks up the row's message or conversation through the id index, which is why the
            // parents must have been stored by now.
            fillDerived(name, row);
            // The size before the append is the position the row is about to get, so these two
            // lines cannot change places.
            _index[name].insert(row.value(QLatin1String("id")).toString(), int(_tables[name].size()));
            _tables[name].append(row);
        }
    }
    // The log starts after the seed: a first pull's cursor covers it.
    _logBase = head();
    // Rows were appended without telling the lazily built indexes, so whatever had been built
    // before the seed must be built again.
    forgetIndexes();
}

namespace {
// A member's own value in the organisation where set, else the profile's.
QJsonValue overridden(const QJsonObject &member, const QJsonObject &profile, const char *key) {
    // An empty text of the member's own counts as set and hides the profile's value; only a
    // missing, null or non-text value falls back.
    const QJsonValue own = member.value(QLatin1String(key));
    return own.isString() ? own : profile.value(QLatin1String(key));
}
}  // namespace

// The two names tested apart are views computed by rows(). They can be read, but insert looks only
// at the stored tables and so refuses them as not found.
bool World::hasTable(const QString &table) const {
    return _tables.contains(table) || table == QLatin1String("org_member_profiles") ||
           table == QLatin1String("project_directory");
}

World::Visits::Visits(const World &world) : _world(world) {
    // Only the outermost scope starts the count at zero; one opened within it goes on spending the
    // same budget. The destructor leaves the count and the overrun text in place, so they can
    // still be read once the scope has ended.
    if (_world._visiting++ == 0) {
        _world._visited = 0;
        _world._overrun.clear();
    }
}

World::Visits::~Visits() { --_world._visiting; }

// Notes which function read which table before throwing, so the note outlives the exception. The
// readers pass their default source location down, so the name is that of the function that asked
// for the rows. 54000 is Postgres' code for a program limit exceeded.
void World::overrun(const QString &table, const std::source_location &at) const {
    _overrun = QStringLiteral("%1 read %2").arg(QString::fromUtf8(at.function_name()), table);
    throw PgError(413, QStringLiteral("54000"),
                  QStringLiteral("the request is past its bound of %1 rows visited").arg(bounds::kRowVisits), _overrun,
                  QStringLiteral("Ask for fewer rows at once"));
}

// Returns the rows in table order, without holes; a table that is not known gives none. The result
// is the caller's own list, which later writes do not change.
QList<QJsonObject> World::rows(const QString &table, std::source_location at) const {
    if (table == QLatin1String("project_directory")) {
        return projectDirectoryRows(*this);
    }
    if (table == QLatin1String("org_member_profiles")) {
        // A view: each membership with the member's profile and sign-in address.
        QList<QJsonObject> out;
        // Gathered once, so that the join below costs one lookup per membership instead of a walk
        // through all accounts.
        QHash<QString, QString> emails;
        for (const UserAccount &u : _users) emails.insert(u.id, u.email);
        for (const QJsonObject &m : rows(QStringLiteral("org_members"), at)) {
            const QString userId = m.value(QLatin1String("user_id")).toString();
            // A member without a profile still appears in the view, with nulls where the profile's
            // values would be.
            const QJsonObject profile = row(QStringLiteral("profiles"), userId, at).value_or(QJsonObject{});
            const QString email = emails.value(userId);
            out.append(QJsonObject{{QStringLiteral("id"), m.value(QLatin1String("id"))},
                                   {QStringLiteral("org_id"), m.value(QLatin1String("org_id"))},
                                   {QStringLiteral("user_id"), userId},
                                   {QStringLiteral("role"), m.value(QLatin1String("role"))},
                                   {QStringLiteral("status"), m.value(QLatin1String("status"))},
                                   {QStringLiteral("display_name"), overridden(m, profile, "display_name")},
                                   {QStringLiteral("avatar_key"), overridden(m, profile, "avatar_key")},
                                   {QStringLiteral("email"), email},
                                   {QStringLiteral("time_zone"), profile.value(QLatin1String("time_zone"))},
                                   {QStringLiteral("joined_at"), m.value(QLatin1String("created_at"))},
                                   {QStringLiteral("updated_at"), m.value(QLatin1String("updated_at"))}});
        }
        return out;
    }
    const QList<QJsonObject> stored = _tables.value(table);
    visit(table, stored.size(), at);
    // Without holes the list is returned as it is, which costs nothing as Qt shares it until one
    // side changes it. Only a table in the middle of a removal needs the filtered copy below.
    if (_holes.value(table) == 0) return stored;
    QList<QJsonObject> out;
    for (const QJsonObject &r : stored) {
        if (!r.isEmpty()) out.append(r);
    }
    return out;
}

// Reads a row through the id index and is not charged as a visit, hence the unnamed last
// parameter. remove takes an id out of the index before anything else, so a position found here
// holds a live row.
std::optional<QJsonObject> World::row(const QString &table, const QString &id, std::source_location) const {
    // No row is keyed by the empty text: a row without a reference does not name one under it.
    if (id.isEmpty()) return std::nullopt;
    const auto t = _index.constFind(table);
    if (t == _index.cend()) {
        return std::nullopt;
    }
    const auto i = t->constFind(id);
    if (i == t->cend()) {
        return std::nullopt;
    }
    return _tables.constFind(table)->at(*i);
}

// Returns the first row, in table order, that equals the match in every column named. A match
// without any text value has no index to go by and walks the whole table.
std::optional<QJsonObject> World::findRow(const QString &table, const QJsonObject &match,
                                          std::source_location at) const {
    // Only the rows that may hold the first text of the match are read.
    std::optional<QList<QJsonObject>> holding;
    for (auto it = match.begin(); it != match.end() && !holding; ++it) {
        if (it.value().isString()) {
            holding = rowsHolding(table, it.key(), it.value().toString(), at);
        }
    }
    for (const QJsonObject &r : holding ? *holding : rows(table, at)) {
        bool all = true;
        // All columns are compared, also the one looked up: rowsHolding may list rows that no
        // longer hold the text or hold something other than text.
        for (auto it = match.begin(); it != match.end() && all; ++it) {
            all = r.value(it.key()) == it.value();
        }
        if (all) {
            return r;
        }
    }
    return std::nullopt;
}

// The texts one row is listed under in an index of array elements. For the field "id",
// [{"id":"b"},{"id":"a"},{"id":"b"}] gives "a" and "b"; with no field the elements themselves are
// taken. Elements that are not text are left out.
QStringList World::ColumnIndex::elementTexts(const QJsonObject &row) const {
    QStringList out;
    for (const QJsonValue &element : row.value(column).toArray()) {
        const QJsonValue v = field.isEmpty() ? element : element.toObject().value(field);
        if (v.isString()) out.append(v.toString());
    }
    // Each text once: the row is listed once under it.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Files a row by one of three shapes: the elements of an array column, a key of several columns,
// or one plain column. Positions are appended, so rows have to be added in growing order; merging
// and binary search elsewhere need the lists sorted.
void World::ColumnIndex::add(const QJsonObject &row, int position) {
    if (elements) {
        for (const QString &t : elementTexts(row)) text[t].append(position);
        return;
    }
    if (!key.isEmpty()) {
        if (const std::optional<QString> held = keyText(row, key)) {
            text[*held].append(position);
        }
        return;
    }
    const QJsonValue value = row.value(column);
    if (value.isString()) {
        text[value.toString()].append(position);
    } else if (!value.isNull() && !value.isUndefined()) {
        // Numbers, booleans and the like cannot be found by a text, so they are kept aside and
        // returned with every lookup for the caller to judge. A null or missing value is listed
        // nowhere.
        other.append(position);
    }
}

World::ColumnIndex &World::indexOf(TableIndexes &indexes, const QString &table, const QList<QJsonObject> &rows,
                                   const QString &name, ColumnIndex empty, const std::source_location &at) const {
    auto index = indexes.find(name);
    if (index == indexes.end()) {
        // The build is charged as one full walk of the table; later lookups in the same index pay
        // only for what they find. As the charge comes first, a request that is refused leaves no
        // half-built index behind.
        visit(table, rows.size(), at);
        for (int p = 0; p < rows.size(); ++p) {
            // A hole adds nothing here, since an empty object has no text, no key and no value to
            // file.
            empty.add(rows[p], p);
        }
        index = indexes.insert(name, std::move(empty));
    }
    return *index;
}

// Lets an insert carry the built indexes forward by one row instead of having them rebuilt. insert
// takes them out of the map before it calls touched() and hands them over here, so this is what
// puts them back.
void World::extend(QHash<QString, TableIndexes> &all, const QString &table, TableIndexes indexes,
                   const QJsonObject &row, int position) {
    if (indexes.isEmpty()) {
        return;
    }
    for (ColumnIndex &index : indexes) {
        index.add(row, position);
    }
    all.insert(table, std::move(indexes));
}

// Returns candidates, not matches: rows whose column once held the value and rows whose value is
// not text come along, so the caller has to compare the column again. No value at all means the
// table is not known, while an empty list means no candidate.
std::optional<QList<QJsonObject>> World::rowsHolding(const QString &table, const QString &column, const QString &value,
                                                     std::source_location at) const {
    const auto stored = _tables.constFind(table);
    if (stored == _tables.cend()) {
        return std::nullopt;
    }
    const QList<QJsonObject> &list = *stored;
    const ColumnIndex &index = indexOf(_columns[table], table, list, column, ColumnIndex{column, {}, {}, {}}, at);
    const QList<int> &holding = index.text.value(value);
    QList<int> positions;
    positions.reserve(holding.size() + index.other.size());
    // Both lists are sorted, so merging keeps the rows in table order: [1, 4] and [2] give [1, 2,
    // 4]. findRow depends on it to return the first match.
    std::merge(holding.begin(), holding.end(), index.other.begin(), index.other.end(), std::back_inserter(positions));
    visit(table, positions.size(), at);
    QList<QJsonObject> out;
    out.reserve(positions.size());
    for (const int p : positions) {
        if (!list.at(p).isEmpty()) out.append(list.at(p));
    }
    return out;
}

QList<QJsonObject> World::rowsContaining(const QString &table, const QString &column, const QString &value,
                                         const QString &field, std::source_location at) const {
    const auto stored = _tables.constFind(table);
    if (stored == _tables.cend()) return {};
    ColumnIndex empty{column, {}, {}, {}};
    empty.elements = true;
    empty.field = field;
    const ColumnIndex &index =
        indexOf(_columns[table], table, *stored, column + QLatin1String("[]") + field, std::move(empty), at);
    const QList<int> &holding = index.text.value(value);
    visit(table, holding.size(), at);
    QList<QJsonObject> out;
    out.reserve(holding.size());
    for (const int p : holding) {
        if (!stored->at(p).isEmpty()) out.append(stored->at(p));
    }
    return out;
}

// The text has to come from keyText with the columns in this same order, or nothing is found. Rows
// that held the key earlier may be among the result, which is why checkKeys compares once more.
QList<QJsonObject> World::rowsWithKey(const QString &table, const QStringList &key, const QString &text) const {
    const auto stored = _tables.constFind(table);
    if (stored == _tables.cend()) {
        return {};
    }
    const std::source_location at = std::source_location::current();
    const ColumnIndex &index =
        indexOf(_keys[table], table, *stored, key.join(QChar(0x1f)), ColumnIndex{{}, key, {}, {}}, at);
    const QList<int> &found = index.text.value(text);
    visit(table, found.size(), at);
    QList<QJsonObject> out;
    for (const int p : found) {
        if (!stored->at(p).isEmpty()) out.append(stored->at(p));
    }
    return out;
}

void World::GroupIndex::add(const QJsonObject &row) {
    // The ids are filed by group and then by number. A row without a group is not filed at all, so
    // it has no part in numbered() or largestNumber().
    const QString group = grouping.group(row);
    if (!group.isEmpty()) ids[group][grouping.number(row)].append(row.value(QLatin1String("id")).toString());
}

// Must be given the row as it was filed, since its group and number are what lead to the entry.
// Emptied entries are erased: a number left behind with no ids would still be reported as the
// largest.
void World::GroupIndex::drop(const QJsonObject &row) {
    const auto group = ids.find(grouping.group(row));
    if (group == ids.end()) return;
    const auto number = group->find(grouping.number(row));
    if (number == group->end()) return;
    number->removeOne(row.value(QLatin1String("id")).toString());
    if (number->isEmpty()) group->erase(number);
    if (group->isEmpty()) ids.erase(group);
}

// One index per grouping name, built by a charged walk when first asked for. From then on regroup
// keeps it exact, so unlike the column indexes its ids need no second check.
const World::GroupIndex &World::groupIndex(const Grouping &grouping) const {
    auto index = _groups.find(grouping.name);
    if (index == _groups.end()) {
        GroupIndex built{grouping, {}};
        visit(grouping.table, _tables.value(grouping.table).size(), std::source_location::current());
        for (const QJsonObject &r : _tables.value(grouping.table)) {
            if (!r.isEmpty()) built.add(r);
        }
        index = _groups.insert(grouping.name, std::move(built));
    }
    return *index;
}

// An empty old row stands for an insert and an empty new one for a delete; an update passes both.
// Only groupings already built are touched, as the others will read the table as it is when they
// are built.
void World::regroup(const QString &table, const QJsonObject &old, const QJsonObject &row) {
    for (GroupIndex &index : _groups) {
        if (index.grouping.table != table) continue;
        if (!old.isEmpty()) index.drop(old);
        if (!row.isEmpty()) index.add(row);
    }
}

QStringList World::numbered(const Grouping &grouping, const QString &group, qint64 number) const {
    return groupIndex(grouping).ids.value(group).value(number);
}

qint64 World::largestNumber(const Grouping &grouping, const QString &group) const {
    const QMap<qint64, QStringList> numbers = groupIndex(grouping).ids.value(group);
    // The numbers are kept sorted, so the last key is the largest: of 3 and 7 it is 7, and once
    // the row numbered 7 is removed it is 3. No rows, or only negative numbers, give 0.
    return numbers.isEmpty() ? 0 : std::max<qint64>(0, numbers.lastKey());
}

QList<QStringList> World::uniqueKeys(const QString &table) const {
    // The id comes first, so a row that breaks several keys is reported for its primary key.
    QList<QStringList> keys{{QStringLiteral("id")}};
    if (const TableDecl *d = declOf(table)) {
        keys += d->unique;
    }
    return keys;
}

// Exact only from the bound on. Below it the size of the index entry is returned, which may
// include places rows have left; the true count is then below the bound as well. With a bound of
// 100, 80 listed places return 80, while 100 places of which 3 are stale are counted and return
// 97. The value must not be empty, since a hole would read as an empty text and be counted.
qsizetype World::heldCount(const QString &table, const QString &column, const QString &value, qsizetype atLeast) const {
    const auto stored = _tables.constFind(table);
    if (stored == _tables.cend()) return 0;
    const std::source_location at = std::source_location::current();
    const ColumnIndex &index = indexOf(_columns[table], table, *stored, column, ColumnIndex{column, {}, {}, {}}, at);
    const QList<int> &holding = index.text.value(value);
    // The index keeps a place a row left (a hole, a value rewritten): past the bound, count the rows.
    if (holding.size() < atLeast) return holding.size();
    const QString key = column + QChar(0x1f) + value;
    QHash<QString, qsizetype> &counted = _counted[table];
    if (const auto known = counted.constFind(key); known != counted.cend()) return *known;
    visit(table, holding.size(), at);
    // Remembered under column and value until the table changes, so that a run of refused rows
    // does not count the same places each time.
    return counted[key] = std::count_if(holding.begin(), holding.end(),
                                        [&](int p) { return stored->at(p).value(column).toString() == value; });
}

void World::checkRowCaps(const QString &table, const QJsonObject &row, const QJsonObject *old) const {
    // A cap concerns only a row that newly takes the value: an insert, or an update that changes
    // the column. A patch of something else goes through even when the cap is reached.
    const auto adds = [&](const QString &column) {
        const QJsonValue value = row.value(column);
        return value.isString() && !value.toString().isEmpty() && (!old || old->value(column) != value);
    };
    for (const QString &column : memberRowColumns(table)) {
        if (!adds(column)) continue;
        // The row itself is not stored yet, so "at least the cap" is the right test: with a cap of
        // 3, counts of 0, 1 and 2 let it in and 3 refuses it.
        if (heldCount(table, column, row.value(column).toString(), bounds::kRowsPerMember) >= bounds::kRowsPerMember)
            throw PgError(400, QStringLiteral("54000"),
                          QStringLiteral("%1 keeps at most %2 rows of a member").arg(table).arg(bounds::kRowsPerMember));
    }
    for (const bounds::RowCap &cap : bounds::kRowCaps) {
        if (table != QLatin1String(cap.table) || !adds(QLatin1String(cap.column))) continue;
        if (heldCount(table, QLatin1String(cap.column), row.value(QLatin1String(cap.column)).toString(), cap.cap) >= cap.cap)
            throw PgError(400, QStringLiteral("P0001"), QLatin1String(cap.refusal));
    }
}

// The id in exceptId is the row's own on an update, so that a row does not collide with itself; an
// insert passes an empty one.
void World::checkKeys(const QString &table, const QJsonObject &row, const QString &exceptId) const {
    for (const QStringList &key : uniqueKeys(table)) {
        const std::optional<QString> held = keyText(row, key);
        if (!held) {
            continue;
        }
        QString wanted = *held;
        const bool primary = key == QStringList{QStringLiteral("id")};
        // An id that is not in the index, or is the row's own, cannot collide, so the ordinary
        // write never needs a second index for the primary key.
        if (primary && (wanted == exceptId || !_index.value(table).contains(wanted))) {
            continue;  // the primary key has its index
        }
        // Only the rows that hold the same key are read, by index.
        for (const QJsonObject &other : rowsWithKey(table, key, wanted)) {
            if (other.value(QLatin1String("id")).toString() != exceptId && keyText(other, key) == wanted) {
                // Named as Postgres names them by default: orgs_pkey for an id,
                // org_members_org_id_user_id_key for a key of columns.
                const QString constraint =
                    table + QLatin1Char('_') +
                    (key == QStringList{QStringLiteral("id")} ? QStringLiteral("pkey")
                                                              : key.join(QLatin1Char('_')) + QStringLiteral("_key"));
                // 23505 is Postgres' unique violation, which PostgREST answers with 409. The
                // separators inside the key become commas, so two columns read as "Key (org_id,
                // user_id)=(a, b) already exists."
                throw PgError(
                    409, QStringLiteral("23505"),
                    QStringLiteral("duplicate key value violates unique constraint \"%1\"").arg(constraint),
                    QStringLiteral("Key (%1)=(%2) already exists.")
                        .arg(key.join(QStringLiteral(", ")), wanted.replace(QChar(0x1f), QStringLiteral(", "))));
            }
        }
    }
}

void World::checkReferences(const QString &table, const QJsonObject &row) const {
    const TableDecl *d = declOf(table);
    if (!d) {
        return;
    }
    for (const Reference &ref : d->references) {
        const QJsonValue v = row.value(ref.column);
        // Only a text is looked up, so a null or missing reference passes, as a null foreign key
        // does in Postgres. An empty text is looked up and refused, because no row has that id.
        if (v.isString() && !this->row(ref.table, v.toString())) {
            throw PgError(
                409, QStringLiteral("23503"),
                QStringLiteral("insert or update on table \"%1\" violates foreign key constraint \"%1_%2_fkey\"")
                    .arg(table, ref.column),
                QStringLiteral("Key (%1)=(%2) is not present in table \"%3\".")
                    .arg(ref.column, v.toString(), ref.table));
        }
    }
}

void World::fillDerived(const QString &table, QJsonObject &row) const {
    // Rows hanging off a message take its organisation and conversation, as a trigger would.
    const QJsonValue messageId =
        row.value(table == QLatin1String("thread_user_state") ? QLatin1String("root_id") : QLatin1String("message_id"));
    if (messageId.isString()) {
        if (const auto m = this->row(QStringLiteral("messages"), messageId.toString())) {
            for (const char *k : {"org_id", "conversation_id"}) {
                // A value the row brought itself is kept. This step can also supply the
                // conversation that the next one reads, so a row that names only its message ends
                // up with both. If the parent does not exist, nothing is filled in.
                if (!row.value(QLatin1String(k)).isString()) {
                    row.insert(QLatin1String(k), m->value(QLatin1String(k)));
                }
            }
        }
    }
    const QJsonValue conversationId = row.value(QLatin1String("conversation_id"));
    if (conversationId.isString() && !row.value(QLatin1String("org_id")).isString() &&
        table != QLatin1String("messages")) {
        if (const auto c = this->row(QStringLiteral("conversations"), conversationId.toString())) {
            row.insert(QStringLiteral("org_id"), c->value(QLatin1String("org_id")));
        }
    }
}

// Where a write ends, once the tables and indexes already show it. A delete has an empty record,
// so the id and organisation are then taken from the old row. The time is the last stamp given
// out, so each write has to have called stamp() before.
QJsonObject World::commit(const QString &table, const QString &type, const QJsonObject &record,
                          const QJsonObject &old) {
    Change c;
    c.id = head() + 1;
    c.table = table;
    c.type = type;
    c.record = record;
    c.oldRecord = old;
    c.rowId = (record.isEmpty() ? old : record).value(QLatin1String("id")).toString();
    c.orgId = orgOf(table, record.isEmpty() ? old : record);
    c.at = _lastStamp;
    c.bytes = changeBytes(c);
    _changes.append(c);
    _logBytes += c.bytes;
    // Within a transaction the change is logged but told to nobody yet, since it may still be
    // undone.
    if (_depth > 0) {
        _unannounced.append(c);
        return record;
    }
    // A copy, because a listener may add or drop listeners while it runs, which would change the
    // list under the loop.
    const auto listeners = _listeners;
    for (const auto &l : listeners) {
        l(c);
    }
    // Runs after all listeners have heard the change, so whoever waits here finds them up to date.
    const auto settled = _settled;
    for (const auto &l : settled) {
        l();
    }
    boundLog();
    return record;
}

// Measured once, in commit, and kept with the change. Trimming and rollback subtract that kept
// figure, so the running total comes back to what it was.
qsizetype World::changeBytes(const Change &c) {
    // Rows' JSON plus what a change costs of its own beside them.
    return QJsonDocument(c.record).toJson(QJsonDocument::Compact).size() +
           QJsonDocument(c.oldRecord).toJson(QJsonDocument::Compact).size() + 256;
}

// Only between writes: a transaction under way undoes its changes by their place in the log.
void World::boundLog() {
    if (_depth > 0 || (_logBytes <= kLogBytes && _changes.size() <= kLogChanges)) return;
    // Down to three quarters, so that the next trim is far off; the newest change stays.
    qsizetype drop = 0;
    qsizetype bytes = _logBytes;
    // With a bound of 1000 changes, the 1001st would bring the log down to 750. Stopping one short
    // of the size is what spares the newest change, however large it is.
    while (drop < _changes.size() - 1 && (bytes > kLogBytes / 4 * 3 || _changes.size() - drop > kLogChanges / 4 * 3)) {
        bytes -= _changes[drop].bytes;
        ++drop;
    }
    if (drop == 0) return;
    // The id of the newest change dropped, read before the removal takes it away.
    _logStart = _changes[drop - 1].id;
    _changes.remove(0, drop);
    // Removing entries keeps the list's capacity; this gives the memory back.
    _changes.squeeze();
    _logBytes = bytes;
}

// Takes a snapshot to fall back on. Qt's containers share their data, so the copies cost little
// until a write separates them. Of the log only the length is kept, as undoing it means cutting it
// off there. The lazily built indexes are not part of it: a rollback drops them. Transactions
// nest, each with a snapshot of its own.
World::Transaction::Transaction(World &world)
    : _world(world),
      _tables(world._tables),
      _index(world._index),
      _holes(world._holes),
      _changes(world._changes.size()),
      _users(world._users) {
    ++_world._depth;
}

// Without this call the destructor undoes everything; a second call does nothing. An inner commit
// only lowers the depth: its changes stay queued, and a rollback of the outer transaction still
// takes them back.
void World::Transaction::commit() {
    if (_done) {
        return;
    }
    _done = true;
    if (--_world._depth > 0) {
        return;  // the outer transaction announces
    }
    // Before anyone is told, so that listeners read tables without holes.
    _world.closeHoles();
    // The queue is emptied before the listeners run, so a write made by one of them does not mix
    // with the changes being told here.
    const QList<Change> changes = std::exchange(_world._unannounced, {});
    const auto listeners = _world._listeners;
    for (const Change &c : changes) {
        for (const auto &l : listeners) {
            l(c);
        }
    }
    if (changes.isEmpty()) return;
    // Once for the whole transaction, however many changes it made, and not at all when it made
    // none.
    const auto settled = _world._settled;
    for (const auto &l : settled) {
        l();
    }
    _world.boundLog();
}

World::Transaction::~Transaction() {
    if (_done) {
        return;
    }
    // The rollback. The accounts are restored first and in every case, because adding or removing
    // one leaves no entry in the log that the next test could see.
    --_world._depth;
    _world._users = _users;
    // Every write of a row is logged: a transaction that logged none (a row refused by its checks)
    // left the tables and their indexes as they were, which a bulk of refused rows keeps.
    if (_world._changes.size() == _changes) return;
    // Those indexes hold positions of rows that are about to be taken back, so they go before the
    // old tables return.
    _world.forgetIndexes();
    _world._tables = _tables;
    _world._index = _index;
    _world._holes = _holes;
    // The bytes are subtracted while the entries are still there; the resize below cuts them off.
    for (qsizetype i = _changes; i < _world._changes.size(); ++i) {
        _world._logBytes -= _world._changes[i].bytes;
    }
    _world._changes.resize(_changes);
    // With the log cut back, head() is the last change that stays, so a greater id marks a change
    // just undone. Changes queued earlier by an outer transaction have smaller ids and remain.
    _world._unannounced.erase(std::remove_if(_world._unannounced.begin(), _world._unannounced.end(),
                                             [this](const Change &c) { return c.id > _world.head(); }),
                              _world._unannounced.end());
}

// Prepares the row, runs all checks, and only then stores it, so a refused row leaves the tables
// as they were. The flag skips the limits on lengths, names, id columns and row counts; unique
// keys and references are checked either way. Returns the row as stored, with id, times and
// derived columns.
QJsonObject World::insert(const QString &table, QJsonObject row, bool pastLengthChecks) {
    if (!_tables.contains(table)) {
        throw PgError(404, QStringLiteral("PGRST205"),
                      QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(table));
    }
    if (!pastLengthChecks) {
        checkColumnLimits(table, row);
        checkNamesShow(table, row);
    }
    // Covers a missing or null id. An empty text is still a text, so it passes here and is refused
    // further down.
    if (!row.value(QLatin1String("id")).isString()) {
        row.insert(QStringLiteral("id"), newId());
    }
    const QString now = timestampText(stamp());
    if (!row.value(QLatin1String("created_at")).isString()) {
        row.insert(QStringLiteral("created_at"), now);
    }
    // Set whatever the caller passed, while a created_at that came with the row is kept.
    row.insert(QStringLiteral("updated_at"), now);
    fillDerived(table, row);
    // The empty text is no key, whoever writes the row.
    if (row.value(QLatin1String("id")).toString().isEmpty()) {
        throw PgError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid: \"\""));
    }
    if (!pastLengthChecks) checkIdColumns(*this, table, row, nullptr);
    if (!pastLengthChecks) checkRowCaps(table, row, nullptr);
    checkKeys(table, row, {});
    checkReferences(table, row);
    // The size before the append is the new row's position, and every index below is given this
    // same number. The row goes to the end, so the sorted lists of positions stay sorted by
    // appending.
    const int position = int(_tables[table].size());
    _index[table].insert(row.value(QLatin1String("id")).toString(), position);
    _tables[table].append(row);
    regroup(table, {}, row);
    // Noted before touched(), so that a message index which was good can be extended by this one
    // row and marked valid again. A new message then does not cost a walk through all messages.
    const bool indexed = table == QLatin1String("messages") && _messages.valid;
    TableIndexes columns = _columns.take(table);
    TableIndexes keys = _keys.take(table);
    touched(table);
    if (indexed) {
        _messages.add(row, position);
        _messages.valid = true;
    }
    extend(_columns, table, std::move(columns), row, position);
    extend(_keys, table, std::move(keys), row, position);
    return commit(table, QStringLiteral("INSERT"), row, {});
}

// Replaces a row by a patched copy in the same position. A patch cannot change the id, and its
// updated_at is ignored in favour of a new stamp; a null in it is stored as null. An empty patch
// is a write too: the row is stamped, logged and announced.
QJsonObject World::update(const QString &table, const QString &id, const QJsonObject &patch, bool pastLengthChecks) {
    const auto i = _index.value(table).constFind(id);
    if (i == _index.value(table).cend()) {
        throw PgError(404, QStringLiteral("P0002"), QStringLiteral("no row %1 in %2").arg(id, table));
    }
    const int pos = *i;
    // Looks at the patch alone, so a value stored earlier is not held against a change to another
    // column.
    if (!pastLengthChecks) {
        checkColumnLimits(table, patch);
        checkNamesShow(table, patch);
    }
    const QJsonObject old = _tables[table].at(pos);
    // A new row, not the old one patched: a row patched in place keeps the bytes of every value
    // it replaced, so each version of it in the change log held all those before it (a
    // conversation stamped at each of 3,000 messages came to 500 MB).
    const QString updatedAt = QStringLiteral("updated_at");
    const QString stamped = timestampText(stamp());
    QJsonObject row;
    // First the old keys with their new values, then the keys only the patch has: {title: "a"}
    // patched with {title: "b", note: "c"} becomes {title: "b", note: "c"}, besides the id and the
    // times.
    for (auto it = old.begin(); it != old.end(); ++it) {
        const bool patched = it.key() != QLatin1String("id") && patch.contains(it.key());
        if (it.key() != updatedAt) row.insert(it.key(), patched ? patch.value(it.key()) : it.value());
    }
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() != QLatin1String("id") && it.key() != updatedAt && !old.contains(it.key())) {
            row.insert(it.key(), it.value());
        }
    }
    row.insert(updatedAt, stamped);
    if (!pastLengthChecks) checkIdColumns(*this, table, row, &old);
    if (!pastLengthChecks) checkRowCaps(table, row, &old);
    checkKeys(table, row, id);
    checkReferences(table, row);
    _tables[table][pos] = row;
    _counted.remove(table);
    // The position has not changed, so the indexes need only learn the new values; the places
    // under the old values stay behind for their readers to sort out.
    reindex(table, old, row, pos);
    regroup(table, old, row);
    const QJsonObject updated = commit(table, QStringLiteral("UPDATE"), row, old);
    if (table == QLatin1String("profiles")) {
        // Members see a profile through their organisations' member rows: a change of name or
        // picture touches each of the user's memberships, so the organisations hear of it.
        QStringList memberships;
        for (const QJsonObject &m :
             rowsHolding(QStringLiteral("org_members"), QStringLiteral("user_id"), id).value_or(QList<QJsonObject>{})) {
            if (m.value(QLatin1String("user_id")).toString() == id) {
                memberships.append(m.value(QLatin1String("id")).toString());
            }
        }
        // The empty patch changes only the time stamp, which is enough for a logged change in each
        // organisation. It goes no further than that, since an update of org_members starts no
        // other.
        for (const QString &member : memberships) {
            update(QStringLiteral("org_members"), member, QJsonObject{});
        }
    }
    return updated;
}

void World::cascade(const QString &table, const QString &id) {
    for (const TableDecl &d : tableDecls()) {
        for (const Reference &ref : d.cascadeFrom) {
            if (ref.table != table) {
                continue;
            }
            const QString child = QLatin1String(d.name);
            // The ids are collected before anything is removed, as each removal changes the table
            // being read.
            QStringList ids;
            for (const QJsonObject &r : rowsHolding(child, ref.column, id).value_or(QList<QJsonObject>{})) {
                if (r.value(ref.column).toString() == id) {
                    ids.append(r.value(QLatin1String("id")).toString());
                }
            }
            for (const QString &childId : ids) {
                // An earlier child may have taken this one along. When a conversation goes, both a
                // message and its reply are listed; removing the message removes the reply through
                // parent_id, and the reply's own turn finds nothing.
                if (row(child, childId)) {
                    remove(child, childId);
                }
            }
        }
    }
}

// Removes the sign-in account only. The user's rows, such as the profile and memberships, are
// untouched, and no change is logged. Pointers to accounts taken earlier no longer hold.
void World::removeUser(const QString &id) {
    _users.erase(std::remove_if(_users.begin(), _users.end(), [&](const UserAccount &u) { return u.id == id; }),
                 _users.end());
}

// Empties the row's place instead of closing the gap, so all other positions stay right while the
// cascade runs. An id that is not there is ignored.
void World::remove(const QString &table, const QString &id) {
    _counted.remove(table);
    if (!_index.value(table).contains(id)) {
        return;
    }
    // Counts how deep the cascade is, through a destructor so that the count also falls when
    // something below throws. Only the outermost removal may close the holes.
    struct Nested {
        int &count;
        ~Nested() { --count; }
    } nested{++_removals};
    // The id goes first: from here on row() no longer finds it, so a cascade that leads back to
    // this row ends there.
    const int position = _index[table].take(id);
    const QJsonObject old = std::exchange(_tables[table][position], QJsonObject());
    ++_holes[table];
    regroup(table, old, {});
    // The column and key indexes keep the hole's place, which their readers pass over.
    if (table == QLatin1String("org_members") || table == QLatin1String("conversation_members")) {
        // Readers of the membership and message indexes do not look for holes, so those indexes
        // must be rebuilt rather than keep the emptied place.
        _membership.valid = false;
    }
    if (table == QLatin1String("messages")) {
        _messages.valid = false;
    }
    // The row has no updated_at to write any more; the stamp is taken because commit dates the
    // change by it.
    stamp();
    // Logged before the cascade, so the log shows the parent's delete ahead of those of its
    // children.
    commit(table, QStringLiteral("DELETE"), {}, old);
    cascade(table, id);
    // Outside a transaction it is a write of its own: its holes close when it and its cascade end.
    if (_removals == 1 && _depth == 0) closeHoles();
}

// Closing the gaps moves the later rows, so ids and positions are rebuilt together: of [a, hole,
// c], c moves from 2 to 1. Nobody may hold a position across this call.
void World::closeHoles() {
    for (auto it = _holes.begin(); it != _holes.end(); ++it) {
        if (it.value() == 0) continue;
        QList<QJsonObject> kept;
        QHash<QString, int> index;
        // Refers to the very list that is replaced below, so it is read to the end before that.
        const QList<QJsonObject> &list = _tables[it.key()];
        kept.reserve(list.size() - it.value());
        index.reserve(list.size() - it.value());
        for (const QJsonObject &r : list) {
            if (r.isEmpty()) continue;
            index.insert(r.value(QLatin1String("id")).toString(), int(kept.size()));
            kept.append(r);
        }
        _tables[it.key()] = std::move(kept);
        _index[it.key()] = std::move(index);
        // The table's other indexes still hold the old positions and have to go with them.
        touched(it.key());
    }
    _holes.clear();
}

// Lists the row under its new values and leaves it listed under the old ones, which is why readers
// of these indexes compare the value again. The position must be one the row already had.
void World::reindex(const QString &table, const QJsonObject &old, const QJsonObject &row, int position) {
    const auto join = [position](QList<int> &positions) {
        // Keeps the list sorted and each position in it once: 3 joins [1, 5] as [1, 3, 5], while 5
        // changes nothing. The second case arises when a value goes from A to B and back, as the
        // place under A was never taken out.
        const auto at = std::lower_bound(positions.begin(), positions.end(), position);
        if (at == positions.end() || *at != position) positions.insert(at, position);
    };
    for (QHash<QString, TableIndexes> *all : {&_columns, &_keys}) {
        const auto indexes = all->find(table);
        if (indexes == all->end()) continue;
        for (ColumnIndex &index : *indexes) {
            if (index.elements) {
                for (const QString &t : index.elementTexts(row)) join(index.text[t]);
                continue;
            }
            if (!index.key.isEmpty()) {
                if (const std::optional<QString> held = keyText(row, index.key)) join(index.text[*held]);
                continue;
            }
            const QJsonValue value = row.value(index.column);
            if (value.isString())
                join(index.text[value.toString()]);
            else if (!value.isNull() && !value.isUndefined())
                join(index.other);
        }
    }
    const auto changed = [&](std::initializer_list<const char *> columns) {
        return std::any_of(columns.begin(), columns.end(),
                           [&](const char *c) { return old.value(QLatin1String(c)) != row.value(QLatin1String(c)); });
    };
    // Only the columns the index is keyed by matter. It stores positions, not rows, so a new role
    // or status is read from the table without a rebuild.
    if ((table == QLatin1String("org_members") || table == QLatin1String("conversation_members")) &&
        changed({"user_id", "org_id", "conversation_id"})) {
        _membership.valid = false;
    }
    if (table == QLatin1String("messages")) {
        // What was folded over the messages read them as they were.
        _messages.folded.clear();
        if (changed({"conversation_id", "parent_id"})) _messages.valid = false;
    }
}

bool World::hasUser(const QString &id) const {
    return std::any_of(_users.cbegin(), _users.cend(), [&](const UserAccount &u) { return u.id == id; });
}

// The pointer leads into the list of accounts, so it holds only until an account is added or
// removed or a transaction rolls back. Null when there is no such user.
UserAccount *World::userById(const QString &id) {
    for (UserAccount &u : _users) {
        if (u.id == id) {
            return &u;
        }
    }
    return nullptr;
}

// Case is ignored, so an address finds its account however it was typed.
UserAccount *World::userByEmail(const QString &email) {
    for (UserAccount &u : _users) {
        if (u.email.compare(email, Qt::CaseInsensitive) == 0) {
            return &u;
        }
    }
    return nullptr;
}

// An empty id gets a new one. The reference returned points into the list and lasts until the list
// changes.
UserAccount &World::addUser(const QString &email, const QString &password, const QString &id) {
    UserAccount a;
    a.id = id.isEmpty() ? newId() : id;
    a.email = email;
    a.password = password;
    a.createdAt = timestampText(stamp());
    _users.append(a);
    return _users.last();
}

// A factor that was enrolled but is not yet verified does not count.
bool UserAccount::hasVerifiedFactor() const {
    return std::any_of(factors.begin(), factors.end(),
                       [](const Factor &f) { return f.status == QLatin1String("verified"); });
}

int World::activeOwners(const QString &orgId) const {
    int owners = 0;
    for (const QJsonObject &m :
         rowsHolding(QStringLiteral("org_members"), QStringLiteral("org_id"), orgId).value_or(QList<QJsonObject>{})) {
        // The organisation is compared again because rowsHolding returns candidates. A membership
        // without a status counts as active, as it does in orgMember.
        owners += m.value(QLatin1String("org_id")).toString() == orgId &&
                          m.value(QLatin1String("role")).toString() == QLatin1String("owner") &&
                          m.value(QLatin1String("status")).toString(QStringLiteral("active")) == QLatin1String("active")
                      ? 1
                      : 0;
    }
    return owners;
}

namespace {
QString pairKey(const QString &a, const QString &b) { return a + QChar(0x1f) + b; }
}  // namespace

const World::MembershipIndex &World::membership() const {
    if (_membership.valid) {
        return _membership;
    }
    // Built aside and moved in at the end, so that a walk refused for its row count leaves no
    // half-filled index marked as valid.
    MembershipIndex index;
    const QList<QJsonObject> &orgMembers = _tables[QStringLiteral("org_members")];
    const std::source_location at = std::source_location::current();
    visit(QStringLiteral("org_members"), orgMembers.size(), at);
    for (int i = 0; i < orgMembers.size(); ++i) {
        if (orgMembers[i].isEmpty()) continue;
        const QString user = orgMembers[i].value(QLatin1String("user_id")).toString();
        // Every membership is listed, whatever its status; orgMember is what tells the active
        // ones.
        index.orgMember.insert(pairKey(user, orgMembers[i].value(QLatin1String("org_id")).toString()), i);
        index.orgsOfUser[user].append(i);
    }
    const QList<QJsonObject> &members = _tables[QStringLiteral("conversation_members")];
    visit(QStringLiteral("conversation_members"), members.size(), at);
    for (int i = 0; i < members.size(); ++i) {
        if (members[i].isEmpty()) continue;
        const QString conversation = members[i].value(QLatin1String("conversation_id")).toString();
        index.conversation[conversation].append(i);
        index.conversationMember.insert(pairKey(conversation, members[i].value(QLatin1String("user_id")).toString()), i);
    }
    index.valid = true;
    _membership = std::move(index);
    return _membership;
}

// A reply is listed twice, under its conversation and under the message it answers; a message
// without a parent only under its conversation.
void World::MessageIndex::add(const QJsonObject &message, int position) {
    conversation[message.value(QLatin1String("conversation_id")).toString()].append(position);
    const QJsonValue parent = message.value(QLatin1String("parent_id"));
    if (parent.isString()) {
        thread[parent.toString()].append(position);
    }
}

const World::MessageIndex &World::messageIndex() const {
    if (_messages.valid) {
        return _messages;
    }
    MessageIndex index;
    const QList<QJsonObject> &messages = _tables[QStringLiteral("messages")];
    visit(QStringLiteral("messages"), messages.size(), std::source_location::current());
    for (int i = 0; i < messages.size(); ++i) {
        if (!messages[i].isEmpty()) index.add(messages[i], i);
    }
    index.valid = true;
    _messages = std::move(index);
    return _messages;
}

// Does not look for holes, so the positions have to come fresh from messageIndex(), which is
// rebuilt after a message was removed.
QList<QJsonObject> World::messagesAt(const QList<int> &positions) const {
    const QList<QJsonObject> &messages = _tables[QStringLiteral("messages")];
    visit(QStringLiteral("messages"), positions.size(), std::source_location::current());
    QList<QJsonObject> out;
    out.reserve(positions.size());
    for (const int p : positions) {
        out.append(messages.at(p));
    }
    return out;
}

QList<QJsonObject> World::threadReplies(const QString &rootId) const {
    return messagesAt(messageIndex().thread.value(rootId));
}

// Folds add over a conversation's messages and remembers how far it came, so the next call reads
// only what arrived since: after 1000 messages, two new ones cost two reads. The key must
// therefore name everything that add depends on, apart from the conversation and since. Any update
// of a message clears what was folded.
World::Tally World::tally(const QString &conversationId, const QString &key, qint64 since,
                          const std::function<void(const QJsonObject &, Tally &)> &add) const {
    // Has to come before the folded entry is taken, because this call may rebuild the index that
    // the entry lives in.
    const QList<int> positions = messageIndex().conversation.value(conversationId);
    MessageIndex::Folded &folded = _messages.folded[conversationId + QLatin1Char('\n') + key];
    // Another starting time, or fewer messages than were already read, makes the running result
    // useless, so the fold starts over.
    if (folded.since != since || folded.read > positions.size()) {
        folded = MessageIndex::Folded{since, 0, {}};
    }
    const QList<QJsonObject> &messages = _tables[QStringLiteral("messages")];
    visit(QStringLiteral("messages"), positions.size() - folded.read, std::source_location::current());
    for (; folded.read < positions.size(); ++folded.read) {
        add(messages.at(positions.at(folded.read)), folded.tally);
    }
    return folded.tally;
}

// While it lives, remembers the user whose session is below aal2, or nobody at aal2. The
// destructor puts the former value back, so such scopes can be nested but must end in reverse
// order, as locals do.
World::ActingSession::ActingSession(World &world, const QString &userId, const QString &aal)
    : _world(world), _before(world._belowAal2) {
    _world._belowAal2 = aal == QLatin1String("aal2") ? QString() : userId;
}

World::ActingSession::~ActingSession() { _world._belowAal2 = _before; }

bool World::closedToSession(const QString &userId, const QString &orgId) const {
    // Concerns the acting user alone: a question about another member during the same request is
    // answered as usual.
    if (_belowAal2.isEmpty() || userId != _belowAal2) return false;
    const auto org = row(QStringLiteral("orgs"), orgId);
    return org && org->value(QLatin1String("two_factor_required")).toBool();
}

// The gate most read rules pass through. It gives the membership only if it is active and the
// organisation is open to the session, so an ended or closed membership looks like none.
std::optional<QJsonObject> World::orgMember(const QString &userId, const QString &orgId) const {
    if (userId.isEmpty() || closedToSession(userId, orgId)) {
        return std::nullopt;
    }
    const auto i = membership().orgMember.constFind(pairKey(userId, orgId));
    if (i == membership().orgMember.cend()) {
        return std::nullopt;
    }
    const QJsonObject m = _tables[QStringLiteral("org_members")].at(*i);
    const QString status = m.value(QLatin1String("status")).toString(QStringLiteral("active"));
    return status == QLatin1String("active") ? std::optional<QJsonObject>(m) : std::nullopt;
}

// An empty text means no active membership, which callers test for; a membership that names no
// role counts as "member".
QString World::orgRole(const QString &userId, const QString &orgId) const {
    const auto m = orgMember(userId, orgId);
    return m ? m->value(QLatin1String("role")).toString(QStringLiteral("member")) : QString();
}

bool World::inConversation(const QString &userId, const QString &conversationId) const {
    return conversationMember(conversationId, userId).has_value();
}

// The stored rows as they are, without the test for active organisation members that
// conversationMember makes.
QList<QJsonObject> World::conversationMembers(const QString &conversationId) const {
    QList<QJsonObject> out;
    const QList<QJsonObject> &members = _tables[QStringLiteral("conversation_members")];
    const QList<int> positions = membership().conversation.value(conversationId);
    visit(QStringLiteral("conversation_members"), positions.size(), std::source_location::current());
    for (const int i : positions) {
        out.append(members.at(i));
    }
    return out;
}

std::optional<QJsonObject> World::conversationMember(const QString &conversationId, const QString &userId) const {
    // The conversation comes first in this key, while the organisation index puts the user first;
    // swapped ids would simply find nothing.
    const auto i = membership().conversationMember.constFind(pairKey(conversationId, userId));
    if (i == membership().conversationMember.cend()) {
        return std::nullopt;
    }
    const QJsonObject &m = _tables[QStringLiteral("conversation_members")].at(*i);
    // A membership of a conversation holds only while its member is an active member of the
    // organisation (orgMember closes it below aal2 too): a deactivated member is in nothing.
    const auto c = row(QStringLiteral("conversations"), conversationId);
    // The conversation's own organisation decides; the one written on the membership row is used
    // only when the conversation is gone.
    const QString org = c ? c->value(QLatin1String("org_id")).toString() : m.value(QLatin1String("org_id")).toString();
    if (!orgMember(userId, org)) return std::nullopt;
    return m;
}

bool World::canSeeConversation(const QString &userId, const QString &conversationId) const {
    const auto c = row(QStringLiteral("conversations"), conversationId);
    if (!c) {
        return false;
    }
    const QString role = orgRole(userId, c->value(QLatin1String("org_id")).toString());
    if (role.isEmpty()) {
        return false;
    }
    if (inConversation(userId, conversationId)) {
        return true;
    }
    // Public channels are open to the organisation's members, never to guests.
    const bool open = c->value(QLatin1String("visibility")).toString() == QLatin1String("public") ||
                      c->value(QLatin1String("is_org_wide")).toBool();
    return open && role != QLatin1String("guest");
}

// Tries the row's own id for an organisation, then its org_id, then its message's org_id. An empty
// text means that none was found, and readsAsOrg then refuses the row.
QString World::orgOf(const QString &table, const QJsonObject &row) const {
    if (table == QLatin1String("orgs")) {
        return row.value(QLatin1String("id")).toString();
    }
    const QString org = row.value(QLatin1String("org_id")).toString();
    if (!org.isEmpty()) {
        return org;
    }
    if (const auto m = this->row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString())) {
        return m->value(QLatin1String("org_id")).toString();
    }
    return {};
}

// Finds the project a row belongs to through the first parent it names. Nothing returned can mean
// two things, which named tells apart: the row has no project, or it names a parent or project
// that does not exist. It is only ever set to true, so the caller starts it at false.
std::optional<QJsonObject> World::projectOf(const QString &table, const QJsonObject &row, bool *named) const {
    if (table == QLatin1String("projects")) {
        return row;
    }
    // No value means the column is not set and the next one may be tried. An empty text means the
    // parent was named but is missing, and it ends the search, since projectId then holds
    // something.
    const auto via = [&](const QString &parentTable, const QJsonValue &id) -> std::optional<QString> {
        if (!id.isString()) return std::nullopt;
        const auto parent = this->row(parentTable, id.toString());
        if (!parent) {
            if (named) *named = true;
            return QString();
        }
        return parent->value(QLatin1String("project_id")).toString();
    };
    std::optional<QString> projectId;
    if (row.value(QLatin1String("project_id")).isString()) {
        projectId = row.value(QLatin1String("project_id")).toString();
    }
    for (const char *column : {"work_item_id", "from_item_id"}) {
        if (!projectId) projectId = via(QStringLiteral("work_items"), row.value(QLatin1String(column)));
    }
    if (!projectId) projectId = via(QStringLiteral("workflows"), row.value(QLatin1String("workflow_id")));
    if (!projectId) projectId = via(QStringLiteral("sprints"), row.value(QLatin1String("sprint_id")));
    if (!projectId || projectId->isEmpty()) {
        return std::nullopt;
    }
    const auto project = this->row(QStringLiteral("projects"), *projectId);
    if (!project && named) *named = true;
    return project;
}

// Settles what holds for all tables first: no user reads nothing, and neither does a session an
// organisation is closed to. The rule declared for the table then picks the reader, and the rows
// of a table without a rule stay unread.
bool World::canRead(const QString &userId, const QString &table, const QJsonObject &row) const {
    if (userId.isEmpty()) {
        return false;
    }
    // Below aal2 an organisation that requires more is closed, one's own rows in it too; one's
    // own membership stays readable: it is how the app learns which organisation asks.
    const bool ownMembership = (table == QLatin1String("org_members") || table == QLatin1String("org_member_profiles")) &&
                               row.value(QLatin1String("user_id")).toString() == userId;
    if (!_belowAal2.isEmpty() && !ownMembership && closedToSession(userId, orgOf(table, row))) {
        return false;
    }
    // A table no rule is declared for is nobody's.
    const TableRule *rule = findTableRule(table);
    if (!rule) {
        return false;
    }
    switch (rule->read) {
    // Rows meant for the service are read by no user, not even an owner or admin.
    case Reader::Service:
        return false;
    case Reader::Owner:
        return row.value(rule->ownerColumn).toString() == userId;
    case Reader::Admins: {
        const QString role = orgRole(userId, orgOf(table, row));
        return role == QLatin1String("owner") || role == QLatin1String("admin");
    }
    case Reader::Org:
        return readsAsOrg(userId, table, row);
    case Reader::Channel:
        return readsByChannel(userId, table, row);
    case Reader::Own:
        return readsByOwnRule(userId, table, row);
    }
    return false;
}

// Tables whose reading fits none of the common rules. Each branch settles its table, and a table
// that reaches the end without one is refused.
bool World::readsByOwnRule(const QString &userId, const QString &table, const QJsonObject &row) const {
    // A saved filter is its owner's, and every member's who sees its project while it is shared.
    if (table == QLatin1String("saved_filters")) {
        if (row.value(QLatin1String("owner_id")).toString(row.value(QLatin1String("user_id")).toString()) == userId)
            return true;
        if (!row.value(QLatin1String("shared")).toBool() || !orgMember(userId, row.value(QLatin1String("org_id")).toString()))
            return false;
        const QString projectId = row.value(QLatin1String("project_id")).toString();
        // A shared filter that belongs to no project is open to every active member of its
        // organisation, guests included.
        if (projectId.isEmpty()) return true;
        const auto project = this->row(QStringLiteral("projects"), projectId);
        return project && canRead(userId, QStringLiteral("projects"), *project);
    }
    // A call's captures are for its participants only, not every reader of its channel.
    if (table == QLatin1String("call_captures")) {
        return findRow(QStringLiteral("call_participants"),
                       QJsonObject{{QStringLiteral("call_session_id"), row.value(QLatin1String("call_session_id"))},
                                   {QStringLiteral("user_id"), userId}})
            .has_value();
    }
    // One's own part in a call stays one's own to read after the call went out of reach (its
    // channel or organisation left): that is how the app learns it is out.
    if ((table == QLatin1String("call_participants") || table == QLatin1String("call_media_sessions")) &&
        row.value(QLatin1String("user_id")).toString() == userId) {
        return true;
    }
    // A call's participants, media sessions and grants are for whoever can read the call itself.
    if (table == QLatin1String("call_participants") || table == QLatin1String("call_media_sessions") ||
        table == QLatin1String("remote_control_grants")) {
        // Handed back to canRead, so these rows follow whatever rule the call's own table has. A
        // call that no longer exists hides them.
        const auto session = this->row(QStringLiteral("call_sessions"), row.value(QLatin1String("call_session_id")).toString());
        return session && canRead(userId, QStringLiteral("call_sessions"), *session);
    }
    if (table == QLatin1String("profiles")) {
        const QString id = row.value(QLatin1String("id")).toString();
        if (id == userId) {
            return true;
        }
        const QList<QJsonObject> &members = _tables[QStringLiteral("org_members")];
        // Only the reader has to be an active member of a shared organisation. The profile's owner
        // may have been deactivated there and stays readable, so that older content can still show
        // a name.
        const QList<int> memberships = membership().orgsOfUser.value(id);
        visit(QStringLiteral("org_members"), memberships.size(), std::source_location::current());
        for (const int i : memberships) {
            if (orgMember(userId, members.at(i).value(QLatin1String("org_id")).toString())) {
                return true;
            }
        }
        return false;
    }
    if (table == QLatin1String("org_members") || table == QLatin1String("org_member_profiles")) {
        // One's own membership, also after it ended; the others' while in the organisation.
        return row.value(QLatin1String("user_id")).toString() == userId || readsAsOrg(userId, table, row);
    }
    if (table == QLatin1String("conversations")) {
        return canSeeConversation(userId, row.value(QLatin1String("id")).toString());
    }
    if (table == QLatin1String("files")) {
        // A file is for the members of the conversation it was shared in, not every reader of a channel.
        const QJsonValue conversation = row.value(QLatin1String("conversation_id"));
        return conversation.isString() && inConversation(userId, conversation.toString()) &&
               orgMember(userId, row.value(QLatin1String("org_id")).toString());
    }
    return false;
}

// Looks for a conversation first, on the row or on its message, and for a project second. The
// project's channel then decides, and a row with neither falls back to the organisation's rule.
bool World::readsByChannel(const QString &userId, const QString &table, const QJsonObject &row) const {
    if (table == QLatin1String("work_item_links") && row.value(QLatin1String("to_item_id")).isString()) {
        // A link is both its items': read where either of them is.
        QJsonObject from = row, to = row;
        // projectOf looks only at from_item_id, so the second copy puts the other end there.
        // Dropping to_item_id from both copies is what keeps the calls below from entering this
        // branch again.
        to.insert(QStringLiteral("from_item_id"), row.value(QLatin1String("to_item_id")));
        for (QJsonObject *end : {&from, &to}) end->remove(QStringLiteral("to_item_id"));
        return readsByChannel(userId, table, from) || readsByChannel(userId, table, to);
    }
    QJsonValue conversation = row.value(QLatin1String("conversation_id"));
    if (!conversation.isString() && row.value(QLatin1String("message_id")).isString()) {
        // A row of a message (a reaction, a mention, a pin) is read where its message is.
        const auto message = this->row(QStringLiteral("messages"), row.value(QLatin1String("message_id")).toString());
        if (!message) return false;
        conversation = message->value(QLatin1String("conversation_id"));
    }
    if (conversation.isString()) {
        // A row naming another organisation than its reader's is not theirs, whatever its conversation.
        const QJsonValue org = row.value(QLatin1String("org_id"));
        if (org.isString() && !orgMember(userId, org.toString())) {
            return false;
        }
        return canSeeConversation(userId, conversation.toString());
    }
    bool named = false;
    const std::optional<QJsonObject> project = projectOf(table, row, &named);
    // A row whose item, workflow, sprint or project is gone is refused here. Without this it would
    // look like a row without a project and open up to the whole organisation.
    if (named) {
        return false;
    }
    if (!project || !project->value(QLatin1String("channel_id")).isString()) {
        return readsAsOrg(userId, table, row);
    }
    // A project's rows are read through its channel, as its items are.
    const QJsonValue org = row.value(QLatin1String("org_id"));
    // Both the organisation the row names and the one its project belongs to must be the reader's,
    // in case the two differ.
    if ((org.isString() && !orgMember(userId, org.toString())) ||
        !orgMember(userId, project->value(QLatin1String("org_id")).toString())) {
        return false;
    }
    if (!canSeeConversation(userId, project->value(QLatin1String("channel_id")).toString())) {
        return false;
    }
    // A guest sees the items of the projects of channels the guest is in, not their setup.
    return orgRole(userId, project->value(QLatin1String("org_id")).toString()) != QLatin1String("guest") ||
           table == QLatin1String("work_items");
}

// Any active member reads the row, except that guests are held to the tables listed below. A row
// that leads to no organisation is read by nobody.
bool World::readsAsOrg(const QString &userId, const QString &table, const QJsonObject &row) const {
    const QString org = orgOf(table, row);
    if (org.isEmpty()) {
        return false;
    }
    const QString role = orgRole(userId, org);
    if (role.isEmpty()) {
        return false;
    }
    // A guest sees the organisation, its members and their calendars, not its shared data.
    static const QStringList guestTables{QStringLiteral("orgs"), QStringLiteral("org_members"),
                                         QStringLiteral("org_member_profiles"), QStringLiteral("schedules"),
                                         QStringLiteral("holidays"), QStringLiteral("custom_emoji"),
                                         // The initiatives view made for guests.
                                         QStringLiteral("initiative_summaries")};
    return role != QLatin1String("guest") || guestTables.contains(table);
}

}  // namespace vantery::test
