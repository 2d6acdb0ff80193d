#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vantery::local_db {

// What the user wrote that the device could not store (its disk was full): it lives only in
// memory until a write succeeds, so a quit says how much would be lost and offers the text.
// UI thread only.
class UnstoredWrites : public QObject {
    Q_OBJECT
public:
    void hold(const QString &id, const QString &text);
    void release(const QString &id);
    int count() const { return int(_texts.size()); }
    // The texts in the order they were held.
    QStringList texts() const;

Q_SIGNALS:
    void changed();

private:
    QHash<QString, QString> _texts;
    QStringList _order;
};

// The process's one list.
UnstoredWrites &appUnstoredWrites();

}  // namespace vantery::local_db
