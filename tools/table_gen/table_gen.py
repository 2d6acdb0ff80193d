#!/usr/bin/env python3
"""Generates the table classes, row records and companions of the local databases.

Reads every *.tables declaration file given on the command line (format: README.md beside
this script) and writes, into the output directory:
  <name>_tables.h / <name>_tables.cpp   for each declaration file
  <db>_database_members.inc / .cpp      the entity getters of OrgDatabase, UserDatabase, FilesDatabase
  tables_fwd.h                          forward declarations of every generated type
Files whose content did not change are left untouched, so a rebuild stays small.
"""

import argparse
import os
import re
import sys

DATABASES = {"org": "OrgDatabase", "user": "UserDatabase", "files": "FilesDatabase"}
INCLUDE_DIR = "vantery/core/local_db/schema"
SQL_TYPES = {"text": "TEXT", "integer": "INTEGER", "bool": "INTEGER", "real": "REAL", "blob": "BLOB"}
SCHEMA_TYPES = {"text": "text", "integer": "integer", "bool": "boolean", "real": "real", "blob": "blob"}
CPP_TYPES = {"text": "QString", "integer": "qint64", "bool": "bool", "real": "double", "blob": "QByteArray"}
READERS = {"text": "readText", "integer": "readInteger", "bool": "readBool", "real": "readReal", "blob": "readBlob"}
CONVERTERS = {
    "StringList": ("StringListConverter", "QStringList"),
    "IntList": ("IntListConverter", "QList<qint64>"),
    "DoubleList": ("DoubleListConverter", "QList<double>"),
    "JsonMap": ("JsonMapConverter", "JsonMap"),
    "JsonList": ("JsonListConverter", "JsonList"),
}
KINDS = {"insert": "insert", "update": "update", "delete": "remove"}
CPP_KEYWORDS = {"delete", "new", "default", "class", "struct", "union", "private", "public", "protected",
                "namespace", "template", "typename", "operator", "this", "true", "false", "int", "long",
                "short", "char", "bool", "double", "float", "void", "auto", "register", "export", "switch",
                "case", "break", "continue", "return", "for", "while", "do", "if", "else", "goto", "enum",
                "const", "static", "virtual", "friend", "inline", "signed", "unsigned", "sizeof", "typedef",
                "using", "explicit", "mutable", "volatile", "extern", "try", "catch", "throw", "and", "or",
                "not", "xor", "signals", "slots", "emit"}
# Members of a table class that a column getter must not hide.
RESERVED_TABLE_MEMBERS = {"map", "mapIndexed", "mapAll", "columns", "primaryKey", "uniqueKeys", "schema",
                          "tableSchema", "createAlias", "validateIntegrity", "aliasedName", "actualTableName",
                          "attachedDatabase", "entityKind", "entityName", "createStatement", "checkColumns",
                          "insertSql", "upsertSql", "checkedColumns", "updateSql", "keyCondition", "sameTable", "resultIndexes",
                          "valueAt"}
MIRROR_COLUMNS = ["server_updated_at integer?", "local_state text default='synced' enum=LocalState",
                  "fetched_at integer?"]


class DeclError(Exception):
    pass


def camel(snake):
    head, *rest = snake.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


def upper_camel(name):
    c = camel(name)
    return c[:1].upper() + c[1:]


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def tokenize(line, where):
    """Splits on blanks; {...} groups (braces removed) and '...' quotes stay one token."""
    tokens, cur, depth, quote = [], "", 0, False
    i = 0
    while i < len(line):
        ch = line[i]
        if quote:
            cur += ch
            if ch == "'":
                if i + 1 < len(line) and line[i + 1] == "'":
                    cur += "'"
                    i += 1
                else:
                    quote = False
        elif depth:
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
                if depth == 0:
                    i += 1
                    continue
            cur += ch
        elif ch == "'":
            quote = True
            cur += ch
        elif ch == "{":
            depth = 1
        elif ch.isspace():
            if cur:
                tokens.append(cur)
            cur = ""
        else:
            cur += ch
        i += 1
    if quote or depth:
        raise DeclError(f"{where}: unclosed quote or brace")
    if cur:
        tokens.append(cur)
    return tokens


def parse_options(tokens, where, allowed):
    opts = {}
    for t in tokens:
        key, eq, value = t.partition("=")
        if key not in allowed:
            raise DeclError(f"{where}: unknown option '{key}'")
        if key == "notify":
            opts.setdefault("notify", []).append(value)
        else:
            opts[key] = value if eq else True
    return opts


