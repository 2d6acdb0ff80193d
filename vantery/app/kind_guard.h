#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <optional>

namespace vantery {

class ProviderContainer;
class ProviderSubscription;

// Corrects a conversation location once the conversation's kind is read: "/dms/<channel>"
// moves to "/conversations/<channel>" and "/conversations/<direct>" to "/dms/<direct>",
// keeping query and fragment. It goes to the section root first and to the location on
// the next turn of the event loop, and does so at most once. Lives with its screen.
class KindGuard final : public QObject {
    Q_OBJECT
public:
    KindGuard(ProviderContainer &container, QString conversationId, bool directRoute, QObject *screen);
    ~KindGuard() override;
    bool redirected() const { return _redirected; }

private:
    void check(const std::optional<bool> &direct);
    ProviderContainer &_container;
    QString _id;
    bool _directRoute;
    bool _redirected = false;
    std::unique_ptr<ProviderSubscription> _sub;
};

}  // namespace vantery
