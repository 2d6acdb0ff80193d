#pragma once

// The per-device choice between the bubble and the list layout of messages, kept in the
// preferences under "message_layout" ("list"; absent for bubbles), and its settings row.

#include <QtWidgets/QWidget>

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/messages/presentation/timeline/tile_rules.h"

class QToolButton;

namespace vantery::timeline {

inline constexpr const char *kMessageLayoutKey = "message_layout";

// `list` only for the exact text "list"; anything else (or nothing) reads as bubbles.
MessageLayout messageLayoutFromPrefs(const PrefsStore *store);
QString messageLayoutName(MessageLayout layout);

class MessageLayoutController final : public Controller<MessageLayout> {
    Q_OBJECT
public:
    explicit MessageLayoutController(std::shared_ptr<PrefsStore> store);
    // The value changes at once; completes after the preference is written.
    QCoro::Task<void> set(MessageLayout layout);

private:
    std::shared_ptr<PrefsStore> _store;
};

extern const Provider<std::shared_ptr<MessageLayoutController>> messageLayoutProvider;

// The settings row: title, explanation and a two-segment choice ("settings-message-layout").
class MessageLayoutSettingsTile final : public QWidget {
    Q_OBJECT
public:
    explicit MessageLayoutSettingsTile(ProviderContainer *container, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer *_container;
    std::shared_ptr<MessageLayoutController> _controller;
    QToolButton *_bubbles = nullptr;
    QToolButton *_list = nullptr;
};

}  // namespace vantery::timeline
