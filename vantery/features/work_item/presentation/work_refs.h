#pragma once

// Work references in chat: the dot colour of a reference, what a click on one opens (the item,
// the join question for an item in a public channel the viewer is not in, "no access"), the
// chip looks the message bodies ask for, and the cards and "created from" markers under a
// message, painted with its row.

#include <QtGui/QColor>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_query.h"
#include "vantery/features/messages/presentation/body/body_work_refs.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"

class QWidget;

namespace vantery {
class ProviderContainer;
}

namespace vantery::work {

class WorkRefLookup;
class WorkItemMarkersWatch;

inline constexpr int kWorkRefCardsWidth = 420;

// Grey #9E9E9E without a target or without access (joinable too), else the status's colour,
// else the item's category's, else the initiative's status category's.
QColor workRefDotColor(const std::optional<WorkRefTarget> &target);
WorkRefChipLook workRefChipLook(const WorkRefTarget &target);

// Opens what a reference points to from `context`: the join question for a joinable item, a
// toast "ABC-1: no access" without a target or access, else the item (with `commentId`).
void openWorkRef(QWidget *context, ProviderContainer &container, const WorkRef &ref,
                 const std::optional<WorkRefTarget> &target, const std::optional<QString> &commentId = std::nullopt);
// "Join #design" with the item's key, title and channel; joins on "Join".
void showWorkJoinDialog(QWidget *context, ProviderContainer &container, const WorkRefPeek &peek);
QCoro::Task<bool> joinWorkRefChannel(QPointer<QWidget> context, ProviderContainer *container, WorkRefPeek peek);

// The chips of message bodies, resolved through the organisation's lookup.
class LookupChipSource final : public WorkRefChipSource {
    Q_OBJECT
public:
    explicit LookupChipSource(ProviderContainer &container);
    ~LookupChipSource() override;
    void show(const QString &messageId, const QList<WorkRef> &refs) override;
    std::optional<WorkRefChipLook> look(const WorkRef &ref) const override;
    void open(const WorkRef &ref, QWidget *host) override;
    std::optional<QString> openableKey(const WorkRef &ref) const override;
    void openComment(const WorkRef &ref, const QString &commentId, QWidget *host) override;
    std::optional<WorkRefTarget> target(const WorkRef &ref) const;

private:
    WorkRefLookup *lookup() const;
    ProviderContainer &_container;
    mutable std::shared_ptr<WorkRefLookup> _lookup;
    mutable QMetaObject::Connection _changed;
    std::map<QString, QList<WorkRef>> _shown;  // by message id; the entries' addresses hold the leases
};

// The cards under a message (at most one per reference, none for four or more or without
// access) and the markers of items created from it.
class WorkRefCardsSource final : public timeline::RowContentSource {
    Q_OBJECT
public:
    WorkRefCardsSource(ProviderContainer &container, std::shared_ptr<LookupChipSource> chips);
    ~WorkRefCardsSource() override;
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;
    ProviderContainer &container() const { return _container; }
    LookupChipSource &chips() const { return *_chips; }

private:
    ProviderContainer &_container;
    std::shared_ptr<LookupChipSource> _chips;
    std::shared_ptr<WorkItemMarkersWatch> _markers;
};

}  // namespace vantery::work
