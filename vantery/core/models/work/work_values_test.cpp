/*
 * Pins how work item records read rows, compare and write themselves back. The tests start from
 * one minimal row and change a column or two, so a failure points at the column that was changed.
 * Reader tests feed the same values once as a row map and once as stored cells, and turn
 * exceptions into text, so that errors are compared as strictly as results. The later tests go
 * from row to record and back, and compare dumped JSON where the order of columns matters too.
 */
#include <gtest/gtest.h>

#include <random>

#include "vantery/core/models/work/work_item.h"

namespace vantery::work {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the record's own
// namespace; inside the unnamed namespace below it would not be found, and failures would not show
// the row.
void PrintTo(const WorkItemSummary &item, std::ostream *os) { *os << item.toRow().dump(); }

namespace {

// Holds text columns only and leaves out versions, labels, custom values and times. The "missing"
// and "absent" cases rely on that, so adding a column here can empty them of meaning.
WorkRow baseRow() {
    return Json::parse(R"({"id":"i1","org_id":"o1","project_id":"p1","type_id":"t1","status_id":"s1",
                           "title":"Fix it","rank":"a0"})");
}

// Takes the row by value, so the caller's row stays as it was. A key already present keeps its
// position and a new one goes to the end, because the JSON type keeps insertion order.
WorkRow with(WorkRow row, const char *key, Json value) {
    row[key] = std::move(value);
    return row;
}

// A value that does not fit one of these columns falls back to a default or to no value. An
// exception from any case would end the whole test, since nothing here catches it.
TEST(WorkRowReaders, LenientColumnsReadAsDefaultsNeverFail) {
    struct Case {
        const char *name;
        WorkRow row;
        std::function<void(const WorkItemSummary &)> check;
    };
    // The number cases show that a fraction is cut and not rounded: "42.7" reads as 42, where
    // rounding would give 43. A word gives no number at all, which differs from 0.
    const std::vector<Case> cases{
        {"unknown category", with(baseRow(), "status_category", "in_review"),
         [](const auto &s) { EXPECT_EQ(s.statusCategory, WorkStatusCategory::notStarted); }},
        {"priority as number", with(baseRow(), "priority", 3),
         [](const auto &s) { EXPECT_EQ(s.priority, WorkPriority::none); }},
        {"priority other case", with(baseRow(), "priority", "High"),
         [](const auto &s) { EXPECT_EQ(s.priority, WorkPriority::none); }},
        {"versions missing", baseRow(),
         [](const auto &s) {
             // Absent versions count as the first version, so the default is 1 and not the 0 an
             // integer column usually falls back to.
             EXPECT_EQ(s.version, 1);
             EXPECT_EQ(s.descriptionVersion, 1);
         }},
        {"number as text", with(baseRow(), "number", "42"), [](const auto &s) { EXPECT_EQ(s.number, 42); }},
        {"number as decimal text", with(baseRow(), "number", "42.7"), [](const auto &s) { EXPECT_EQ(s.number, 42); }},
        {"number as word", with(baseRow(), "number", "many"), [](const auto &s) { EXPECT_FALSE(s.number); }},
        {"labels as JSON text", with(baseRow(), "label_ids", R"(["a","b"])"),
         [](const auto &s) { EXPECT_EQ(s.labelIds, QStringList({"a", "b"})); }},
        {"labels as list", with(baseRow(), "label_ids", Json::array({"a", "b"})),
         [](const auto &s) { EXPECT_EQ(s.labelIds, QStringList({"a", "b"})); }},
        {"labels absent", baseRow(), [](const auto &s) { EXPECT_TRUE(s.labelIds.isEmpty()); }},
        {"custom not JSON", with(baseRow(), "custom", "plain words"),
         [](const auto &s) { EXPECT_TRUE(s.custom.is_object() && s.custom.empty()); }},
        {"custom as JSON text", with(baseRow(), "custom", R"({"f1": 3})"),
         [](const auto &s) { EXPECT_EQ(s.custom["f1"], 3); }},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message; the checks all run through the same line and could
        // not be told apart otherwise.
        SCOPED_TRACE(c.name);
        c.check(WorkItemSummary::fromRow(c.row));
    }
}

TEST(WorkRowReaders, FailuresCarryTheExactMessages) {
    // Catches the format exception alone. An exception of another type escapes and fails the test,
    // so the kind of error is pinned along with its text.
    const auto messageOf = [](const WorkRow &row) -> QString {
        try {
            WorkItemSummary::fromRow(row);
        } catch (const WorkFormatException &e) {
            // The text is in the message member; what() returns the same fixed words for every
            // format error.
            return e.message;
        }
        return QStringLiteral("no error");
    };
    WorkRow noTitle = baseRow();
    // A column that is gone reads as null, which is why the expected message says "got null" and
    // does not speak of a missing column.
    noTitle.erase("title");
    EXPECT_EQ(messageOf(noTitle), "title: expected text, got null");
    EXPECT_EQ(messageOf(with(baseRow(), "rank", 5)), "rank: expected text, got 5");
    // 2024 is a leap year, so February ends on the 29th: the text has the form of a date but names
    // no day. This message carries the text alone, while a value of the wrong type is reported
    // with its column name.
    EXPECT_EQ(messageOf(with(baseRow(), "start_date", "2024-02-30")), "not a date: 2024-02-30");
    EXPECT_EQ(messageOf(with(baseRow(), "start_date", 20240101)), "start_date: expected a date, got 20240101");
    EXPECT_EQ(messageOf(with(baseRow(), "created_at", true)), "expected a timestamp, got true");
    // A number inside a list of texts is a type error, not a format error, so callers that catch
    // only the latter do not see it.
    EXPECT_THROW(WorkItemSummary::fromRow(with(baseRow(), "label_ids", Json::array({1}))), WorkTypeException);
    // The value still fits a signed 64-bit integer, whose limit is about 9.22e18. It is refused as
    // a time: 9e18 microseconds are roughly 285,000 years.
    EXPECT_THROW(WorkItemSummary::fromRow(with(baseRow(), "created_at", 9'000'000'000'000'000'000ULL)),
                 WorkRangeException);
}

// A stored row read in place gives what the same row read as a map gives, errors included.
TEST(WorkRowReaders, StoredCellsReadLikeTheirRowMap) {
    // Shared by all rounds below, so positions remembered from an earlier row are used again for
    // the later ones. There is no column "missing", which the last checks need.
    const WorkColumns columns(QStringList{QStringLiteral("label_ids"), QStringLiteral("custom"),
                                          QStringLiteral("n"), QStringLiteral("t")});
    // Puts the kind of exception before its message, so a format error and a type error with equal
    // words still count as different.
    const auto outcome = [](const auto &read) -> QString {
        try {
            return read();
        } catch (const WorkFormatException &e) {
            return QStringLiteral("format: ") + e.message;
        } catch (const WorkTypeException &e) {
            return QStringLiteral("type: ") + e.message;
        }
    };
    // Covers spacing, an escaped quote, a leading tab and non-ASCII letters, then a trailing
    // comma, a lacking comma, a number as element, plain words, a null cell and an integer cell.
    // No expected value is given: the row map's outcome is the measure for each.
    const QList<WorkCell> labelTexts{
        QStringLiteral("[]"),      QStringLiteral("[\"a\",\"b\"]"), QStringLiteral("[ \"a\" , \"b\" ]"),
        QStringLiteral("[\"a\\\"b\"]"), QStringLiteral("[\"a\",]"),   QStringLiteral("[\"a\" \"b\"]"),
        QStringLiteral("[1]"),     QStringLiteral("\t[\"x\"]"),   QStringLiteral("[\"\u00e9\u00e8\"]"),
        QStringLiteral("text"),    WorkCell(nullptr),              WorkCell(qint64(4))};
    int round = 0;
    for (const WorkCell &labels : labelTexts) {
        // Custom maps alternate, so a kept decoding of the previous row would show.
        const QString custom = QStringLiteral("{\"k\":%1}").arg(round++ % 2);
        const std::vector<WorkCell> cells{labels, custom, qint64(7), QStringLiteral("x")};
        // Mirrors the cells value for value. The JSON columns stay undecoded text here too, so
        // both sides have the same decoding to do.
        WorkRow map = Json::object();
        map["label_ids"] = std::holds_alternative<QString>(labels) ? Json(std::get<QString>(labels).toStdString())
                           : std::holds_alternative<qint64>(labels) ? Json(std::get<qint64>(labels))
                                                                    : Json();
        map["custom"] = custom.toStdString();
        map["n"] = 7;
        map["t"] = "x";
        // The reference only points at the columns and cells, so both must outlive it.
        const WorkRowRef stored(columns, cells);
        const WorkRowRef asMap(map);
        // Gives back a closure that refers to the row passed in, so it has to run while that row
        // reference is alive.
        const auto strings = [](const WorkRowRef &r) {
            return [&r] {
                const auto list = rowStringsOrNull(r, "label_ids");
                // The count keeps apart lists that join to the same text: two labels a and b give
                // "a|b (2)", one label "a|b" gives "a|b (1)". An empty list gives " (0)", which
                // differs from "none".
                return list ? list->join(QLatin1Char('|')) + QStringLiteral(" (") + QString::number(list->size()) +
                                  QLatin1Char(')')
                            : QStringLiteral("none");
            };
        };
        // Twice: the second read of the same text may come from what the first one kept.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(outcome(strings(stored)), outcome(strings(asMap)))
                << jsonTextForm(map["label_ids"]).toStdString();
            EXPECT_EQ(rowJsonMap(stored, "custom"), rowJsonMap(asMap, "custom"));
        }
        EXPECT_EQ(rowIntOrNull(stored, "n"), rowIntOrNull(asMap, "n"));
        // The same integer column read as a time: 7 stands for seven microseconds after the epoch
        // on both sides.
        EXPECT_EQ(rowTimeOrNull(stored, "n"), rowTimeOrNull(asMap, "n"));
        EXPECT_EQ(rowString(stored, "t"), rowString(asMap, "t"));
        // rowString needs a text, so a column neither side has must lead to the same error from
        // both.
        EXPECT_EQ(outcome([&] { return rowString(stored, "missing"); }),
                  outcome([&] { return rowString(asMap, "missing"); }));
        EXPECT_EQ(outcome([&] { return rowStringOrNull(stored, "n").value_or(QString()); }),
                  outcome([&] { return rowStringOrNull(asMap, "n").value_or(QString()); }));
    }
}

