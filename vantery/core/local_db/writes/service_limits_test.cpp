// Every text field of every mirrored table, written at 10 MB past the service's checks, reaches
// the local row cut to its limit. The walk goes over the tables' own columns, so a new table or
// column falls under it without being named here.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <cstring>

#include "vantery/core/local_db/mappers/server_row_mapping.h"
#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/local_db/writes/mirror_writes.h"

namespace vantery::local_db {
namespace {

const QString kHuge = QString(10 * 1024 * 1024, QLatin1Char('w'));

qsizetype characters(const QString &text) { return text.toUcs4().size(); }

// The longest text or key anywhere inside a JSON value.
qsizetype longestInside(const QJsonValue &value) {
    qsizetype longest = 0;
    if (value.isString()) return characters(value.toString());
    if (value.isArray()) {
        for (const QJsonValue &v : value.toArray()) longest = std::max(longest, longestInside(v));
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            longest = std::max({longest, characters(it.key()), longestInside(it.value())});
        }
    }
    return longest;
}

bool readsMap(ServerRead read) {
    return read == ServerRead::jsonMap || read == ServerRead::extraMap || read == ServerRead::jsonMapOrEmpty;
}

// What a member might write into one column: a plain text, or a JSON value with a huge text and a
// huge key inside, as JSON or as JSON text.
struct Hostile {
    QJsonValue text = kHuge;
    // One huge text each, and a key past the limit (any key past it is as long to lay out).
    QJsonObject inside{{QStringLiteral("t"), kHuge}, {QString(kServiceNestedLimit + 1, u'k'), 1}};
    QJsonValue map = inside;
    QJsonValue list = QJsonArray{inside};
    QJsonValue mapText = QString::fromUtf8(QJsonDocument(inside).toJson(QJsonDocument::Compact));
    QJsonValue listText = QString::fromUtf8(QJsonDocument(list.toArray()).toJson(QJsonDocument::Compact));

    std::vector<QJsonValue> of(const ServerField *field, const ColumnSchema &column) const {
        const bool plain = field ? !readsJson(field->read) : !column.converted;
        if (plain) return {text};
        if (field && readsMap(field->read)) return {map, mapText};
        return {list, listText};
    }
};

TEST(ServiceLimits, EveryTextAMemberWritesIsCutAsItIsRead) {
    // Kept whole here: their readers cut them where shown and say how much was not shown.
    const QSet<QString> keptWhole{QStringLiteral("messages.body"), QStringLiteral("messages.code"),
                                  QStringLiteral("work_items.description"), QStringLiteral("pages.body")};
    QSet<QString> seenWhole;
    QSet<QString> walked, tables;
    const Hostile hostile;
    for (const QString &table : mirroredTables()) {
        const ServerRowMapping &mapping = *mirrorOf(table).mapping;
        const TableSchema &schema = mapping.schema();
        tables.insert(QString::fromLatin1(schema.name));
        for (const ColumnSchema &column : schema.columns) {
            if (column.type != SqlType::text) continue;
            const ServerField *field = nullptr;
            for (const ServerField &f : mapping.fields) {
                if (std::strcmp(f.column, column.name) == 0) field = &f;
            }
            if (field && (field->read == ServerRead::intList || field->read == ServerRead::realList)) {
                continue;  // numbers only
            }
            const QString key = QString::fromLatin1(field ? field->key : column.name);
            const QString name = QString::fromLatin1(schema.name) + QLatin1Char('.') + QLatin1String(column.name);
            for (const QJsonValue &value : hostile.of(field, column)) {
                ServerRow row{{QStringLiteral("id"), QStringLiteral("r1")}, {key, value}};
                std::optional<MappedRow> mapped;
                try {
                    mapped = mapServerRow(mapping, row, 1);
                } catch (const ServerValueFormatException &) {
                    continue;  // the row is refused whole: nothing of it is shown
                }
                walked.insert(QString::fromLatin1(schema.name));
                for (const auto &[index, stored] : mapped->columns()) {
                    if (!std::holds_alternative<QString>(stored)) continue;
                    const ColumnSchema &out = schema.columns[size_t(index)];
                    const QString text = std::get<QString>(stored);
                    const QString outName =
                        QString::fromLatin1(schema.name) + QLatin1Char('.') + QLatin1String(out.name);
                    SCOPED_TRACE((name + QStringLiteral(" -> ") + outName).toStdString());
                    if (mapping.resolved().jsonText[size_t(index)]) {
                        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
                        const QJsonValue inside = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
                        EXPECT_LE(longestInside(inside), serviceNestedLimit(schema.name, key));
                        EXPECT_LT(text.size(), 64 * 1024);
                    } else if (serviceTextLimit(schema.name, QString::fromLatin1(out.name)) == 0) {
                        seenWhole.insert(outName);
                    } else {
                        EXPECT_LE(characters(text), serviceTextLimit(schema.name, QString::fromLatin1(out.name)));
                    }
                }
            }
        }
    }
    EXPECT_EQ(walked, tables);  // every table had a text read, none was refused whole
    EXPECT_EQ(seenWhole, keptWhole);
}

TEST(ServiceLimits, ACutKeepsWholeCharactersAndLeavesShortTextsAlone) {
    const QString face = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abcd"), 3, QStringLiteral("abc")},
        {face.repeated(3), 3, face.repeated(3)},  // six code units, three characters
        {face.repeated(4), 3, face.repeated(3)},
        {QStringLiteral("ab") + face, 3, QStringLiteral("ab") + face},
        {QStringLiteral("abc") + face, 3, QStringLiteral("abc")},
        {QString(QChar(0xD83D)).repeated(5), 3, QString(QChar(0xD83D)).repeated(3)},  // lone halves count one each
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cutToCharacters(c.text, c.limit), c.expected) << c.text.size();
    }
}

// A row another client left holds its card as JSON text: the text is read, its long texts cut, and
// the card kept; a row within every limit is passed on untouched.
TEST(ServiceLimits, JsonTextIsCutInsideAndShortRowsAreUntouched) {
    const ServerRowMapping &messages = *mirrorOf(QStringLiteral("messages")).mapping;
    const QString card = QStringLiteral(R"({"v":1,"body":[{"type":"text","text":"%1"}]})").arg(kHuge);
    const ServerRow cut = cutToServiceLimits(messages, {{QStringLiteral("id"), QStringLiteral("m")},
                                                        {QStringLiteral("card"), card}});
    ASSERT_TRUE(cut.value(QStringLiteral("card")).isObject());
    EXPECT_EQ(cut.value(QStringLiteral("card"))[QStringLiteral("body")][0][QStringLiteral("text")].toString().size(),
              kServiceNestedLimit);

    const ServerRow small{{QStringLiteral("id"), QStringLiteral("m")},
                          {QStringLiteral("card"), QStringLiteral(R"({"v":1,"z":2,"a":3})")},
                          {QStringLiteral("body"), kHuge}};
    EXPECT_EQ(cutToServiceLimits(messages, small), small);
}

}  // namespace
}  // namespace vantery::local_db
