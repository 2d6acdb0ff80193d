#pragma once

// One local database read the way the app opens it, for tests that look at what an app
// stored: a connection of its own through the encrypting file layer, with the file's key and
// nothing else (the app's own setup writes), that only reads. The test probe reads a stopped
// app's files with it, and a running app's test hooks read its open databases with it.

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::local_db {

struct LocalCopyReading {
    // The rows of each statement, each row a list of its values: numbers, text, blobs as
    // hexadecimal text, null.
    QJsonArray results;
    // Why the reading stopped; empty when every statement ran.
    QString error;
    // Another process has the file open, which refuses it to every other one: nothing was read.
    bool heldElsewhere = false;
};

// Opens `file` (which must exist) on the calling thread and runs `statements`, one statement
// each, in order; a statement that would write is refused before it runs. Blocks; any thread.
LocalCopyReading readLocalCopy(const QString &file, const QByteArray &key, const QStringList &statements);

// The reader's answer: {"file": <the file exists>, "key": <its key exists>, "results": [...]}.
QJsonObject localCopyAnswer(bool file, bool key, const QJsonArray &results);

}  // namespace vantery::local_db