// Whole summaries from stored cells, every row through one set of columns (as a result is
// read), against the same rows as maps: enum and date columns are read from the cells directly.
TEST(WorkRowReaders, SummariesFromStoredCellsMatchTheirRowMaps) {
    // Booleans, lists and objects would turn into null cells; the rows of this test hold none, so
    // nothing is lost on the way.
    const auto cellOf = [](const Json &v) -> WorkCell {
        if (v.is_string()) {
            return QString::fromStdString(v.get<std::string>());
        }
        if (v.is_number_integer()) {
            return qint64(v.get<qint64>());
        }
        if (v.is_number_float()) {
            return v.get<double>();
        }
        return nullptr;
    };
    // Dumps the whole record and not just the changed column, so a value that slipped into a
    // neighbouring column shows as well.
    const auto outcome = [](const WorkRowRef &row) -> QString {
        try {
            return QString::fromStdString(WorkItemSummary::fromRow(row).toRow().dump());
        } catch (const WorkFormatException &e) {
            return QStringLiteral("format: ") + e.message;
        } catch (const WorkTypeException &e) {
            return QStringLiteral("type: ") + e.message;
        }
    };
    // Each column gets a fitting value as well as ones that are unknown, of another case, of
    // another type, null or impossible. Some of them end in errors, and those must match too.
    const std::vector<std::pair<const char *, Json>> variants{
        {"status_category", "started"}, {"status_category", "in_review"}, {"status_category", 2},
        {"status_category", nullptr},   {"priority", "high"},             {"priority", "High"},
        {"priority", 3},                {"priority", nullptr},            {"due_date", "2024-03-01"},
        {"due_date", nullptr},          {"due_date", "2024-02-30"},       {"due_date", "soon"},
        {"start_date", 20240301},       {"start_date", 1.5},              {"status_category", "done"}};
    // Gives every varied column a place, filled with null. The seven base columns and the four
    // varied ones make eleven, so one set of column names fits all rows.
    WorkRow shape = baseRow();
    for (const auto &[key, value] : variants) {
        shape[key] = nullptr;
    }
    QStringList names;
    for (auto it = shape.begin(); it != shape.end(); ++it) {
        names.append(QString::fromStdString(it.key()));
    }
    const WorkColumns columns(names);
    for (const auto &[key, value] : variants) {
        // The key exists already, so its value is replaced in place. Cells are matched to names by
        // position alone, and a key added at the end would break that.
        const WorkRow map = with(shape, key, value);
        std::vector<WorkCell> cells;
        for (auto it = map.begin(); it != map.end(); ++it) {
            cells.push_back(cellOf(it.value()));
        }
        EXPECT_EQ(outcome(WorkRowRef(columns, cells)), outcome(WorkRowRef(map))) << key << " " << value.dump();
    }
    // Columns absent from the result read as they do when a map lacks them.
    const WorkRow bare = baseRow();
    QStringList bareNames;
    std::vector<WorkCell> bareCells;
    for (auto it = bare.begin(); it != bare.end(); ++it) {
        bareNames.append(QString::fromStdString(it.key()));
        bareCells.push_back(cellOf(it.value()));
    }
    // Needs a set of its own, because positions belong to one list of names and this row has seven
    // columns, not eleven.
    const WorkColumns bareColumns(bareNames);
    EXPECT_EQ(outcome(WorkRowRef(bareColumns, bareCells)), outcome(WorkRowRef(bare)));
}

