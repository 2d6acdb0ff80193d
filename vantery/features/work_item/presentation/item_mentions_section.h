#pragma once

// Two read-only sections asked of the server while shown: where the item is mentioned (messages
// with their highlighted snippet, pages) and who watches it. Offline they say they need a
// connection; a new connection state asks again.

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::work {

class ItemSectionFrame;

struct SnippetPiece {
    QString text;
    bool highlighted = false;
    friend bool operator==(const SnippetPiece &, const SnippetPiece &) = default;
};

// The server marks highlights with U+E000 (start) and U+E001 (end); an open mark runs to the end.
QList<SnippetPiece> snippetPieces(const QString &snippet);
// "Deleted user" for the sentinel, the member's name, else "a former member".
QString watcherName(const AppLocalizations &l, const QHash<QString, MemberProfile> &members, const QString &userId);

class ItemMentionsSection final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { mentionedIn, watchers };
    ItemMentionsSection(ProviderContainer &container, QString itemId, Kind kind, QWidget *parent = nullptr);
    ~ItemMentionsSection() override;
    void reload();
    const std::optional<WorkBacklinks> &backlinks() const { return _backlinks; }
    const std::optional<QStringList> &watchers() const { return _watchers; }

private:
    QCoro::Task<void> read(int serial);
    void rebuild();
    bool offline() const;

    ProviderContainer &_container;
    QString _itemId;
    Kind _kind;
    std::optional<WorkBacklinks> _backlinks;
    std::optional<QStringList> _watchers;
    std::exception_ptr _error;
    int _serial = 0;
    ItemSectionFrame *_frame = nullptr;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::work