class Column:
    def __init__(self, tokens, where, in_sql_table):
        if len(tokens) < 2:
            raise DeclError(f"{where}: a column needs a name and a type")
        self.name = tokens[0]
        kind = tokens[1]
        self.nullable = kind.endswith("?")
        kind = kind.rstrip("?")
        if kind not in SQL_TYPES:
            raise DeclError(f"{where}: unknown type '{kind}'")
        self.kind = kind
        opts = parse_options(tokens[2:], where,
                             {"default", "check", "autoincrement", "unique", "enum", "conv", "sql", "fixed"})
        self.default = opts.get("default")
        self.check = opts.get("check")
        self.autoincrement = bool(opts.get("autoincrement"))
        self.unique = bool(opts.get("unique"))
        self.enum = opts.get("enum")
        self.conv = opts.get("conv")
        self.fixed = opts.get("fixed")
        self.sql = opts.get("sql")
        if self.conv and self.conv not in CONVERTERS:
            raise DeclError(f"{where}: unknown converter '{self.conv}'")
        if (self.enum or self.conv) and kind != "text":
            raise DeclError(f"{where}: converted columns are text")
        if in_sql_table:
            text = self.sql or ""
            self.nullable = "NOT NULL" not in text
            self.sql_primary = "PRIMARY KEY" in text
        else:
            if self.sql:
                raise DeclError(f"{where}: sql= is only for tables declared in SQL")
            self.sql_primary = False
        self.field = camel(self.name)
        self.getter = self.field + "Column" if self.field in RESERVED_TABLE_MEMBERS else self.field
        self.member = self.field + "_" if self.field in CPP_KEYWORDS else self.field
        if self.member != self.field:
            self.getter = self.member

    @property
    def converted(self):
        return bool(self.enum or self.conv)

    def converter(self):
        if self.enum:
            return self.enum + "Converter"
        if self.conv:
            return CONVERTERS[self.conv][0]
        return None

    def base_type(self):
        if self.enum:
            return self.enum
        if self.conv:
            return CONVERTERS[self.conv][1]
        return CPP_TYPES[self.kind]

    def cpp_type(self):
        t = self.base_type()
        return f"std::optional<{t}>" if self.nullable else t

    def required_by_insert_ctor(self, sql_table):
        if sql_table:
            return not self.nullable and not self.sql_primary
        return not self.nullable and self.default is None and not self.autoincrement


class Table:
    def __init__(self, kind, tokens, where, path):
        self.kind = kind  # table, sqltable, fts5
        self.name = tokens[0]
        self.source = path
        opts = parse_options(tokens[1:], where,
                             {"db", "member", "class", "row", "companion", "mirror", "module"})
        self.db = opts.get("db")
        if self.db not in DATABASES:
            raise DeclError(f"{where}: db= must be one of {', '.join(DATABASES)}")
        self.member = opts.get("member") or camel(self.name)
        default_class = "$" + upper_camel(self.member) + "Table" if kind == "table" else upper_camel(self.name)
        self.cls = opts.get("class") or default_class
        self.row = opts.get("row")
        if not self.row:
            raise DeclError(f"{where}: row= is required")
        self.companion = None
        if kind == "table":
            self.companion = opts.get("companion") or upper_camel(self.member) + "Companion"
        self.module = opts.get("module")
        if kind == "fts5" and not self.module:
            raise DeclError(f"{where}: an fts5 table needs module=")
        self.columns = []
        self.primary_key = []
        self.unique_keys = []
        self.row_copy_with = []
        # Columns the companion never writes, values its insert constructor sets itself, and
        # nullable columns its insert constructor takes as mandatory arguments.
        self.companion_skips = []
        self.insert_sets = {}
        self.insert_requires = []
        self.companion_copy_with = False
        mirror = opts.get("mirror")
        if mirror not in (None, True, "server"):
            raise DeclError(f"{where}: mirror takes no value or 'server'")
        # Rows that come only from the server: nothing on the device sets their local state.
        self.server_rows = mirror == "server"
        if mirror:
            for decl in MIRROR_COLUMNS:
                self.columns.append(Column(decl.split(), where, False))

    @property
    def sql_declared(self):
        return self.kind != "table"

    def column(self, name, where):
        for c in self.columns:
            if c.name == name:
                return c
        raise DeclError(f"{where}: no column '{name}' in {self.name}")

    def finish(self, where):
        if not self.columns:
            raise DeclError(f"{where}: table {self.name} has no columns")
        if len(self.columns) > 64:
            raise DeclError(f"{where}: table {self.name} has more than 64 columns")
        if any(c.name == "rowid" for c in self.columns):
            raise DeclError(f"{where}: table {self.name} declares 'rowid', which is SQLite's own")
        if self.server_rows:
            if "local_state" in self.insert_sets:
                raise DeclError(f"{where}: {self.name} is mirror=server; its companion never sets local_state")
            if "local_state" not in self.companion_skips:
                self.companion_skips = self.companion_skips + ["local_state"]
        if self.kind == "sqltable":
            self.primary_key = [c.name for c in self.columns if c.sql_primary]
        auto = [c for c in self.columns if c.autoincrement]
        if auto:
            self.primary_key = [auto[0].name]
        single_int_key = (len(self.primary_key) == 1 and
                          self.column(self.primary_key[0], where).kind == "integer")
        self.has_rowid_slot = self.kind == "table" and not single_int_key