TEST(WorkRowReaders, CustomValuesReadAsTheJsonParserReadsThem) {
    // The direct reader of flat objects and the parser must agree on every text, kinds of
    // numbers included; texts it does not take go to the parser.
    const char *texts[] = {
        R"({})",
        R"( { } )",
        R"({"a":"x","b":3,"c":-4,"d":true,"e":false,"f":null})",
        R"({"a" : [ "l1" , "l2" ], "b": []})",
        R"({"a":"x","a":"y"})",
        R"({"a":0,"b":18446744073709551615,"c":-9223372036854775808})",
        R"({"a":18446744073709551616})",
        R"({"a":1.5,"b":2e3,"c":-0.0})",
        R"({"a":"café","b":"tab\tthere"})",
        R"({"a":"Добро","b":"😀"})",
        R"({"a":{"nested":1}})",
        R"({"a":[1,2]})",
        "{\"a\":1}\n",
    };
    // The parser supplies the expected result, so a text can be added to the list without working
    // out its value by hand.
    for (const char *text : texts) {
        const Json parsed = Json::parse(text);
        // Comparing dumps also checks the order of keys, which the row type keeps.
        EXPECT_EQ(jsonMapOfCellText(QString::fromUtf8(text)).dump(), parsed.dump()) << text;
        const Json read = jsonMapOfCellText(QString::fromUtf8(text));
        // The dump cannot tell a signed 3 from an unsigned one, so kinds are compared one by one.
        // The large numbers sit at the borders: 18446744073709551615 is the last unsigned 64-bit
        // value, and one more has to become a floating-point number.
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            EXPECT_EQ(read.at(it.key()).type(), it.value().type()) << text << " " << it.key();
        }
    }
    // Not an object, or not JSON: an empty map (the parser's error for malformed text).
    EXPECT_EQ(jsonMapOfCellText(QStringLiteral("[1]")), Json::object());
    EXPECT_THROW(jsonMapOfCellText(QStringLiteral("{\"a\":}")), WorkFormatException);
    // Words after a complete object make the text malformed, whereas the line break after an
    // object in the list above is accepted.
    EXPECT_THROW(jsonMapOfCellText(QStringLiteral("{\"a\":1} x")), WorkFormatException);
}

