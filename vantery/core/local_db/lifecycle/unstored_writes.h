#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::local_db {

// The kinds of writes the user makes, as a quit warning and the next start count them.
enum class UnstoredKind { message, comment, workEdit, description, page, setting };
inline constexpr int kUnstoredKinds = 6;

// What the user wrote that the device could not store (its disk was full): it lives only in
// memory until a write succeeds, so a quit says how much would be lost and offers the text.
// UI thread only.
class UnstoredWrites : public QObject {
    Q_OBJECT
public:
    void hold(const QString &id, const QString &text, UnstoredKind kind);
    void release(const QString &id);
    int count() const { return int(_texts.size()); }
    // The text held under `id`, if any.
    std::optional<QString> text(const QString &id) const;
    // The texts in the order they were held (the empty ones left out).
    QStringList texts() const;
    // How many are held of each kind, indexed by UnstoredKind.
    QList<int> countsByKind() const;

Q_SIGNALS:
    void changed();

private:
    struct Held {
        QString text;
        UnstoredKind kind;
    };
    QHash<QString, Held> _texts;
    QStringList _order;
};

// The process's one list.
UnstoredWrites &appUnstoredWrites();

}  // namespace vantery::local_db