class Statement:
    def __init__(self, kind, tokens, where, path):
        self.kind = kind
        self.name = tokens[0]
        self.source = path
        opts = parse_options(tokens[1:], where, {"db", "member", "sql", "notify"})
        self.db = opts.get("db")
        if self.db not in DATABASES:
            raise DeclError(f"{where}: db= must be one of {', '.join(DATABASES)}")
        self.member = opts.get("member") or camel(self.name)
        self.sql = opts.get("sql")
        if not self.sql:
            raise DeclError(f"{where}: sql= is required")
        self.rules = []
        for rule in opts.get("notify", []):
            lhs, arrow, rhs = rule.partition("->")
            if not arrow:
                raise DeclError(f"{where}: notify needs 'table:kind -> table:kind ...'")
            on_table, _, on_kind = lhs.strip().partition(":")
            targets = []
            for t in rhs.split():
                table, _, kind = t.partition(":")
                if kind not in KINDS:
                    raise DeclError(f"{where}: unknown update kind '{kind}'")
                targets.append((table, KINDS[kind]))
            if on_kind != "*" and on_kind not in KINDS:
                raise DeclError(f"{where}: unknown update kind '{on_kind}'")
            self.rules.append((on_table, None if on_kind == "*" else KINDS[on_kind], targets))


class Enum:
    def __init__(self, tokens, where, path):
        if len(tokens) < 2:
            raise DeclError(f"{where}: an enum needs values")
        self.name = tokens[0]
        self.values = tokens[1:]
        self.source = path


def parse_file(path):
    items = []
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        stripped = raw.strip()
        if not stripped or stripped.startswith("#"):
            continue
        tokens = tokenize(stripped, where)
        if not raw[0].isspace():
            if current:
                current.finish(where)
                current = None
            word, rest = tokens[0], tokens[1:]
            if not rest:
                raise DeclError(f"{where}: '{word}' needs a name")
            if word in ("table", "sqltable", "fts5"):
                current = Table(word, rest, where, path)
                items.append(current)
            elif word in ("index", "trigger"):
                items.append(Statement(word, rest, where, path))
            elif word == "enum":
                items.append(Enum(rest, where, path))
            else:
                raise DeclError(f"{where}: unknown declaration '{word}'")
            continue
        if not current:
            raise DeclError(f"{where}: indented line outside a table")
        word = tokens[0]
        if word in ("primary_key", "unique"):
            names = [n for n in " ".join(tokens[1:]).replace(",", " ").split()]
            for n in names:
                current.column(n, where)
            if word == "primary_key":
                current.primary_key = names
            else:
                current.unique_keys.append(names)
        elif word == "companion_copy_with":
            if not current.companion:
                raise DeclError(f"{where}: {current.name} has no companion")
            current.companion_copy_with = True
        elif word in ("companion_skips", "insert_requires"):
            for n in tokens[1:]:
                current.column(n, where)
            setattr(current, word, tokens[1:])
        elif word == "insert_sets":
            for t in tokens[1:]:
                n, eq, v = t.partition("=")
                if not eq:
                    raise DeclError(f"{where}: insert_sets needs column=value")
                current.column(n, where)
                current.insert_sets[n] = v
        elif word == "row_copy_with":
            for n in tokens[1:]:
                current.column(n, where)
            current.row_copy_with = tokens[1:]
        else:
            current.columns.append(Column(tokens, where, current.sql_declared))
    if current:
        current.finish(f"{path}:end")
    return items


# ---------------------------------------------------------------- code emission