TEST(WorkTimes, IntegerMicrosAndIsoTextAreOneInstantAndWriteBackWithSixDigits) {
    // One instant in three spellings: 1,700,000,000 seconds after the epoch, the same in UTC text,
    // and 00:13:20 on the next day at two hours ahead of UTC.
    const auto fromInt = WorkItemSummary::fromRow(with(baseRow(), "created_at", 1'700'000'000'000'000LL));
    const auto fromText = WorkItemSummary::fromRow(with(baseRow(), "created_at", "2023-11-14T22:13:20Z"));
    const auto fromOffset = WorkItemSummary::fromRow(with(baseRow(), "created_at", "2023-11-15T00:13:20+02:00"));
    EXPECT_EQ(fromInt.createdAt, fromText.createdAt);
    EXPECT_EQ(fromInt.createdAt, fromOffset.createdAt);
    // A time read from an integer is written as text, with the fraction filled up to six digits
    // even when it is zero.
    EXPECT_EQ(fromInt.toRow()["created_at"], "2023-11-14T22:13:20.000000Z");
    // Microseconds survive the text form, before the epoch too.
    EXPECT_EQ(parseWorkTime(Json("2023-11-14T22:13:20.123456Z")), 1'700'000'000'123'456LL);
    // One microsecond before the epoch lies in second -1 with a fraction of 999999. Division that
    // cuts toward zero would give second 0 and a negative fraction instead.
    EXPECT_EQ(formatWorkTime(-1), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(parseWorkTime(fromQString(formatWorkTime(-1))), -1);
}

TEST(WorkItemRecord, WritesRowsAndInsertsInTheirFixedForms) {
    auto s = WorkItemSummary::fromRow(with(with(baseRow(), "estimate", 2.0), "due_date", "2024-03-01"));
    // A whole estimate is written as an integer, so 2.0 becomes 2, while 2.5 below keeps its
    // fraction.
    EXPECT_TRUE(s.toRow()["estimate"].is_number_integer());
    EXPECT_EQ(s.toRow()["due_date"], "2024-03-01");
    s.estimate = 2.5;
    EXPECT_EQ(s.toRow()["estimate"], 2.5);

    // Without a number the key ends in an ellipsis character, so it still shows which prefix it
    // will have.
    EXPECT_EQ(s.keyWith("ENG"), QStringLiteral("ENG-") + QChar(0x2026));
    s.number = 7;
    EXPECT_EQ(s.keyWith("ENG"), "ENG-7");

    WorkItemDraft draft{.projectId = "p1", .typeId = "t1", .title = "  Trim me \n"};
    // Fields the draft does not set are left out instead of being written as null, and the title
    // loses its outer blanks and line break. The dump fixes the order of columns as well, with the
    // rank last.
    const WorkRow insert = draft.toInsert("new", "a3", QStringLiteral("s1"));
    EXPECT_EQ(insert.dump(), R"({"id":"new","project_id":"p1","type_id":"t1","title":"Trim me","status_id":"s1","rank":"a3"})");
    draft.estimate = 2.0;
    draft.labelIds = {"l1"};
    draft.priority = WorkPriority::high;
    // With no status given the status_id column disappears entirely.
    EXPECT_EQ(draft.toInsert("new", "a3", std::nullopt).dump(),
              R"({"id":"new","project_id":"p1","type_id":"t1","title":"Trim me","priority":"high","estimate":2,"label_ids":["l1"],"rank":"a3"})");
}

TEST(WorkItemRecord, EqualityFollowsClassAndDeepValues) {
    const auto a = WorkItemSummary::fromRow(
        with(with(baseRow(), "label_ids", Json::array({"x", "y"})), "custom", Json::parse(R"({"a":1,"b":[1,2]})")));
    // The JSON type compares objects in insertion order, so its own comparison would call these
    // two different. The record has to compare by key, and its hash must ignore the order in the
    // same way.
    auto reordered = a;
    reordered.custom = Json::parse(R"({"b":[1,2],"a":1})");
    EXPECT_EQ(a, reordered);
    EXPECT_EQ(a.hash(), reordered.hash());
    auto labels = a;
    // Labels are an ordered list: the same two in another order make another record.
    labels.labelIds = {"y", "x"};
    EXPECT_FALSE(a == labels);
    const WorkItem item = WorkItem::of(a, std::nullopt);
    EXPECT_FALSE(item == a);
    // The cast selects the comparison of the base class, which must still notice that the object
    // is a full item and not a plain summary.
    EXPECT_FALSE(static_cast<const WorkItemSummary &>(item) == a);
    EXPECT_EQ(item, WorkItem::fromRow(item.toRow()));
}

TEST(WorkItemRecord, RowRoundTripHoldsForRandomItems) {
    // A fixed seed makes each run draw the same items, so a failure can be repeated.
    std::mt19937 rng(57);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % n); };
    for (int i = 0; i < 300; ++i) {
        WorkRow row = baseRow();
        row["number"] = pick(2) ? Json(pick(1'000'000)) : Json();
        row["status_category"] = std::vector<const char *>{"not_started", "started", "done", "canceled"}[pick(4)];
        row["priority"] = std::vector<const char *>{"none", "low", "medium", "high", "urgent"}[pick(5)];
        // About a third are null, a third whole numbers and a third quarters up to 24.75. Quarters
        // are exact in binary, so comparing after the trip needs no tolerance.
        row["estimate"] = pick(3) == 0 ? Json() : (pick(2) ? Json(pick(20)) : Json(pick(100) / 4.0));
        // Days stop at 28 so that every month has them.
        row["due_date"] = pick(2) ? Json() : Json(WorkDate{2000 + pick(50), 1 + pick(12), 1 + pick(28)}.toJson().toStdString());
        row["label_ids"] = pick(2) ? Json::array({"l" + std::to_string(pick(9))}) : Json::array();
        row["custom"] = Json::parse(R"({"f":)" + std::to_string(pick(10)) + "}");
        // The result stays below 2 to the 52nd, about 4.5e15 microseconds or the year 2112, well
        // inside what a time can hold.
        const qint64 micros = (static_cast<qint64>(rng()) << 20) ^ rng();
        row["updated_at"] = pick(2) ? Json(micros) : Json(formatWorkTime(micros).toStdString());
        row["description"] = pick(2) ? Json("text") : Json();
        const WorkItem item = WorkItem::fromRow(row);
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(WorkItem::fromRow(item.toRow()), item);
        // The qualified call writes the row of the base class even though the object is an item;
        // reading it must give the summary that the source row gives directly.
        EXPECT_EQ(WorkItemSummary::fromRow(item.WorkItemSummary::toRow()), WorkItemSummary::fromRow(row));
    }
}

TEST(WorkItemGroup, PresetsTheGroupsFieldValues) {
    // With one status the preset names just that one. With several, the first becomes the status
    // and the whole list is added beside it.
    WorkItemGroup status{.by = "status", .value = QStringLiteral("s1"), .statusIds = {"s1"}};
    EXPECT_EQ(status.preset().dump(), R"({"status_id":"s1"})");
    EXPECT_EQ(status.id(), "status:s1");
    status.statusIds = {"s1", "s2"};
    EXPECT_EQ(status.preset().dump(), R"({"status_id":"s1","status_ids":["s1","s2"]})");
    const WorkItemGroup unassigned{.by = "assignee"};
    // No assignee is preset as an explicit null, whereas a priority group without a value presets
    // the word "none" and a custom field without a value presets nothing.
    EXPECT_EQ(unassigned.preset().dump(), R"({"assignee_id":null})");
    EXPECT_EQ(unassigned.id(), "assignee:");
    EXPECT_EQ((WorkItemGroup{.by = "priority", .value = WorkPriority::high}.id()), "priority:high");
    EXPECT_EQ(WorkItemGroup{.by = "priority"}.preset().dump(), R"({"priority":"none"})");
    // What follows "cf:" is the key inside the custom map.
    EXPECT_EQ((WorkItemGroup{.by = "cf:f1", .value = Json("x")}.preset().dump()), R"({"custom":{"f1":"x"}})");
    EXPECT_TRUE(WorkItemGroup{.by = "cf:f1"}.preset().empty());
    EXPECT_EQ(WorkItemGroup{}.id(), ":");
}

}  // namespace
}  // namespace vantery::work
