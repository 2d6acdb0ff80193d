#pragma once

// The searchable list of organisation members with a check box each, from which a dialog picks
// people. Painted: one view over a model of the filtered members. The host owns the query,
// the selection and the limits; the list reports each change.

#include <QtCore/QAbstractListModel>
#include <QtCore/QSet>
#include <QtWidgets/QListView>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"

namespace vantery::conversations {

struct PeoplePickerInput {
    QString keyPrefix;
    QList<MemberProfile> members;
    QString query;
    QSet<QString> selected;
    QSet<QString> excluded;
    QSet<QString> unavailable;
    std::optional<QString> unavailableNote;
    bool full = false;
};

struct PickerRow {
    MemberProfile member;
    QString key;
    bool ticked = false;
    bool enabled = true;
    std::optional<QString> subtitle;
    QString subtitleKey;
    bool guest = false;
};

// Trim and lower the query; drop excluded and inactive members; match the display name, else
// the e-mail; sort by lower-cased display name in code-unit order.
std::vector<PickerRow> peoplePickerRows(const PeoplePickerInput &input);

class PeoplePickerList final : public QListView {
    Q_OBJECT
public:
    using OnChanged = std::function<void(const QString &userId, bool ticked)>;
    PeoplePickerList(OnChanged onChanged, QWidget *parent = nullptr);
    void setInput(const PeoplePickerInput &input);
    const std::vector<PickerRow> &rows() const;
    // Ticks or unticks a row as a click would; nothing for a disabled row.
    void toggle(int row);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Model;
    Model *_model;
    OnChanged _onChanged;
};

}  // namespace vantery::conversations