def emit_enum_header(e):
    values = ", ".join(v + "_" if v in CPP_KEYWORDS else v for v in e.values)
    fn = e.name[:1].lower() + e.name[1:] + "FromName"
    return f"""enum class {e.name} {{ {values} }};
QString toName({e.name} value);
// The value whose name is `name`; a name no value bears is a read error.
{e.name} {fn}(const QString &name);
struct {e.name}Converter {{
    using Type = {e.name};
    static QString toSql({e.name} value) {{ return toName(value); }}
    static {e.name} fromSql(const QString &text) {{ return {fn}(text); }}
}};
inline QString fieldText({e.name} value) {{ return QStringLiteral("{e.name}.") + toName(value); }}
inline nlohmann::ordered_json jsonField({e.name} value) {{ return jsonField(toName(value)); }}
inline size_t hashField(size_t seed, {e.name} value) {{ return qHash(int(value), seed); }}
"""


def emit_enum_source(e):
    fn = e.name[:1].lower() + e.name[1:] + "FromName"
    cases = "\n".join(f'        case {e.name}::{v + "_" if v in CPP_KEYWORDS else v}: return QStringLiteral("{v}");'
                      for v in e.values)
    checks = "\n".join(f'    if (name == QLatin1String("{v}")) return {e.name}::{v + "_" if v in CPP_KEYWORDS else v};'
                       for v in e.values)
    return f"""QString toName({e.name} value) {{
    switch (value) {{
{cases}
    }}
    return {{}};
}}

{e.name} {fn}(const QString &name) {{
{checks}
    throw DataReadException(QStringLiteral("{e.name} has no value named ") + name);
}}
"""


def companion_slots(t):
    slots = [(c.member, c.cpp_type()) for c in t.columns]
    if t.has_rowid_slot:
        slots.append(("rowid", "std::optional<qint64>"))
    return slots


def insert_params(t):
    """The insert constructor's mandatory and optional arguments. Automatic keys and fixed
    columns are never given, so they take no argument."""
    given = [c for c in t.columns if not c.autoincrement and c.fixed is None and c.name not in t.insert_sets]
    required = [c for c in given if c.required_by_insert_ctor(False) or c.name in t.insert_requires]
    return (required, [c for c in given if c not in required])


def json_shape_checks(t, skipped):
    """Statements that note JSON map and list values of the wrong JSON type (their C++ type
    holds any JSON value), and the argument that hands the notes to checkColumns."""
    checks = [f"    checkJsonShape<{c.converter()}>(shapes, {cpp_string(c.field)}, {cpp_string(c.name)}, value.{c.member});\n"
              for c in t.columns if c.conv in ("JsonMap", "JsonList") and c.name not in skipped]
    if not checks:
        return "", ""
    return "    std::vector<InvalidDataException::Failure> shapes;\n" + "".join(checks), ", std::move(shapes)"


def insert_set_expr(c, value):
    if c.enum:
        return f"{c.enum}::{value}"
    if c.kind == "text" and not c.conv:
        return f"QStringLiteral({cpp_string(value)})"
    return value


def to_sql_expr(c, expr):
    if c.converted:
        return f"sqlValue({c.converter()}::toSql({expr}))"
    return f"sqlValue({expr})"


