#pragma once

// Who reacted with one emoji: a sheet with a header (the emoji and the count), one row per person
// and one per app, apps marked with a badge.

#include <QtWidgets/QDialog>

#include "vantery/features/messages/presentation/timeline/tile_rules.h"

namespace vantery::timeline {

class ReactorsSheet final : public QDialog {
    Q_OBJECT
public:
    ReactorsSheet(const AppLocalizations &l10n, const QString &label, qint64 count, const QStringList &people,
                  const QStringList &apps, QWidget *parent = nullptr);
};

// Opens the sheet for a reaction group of a message.
ReactorsSheet *showReactors(QWidget *parent, const AppLocalizations &l10n, const ReactionGroup &group,
                            const MessageListContext &context, const CustomEmojiSource *emoji);

}  // namespace vantery::timeline
