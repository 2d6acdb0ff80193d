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
// Each write belongs to the account that made it (`owner`, a user id; none for the device's own
// settings): while another account is signed in it is neither counted, shown nor copied, and
// that account's sign-in lets go of it (releaseAllBut). UI thread only.
class UnstoredWrites : public QObject {
    Q_OBJECT
public:
    void hold(const QString &id, const QString &text, UnstoredKind kind, const QString &owner = {});
    void release(const QString &id);
    // The account signed in now; none between sessions, when the last account's writes show.
    void setAccount(const std::optional<QString> &userId);
    // Lets go of every write of another account than `userId`; gives their ids.
    QStringList releaseAllBut(const QString &userId);
    // Those the signed-in account may see.
    int count() const;
    // Those of `userId`, whoever is signed in: a sign-in screen warns of them.
    int countOf(const QString &userId) const;
    // The text held under `id`, if the signed-in account may see it.
    std::optional<QString> text(const QString &id) const;
    // The texts in the order they were held (the empty ones left out), of the signed-in account.
    QStringList texts() const;
    // How many are held of each kind, indexed by UnstoredKind, of every account: what a kill loses.
    QList<int> countsByKind() const;

Q_SIGNALS:
    void changed();

private:
    struct Held {
        QString text;
        UnstoredKind kind;
        QString owner;
    };
    bool visible(const Held &held) const;
    QHash<QString, Held> _texts;
    QStringList _order;
    std::optional<QString> _account;
};

// The process's one list.
UnstoredWrites &appUnstoredWrites();

}  // namespace vantery::local_db