def emit_table_header(t):
    out = []
    # Row record.
    fields = []
    for c in t.columns:
        init = ""
        if not c.nullable and c.base_type() in ("qint64", "double"):
            init = " = 0"
        elif not c.nullable and c.base_type() == "bool":
            init = " = false"
        elif not c.nullable and c.enum:
            init = "{}"
        fields.append(f"    {c.cpp_type()} {c.member}{init};")
    copy = ""
    if t.row_copy_with:
        params = ", ".join(f"Value<{t.column(n, '').cpp_type()}> {t.column(n, '').member} = {{}}"
                           for n in t.row_copy_with)
        copy = f"    // A copy with the given fields replaced.\n    {t.row} copyWith({params}) const;\n"
    out.append(f"""// One row of {t.name}.
struct {t.row} {{
{chr(10).join(fields)}

    // Column values for a write; with nullToAbsent, NULL fields are left out.
    ColumnValues toColumns(bool nullToAbsent = false) const;
    nlohmann::ordered_json toJson() const;
    QString toString() const;
    size_t hash(size_t seed = 0) const;
{copy}    friend bool operator==(const {t.row} &, const {t.row} &) = default;
    friend size_t qHash(const {t.row} &row, size_t seed = 0) {{ return row.hash(seed); }}
}};
""")
    # Companion.
    if t.companion:
        slots = [f"    Value<{c.cpp_type()}> {c.member};" for c in t.columns]
        if t.has_rowid_slot:
            slots.append("    // SQLite's row id; nothing sets it, and it is never written.")
            slots.append("    Value<std::optional<qint64>> rowid;")
        req, opt = insert_params(t)
        params = [f"{c.cpp_type()} {c.member}" for c in req] + \
                 [f"Value<{c.cpp_type()}> {c.member} = {{}}" for c in opt]
        companion_copy = ""
        if t.companion_copy_with:
            slots_cw = companion_slots(t)
            cw = ", ".join(f"std::optional<Value<{ty}>> {m} = std::nullopt" for m, ty in slots_cw)
            companion_copy = (f"    // A copy with the given slots replaced (std::nullopt keeps a slot; an absent\n"
                              f"    // Value makes it absent).\n    {t.companion} copyWith({cw}) const;\n")
        out.append(f"""// A partial row of {t.name}: every column absent unless given.
struct {t.companion} {{
{chr(10).join(slots)}

    // The columns an insert must have as arguments, the others optional.
    static {t.companion} insert({", ".join(params)});
{companion_copy}    // Only the present slots, in column order.
    ColumnValues toColumns() const;
    QString toString() const;
    size_t hash(size_t seed = 0) const;
    friend bool operator==(const {t.companion} &, const {t.companion} &) = default;
    friend size_t qHash(const {t.companion} &value, size_t seed = 0) {{ return value.hash(seed); }}
}};
""")
    # Table class.
    getters = "\n".join(f"    Column {c.getter}() const {{ return Column{{this, {i}}}; }}"
                        for i, c in enumerate(t.columns))
    convs = "\n".join(f"    using $converter{c.field} = {c.converter()};" for c in t.columns if c.converted)
    comp = ""
    if t.companion:
        comp = f"""    using Companion = {t.companion};
    void validateIntegrity(const {t.companion} &value, bool isInserting) const;
    // The value's columns, after the same check.
    ColumnValues checkedColumns(const {t.companion} &value, bool isInserting) const;
"""
    out.append(f"""// The table {t.name}.
class {t.cls} final : public GeneratedTable {{
public:
    using Row = {t.row};
{comp}    static const TableSchema &tableSchema();
    explicit {t.cls}(const GeneratedDatabase *database = nullptr, QString alias = {{}})
        : GeneratedTable(tableSchema(), database, std::move(alias)) {{}}
    {t.cls} createAlias(const QString &alias) const {{ return {t.cls}(attachedDatabase(), alias); }}

    {t.row} map(const SqlRowView &row, const QString &tablePrefix = {{}}) const;
    {t.row} mapIndexed(const std::vector<SqlValue> &values, const std::vector<int> &indexes) const;
    std::vector<{t.row}> mapAll(const SqlResultSet &result, const QString &tablePrefix = {{}}) const;
    void validateIntegrity(const {t.row} &value, bool isInserting) const;
    bool operator==(const {t.cls} &other) const {{ return sameTable(other); }}

{getters}
{convs}
}};
""")
    return "\n".join(out)


def emit_schema_literal(t):
    cols = []
    for c in t.columns:
        constraint = "UNIQUE" if c.unique else None
        cols.append("        ColumnSchema{%s, %s, SqlType::%s, %s, %s, %s, %s, %s, %s, %s, %s}," % (
            cpp_string(c.name), cpp_string(c.field), SCHEMA_TYPES[c.kind],
            "true" if c.nullable else "false",
            "true" if (not c.nullable and c.default is None and not c.autoincrement and not c.sql_primary) else "false",
            cpp_string(c.default) if c.default is not None else "nullptr",
            cpp_string(c.check) if c.check else "nullptr",
            cpp_string(constraint) if constraint else "nullptr",
            "true" if c.autoincrement else "false",
            "true" if c.converted else "false",
            cpp_string(c.sql) if c.sql else "nullptr"))
    idx = {c.name: i for i, c in enumerate(t.columns)}
    pk = ", ".join(str(idx[n]) for n in t.primary_key)
    uks = ", ".join("{" + ", ".join(str(idx[n]) for n in u) + "}" for u in t.unique_keys)
    kind = "EntityKind::virtualTable" if t.kind == "fts5" else "EntityKind::table"
    return f"""const TableSchema &{t.cls}::tableSchema() {{
    static const TableSchema schema{{
        {cpp_string(t.name)}, {kind}, {"true" if t.sql_declared else "false"},
        {{
{chr(10).join(cols)}
        }},
        {{{pk}}},
        {{{uks}}},
        {cpp_string(t.module) if t.module else "nullptr"},
        {"true" if t.has_rowid_slot else "false"}}};
    return schema;
}}
"""


def emit_table_source(t):
    out = [emit_schema_literal(t)]
    # Row toColumns.
    lines = []
    for i, c in enumerate(t.columns):
        if c.nullable:
            lines.append(f"""    if ({c.member}) {{
        out.emplace_back({i}, {to_sql_expr(c, '*' + c.member)});
    }} else if (!nullToAbsent) {{
        out.emplace_back({i}, nullptr);
    }}""")
        else:
            lines.append(f"    out.emplace_back({i}, {to_sql_expr(c, c.member)});")
    out.append(f"""ColumnValues {t.row}::toColumns(bool nullToAbsent) const {{
    (void)nullToAbsent;
    ColumnValues out;
    out.reserve({len(t.columns)});
{chr(10).join(lines)}
    return out;
}}
""")
    key = (lambda c: c.name) if t.sql_declared else (lambda c: c.field)
    json_lines = "\n".join(f'    out[{cpp_string(key(c))}] = jsonField({c.member});' for c in t.columns)
    out.append(f"""nlohmann::ordered_json {t.row}::toJson() const {{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
{json_lines}
    return out;
}}
""")
    text_parts = " +\n           QStringLiteral(\", \") + ".join(
        f'QStringLiteral("{c.field}: ") + fieldText({c.member})' for c in t.columns)
    out.append(f"""QString {t.row}::toString() const {{
    return QStringLiteral("{t.row}(") + {text_parts} + QLatin1Char(')');
}}
""")
    hash_lines = "\n".join(f"    seed = combineHash(seed, hashField(0, {c.member}));" for c in t.columns)
    out.append(f"""size_t {t.row}::hash(size_t seed) const {{
{hash_lines}
    return seed;
}}
""")
    if t.row_copy_with:
        cols = [t.column(n, "") for n in t.row_copy_with]
        params = ", ".join(f"Value<{c.cpp_type()}> {c.member}" for c in cols)
        sets = "\n".join(f"    if ({c.member}.present()) {{\n        copy.{c.member} = {c.member}.value();\n    }}"
                         for c in cols)
        out.append(f"""{t.row} {t.row}::copyWith({params}) const {{
    {t.row} copy = *this;
{sets}
    return copy;
}}
""")
    # Companion.
    if t.companion:
        req, opt = insert_params(t)
        params = [f"{c.cpp_type()} {c.member}" for c in req] + [f"Value<{c.cpp_type()}> {c.member}" for c in opt]
        sets = "\n".join([f"    out.{c.member} = std::move({c.member});" for c in req + opt] +
                         [f"    out.{t.column(n, '').member} = {insert_set_expr(t.column(n, ''), v)};"
                          for n, v in t.insert_sets.items()])
        out.append(f"""{t.companion} {t.companion}::insert({", ".join(params)}) {{
    {t.companion} out;
{sets}
    return out;
}}
""")
        lines = []
        for i, c in enumerate(t.columns):
            if c.fixed is not None:
                lines.append(f"    out.emplace_back({i}, SqlValue(qint64({c.fixed})));  // always this value")
                continue
            if c.name in t.companion_skips:
                continue
            if c.nullable:
                inner = to_sql_expr(c, f"*{c.member}.value()")
                lines.append(f"""    if ({c.member}.present()) {{
        if ({c.member}.value()) {{
            out.emplace_back({i}, {inner});
        }} else {{
            out.emplace_back({i}, nullptr);
        }}
    }}""")
            else:
                lines.append(f"""    if ({c.member}.present()) {{
        out.emplace_back({i}, {to_sql_expr(c, c.member + '.value()')});
    }}""")
        out.append(f"""ColumnValues {t.companion}::toColumns() const {{
    ColumnValues out;
    out.reserve({len(t.columns)});
{chr(10).join(lines)}
    return out;
}}
""")
        members = [(c.field, c.member) for c in t.columns]
        if t.has_rowid_slot:
            members.append(("rowid", "rowid"))
        text_parts = " +\n           QStringLiteral(\", \") + ".join(
            f'QStringLiteral("{f}: ") + fieldText({m})' for f, m in members)
        out.append(f"""QString {t.companion}::toString() const {{
    return QStringLiteral("{t.companion}(") + {text_parts} + QLatin1Char(')');
}}
""")
        hash_lines = "\n".join(f"    seed = combineHash(seed, hashField(0, {m}));" for _, m in members)
        out.append(f"""size_t {t.companion}::hash(size_t seed) const {{
{hash_lines}
    return seed;
}}
""")
        if t.companion_copy_with:
            slots_cw = companion_slots(t)
            cw = ", ".join(f"std::optional<Value<{ty}>> {m}" for m, ty in slots_cw)
            sets = "\n".join(f"    if ({m}) {{\n        copy.{m} = std::move(*{m});\n    }}" for m, _ in slots_cw)
            out.append(f"""{t.companion} {t.companion}::copyWith({cw}) const {{
    {t.companion} copy = *this;
{sets}
    return copy;
}}
""")
        shapes, shaped = json_shape_checks(t, t.companion_skips)
        out.append(f"""void {t.cls}::validateIntegrity(const {t.companion} &value, bool isInserting) const {{
{shapes}    checkColumns(value.toColumns(), isInserting, [&value] {{ return value.toString(); }}{shaped});
}}

ColumnValues {t.cls}::checkedColumns(const {t.companion} &value, bool isInserting) const {{
{shapes}    ColumnValues columns = value.toColumns();
    checkColumns(columns, isInserting, [&value] {{ return value.toString(); }}{shaped});
    return columns;
}}
""")
    # Table mapping.
    reads = []
    for i, c in enumerate(t.columns):
        v = f"valueAt(values, indexes[{i}])"
        if c.converted:
            expr = f"readConverted<{c.converter()}>({v}, {cpp_string(c.name)})"
        else:
            expr = f"{READERS[c.kind]}({v}, {cpp_string(c.name)})"
        if c.nullable:
            expr = f"isNull({v}) ? std::nullopt : std::optional<{c.base_type()}>({expr})"
        reads.append(f"    row.{c.member} = {expr};")
    row_shapes, row_shaped = json_shape_checks(t, [])
    out.append(f"""{t.row} {t.cls}::mapIndexed(const std::vector<SqlValue> &values, const std::vector<int> &indexes) const {{
    {t.row} row;
{chr(10).join(reads)}
    return row;
}}

{t.row} {t.cls}::map(const SqlRowView &row, const QString &tablePrefix) const {{
    return mapIndexed(row.values, resultIndexes(row.columns, tablePrefix));
}}

std::vector<{t.row}> {t.cls}::mapAll(const SqlResultSet &result, const QString &tablePrefix) const {{
    const std::vector<int> indexes = resultIndexes(result.columns, tablePrefix);
    std::vector<{t.row}> rows;
    rows.reserve(result.rows.size());
    for (const auto &values : result.rows) {{
        rows.push_back(mapIndexed(values, indexes));
    }}
    return rows;
}}

void {t.cls}::validateIntegrity(const {t.row} &value, bool isInserting) const {{
{row_shapes}    checkColumns(value.toColumns(true), isInserting, [&value] {{ return value.toString(); }}{row_shaped});
}}
""")
    return "\n".join(out)


def header_name(path):
    return os.path.splitext(os.path.basename(path))[0] + "_tables"


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


GENERATED_NOTE = "// Generated by tools/table_gen from the declarations in {src}. Do not edit.\n"


def generate(files, out_dir):
    parsed = {}
    enum_home = {}
    for path in files:
        items = parse_file(path)
        parsed[path] = items
        for it in items:
            if isinstance(it, Enum):
                if it.name in enum_home:
                    raise DeclError(f"{path}: enum {it.name} declared twice")
                enum_home[it.name] = path
    names = {}
    for path, items in parsed.items():
        for it in items:
            if isinstance(it, (Table, Statement)):
                key = (it.db, it.name)
                if key in names:
                    raise DeclError(f"{path}: {it.name} declared twice in the {it.db} database")
                names[key] = path
    for path, items in parsed.items():
        for it in items:
            if isinstance(it, Table):
                for c in it.columns:
                    if c.enum and c.enum not in enum_home:
                        raise DeclError(f"{path}: enum {c.enum} is not declared")

    os.makedirs(out_dir, exist_ok=True)
    fwd = ["#pragma once", "", GENERATED_NOTE.format(src="*.tables").rstrip(), "",
           "namespace vantery::local_db {", ""]
    for path, items in parsed.items():
        base = header_name(path)
        src = os.path.basename(path)
        includes = set()
        for it in items:
            if isinstance(it, Table):
                for c in it.columns:
                    if c.enum and enum_home[c.enum] != path:
                        includes.add(f'#include "{INCLUDE_DIR}/{header_name(enum_home[c.enum])}.h"')
        h = ["#pragma once", "", GENERATED_NOTE.format(src=src).rstrip(), "",
             '#include "vantery/core/local_db/access/generated_table.h"'] + sorted(includes) + [
             "", "#include <optional>", "#include <vector>", "", "namespace vantery::local_db {", ""]
        cpp = [GENERATED_NOTE.format(src=src).rstrip(), "", f'#include "{INCLUDE_DIR}/{base}.h"', "",
               "namespace vantery::local_db {", ""]
        for it in items:
            if isinstance(it, Enum):
                h.append(emit_enum_header(it))
                cpp.append(emit_enum_source(it))
                fwd.append(f"enum class {it.name};")
            elif isinstance(it, Table):
                h.append(emit_table_header(it))
                cpp.append(emit_table_source(it))
                fwd.append(f"struct {it.row};")
                if it.companion:
                    fwd.append(f"struct {it.companion};")
                fwd.append(f"class {it.cls};")
        h += ["}  // namespace vantery::local_db", ""]
        cpp += ["}  // namespace vantery::local_db", ""]
        write_if_changed(os.path.join(out_dir, base + ".h"), "\n".join(h))
        write_if_changed(os.path.join(out_dir, base + ".cpp"), "\n".join(cpp))
    fwd += ["", "}  // namespace vantery::local_db", ""]
    write_if_changed(os.path.join(out_dir, "tables_fwd.h"), "\n".join(fwd))

    for db, cls in DATABASES.items():
        entities = [(path, it) for path, items in parsed.items() for it in items
                    if isinstance(it, (Table, Statement)) and it.db == db]
        inc = [GENERATED_NOTE.format(src="*.tables").rstrip(),
               f"// Included inside the class {cls}: one getter per declared entity, made on first use.",
               "public:"]
        src = [GENERATED_NOTE.format(src="*.tables").rstrip(), "",
               f'#include "{INCLUDE_DIR}/{db}_database.h"', ""]
        for path in sorted({p for p, _ in entities}):
            src.append(f'#include "{INCLUDE_DIR}/{header_name(path)}.h"')
        src += ["", "namespace vantery::local_db {", "", f"{cls}::~{cls}() = default;", ""]
        storage = ["private:"]
        named = []
        rules = []
        for _, it in entities:
            if isinstance(it, Table):
                inc.append(f"    const {it.cls} &{it.member}() const;")
                storage.append(f"    mutable std::unique_ptr<SchemaEntity> m_{it.member};")
                src.append(f"""const {it.cls} &{cls}::{it.member}() const {{
    if (!m_{it.member}) {{
        m_{it.member} = std::make_unique<{it.cls}>(this);
    }}
    return static_cast<const {it.cls} &>(*m_{it.member});
}}
""")
            else:
                kind = "EntityKind::index" if it.kind == "index" else "EntityKind::trigger"
                inc.append(f"    const StoredStatementEntity &{it.member}() const;")
                storage.append(f"    mutable std::unique_ptr<SchemaEntity> m_{it.member};")
                src.append(f"""const StoredStatementEntity &{cls}::{it.member}() const {{
    if (!m_{it.member}) {{
        m_{it.member} = std::make_unique<StoredStatementEntity>(
            {kind}, QStringLiteral({cpp_string(it.name)}),
            QStringLiteral({cpp_string(it.sql)}));
    }}
    return static_cast<const StoredStatementEntity &>(*m_{it.member});
}}
""")
                for on_table, on_kind, targets in it.rules:
                    kind_expr = "std::nullopt" if on_kind is None else f"TableUpdateKind::{on_kind}"
                    tgt = ", ".join(f'TableUpdate{{QStringLiteral("{tt}"), TableUpdateKind::{tk}}}'
                                    for tt, tk in targets)
                    rules.append(f'        UpdateRule{{QStringLiteral("{on_table}"), {kind_expr}, {{{tgt}}}}},')
            named.append(f'        {{QStringLiteral("{it.name}"), &{it.member}()}},')
        inc.append("    // Every declared entity by its SQL name (declaration order, not creation order).")
        inc.append("    std::vector<std::pair<QString, const SchemaEntity *>> declaredEntities() const;")
        inc.append("    // One rule per trigger: writes it makes that watchers must hear about.")
        inc.append("    std::vector<UpdateRule> declaredUpdateRules() const;")
        inc += storage
        inc.append("public:")
        src.append(f"""std::vector<std::pair<QString, const SchemaEntity *>> {cls}::declaredEntities() const {{
    return {{
{chr(10).join(named)}
    }};
}}

std::vector<UpdateRule> {cls}::declaredUpdateRules() const {{
    return {{
{chr(10).join(rules)}
    }};
}}
""")
        src += ["}  // namespace vantery::local_db", ""]
        write_if_changed(os.path.join(out_dir, f"{db}_database_members.inc"), "\n".join(inc) + "\n")
        write_if_changed(os.path.join(out_dir, f"{db}_database_members.cpp"), "\n".join(src))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="output directory")
    ap.add_argument("files", nargs="+", help="declaration files (*.tables)")
    args = ap.parse_args()
    try:
        generate(sorted(args.files), args.out)
    except DeclError as e:
        print(f"table_gen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
