#pragma once

// The pages the Pages groups of the dropdown and the search screen show: the page area's
// search (the device's hits first, then merged with the server's), bound by the app's
// composition. Unbound, no pages are found.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/core/search/highlighted_text.h"

namespace vantery {

class ProviderContainer;

struct FoundPage {
    QString id;
    QString conversationId;
    search::HighlightedText title;
    search::HighlightedText snippet;
};

// device: the device's hits, the server's may follow; server: merged with the server's;
// deviceOnly: the device's alone (offline, or the server failed).
enum class FoundPagesStage { device, server, deviceOnly };

class FoundPages : public QObject {
    Q_OBJECT
public:
    virtual FoundPagesStage stage() const = 0;
    virtual QList<FoundPage> hits() const = 0;

Q_SIGNALS:
    void changed();
};

// The search of one query; none when the pages cannot be searched now.
using PageFinder = std::function<std::shared_ptr<FoundPages>(ProviderContainer &container, const QString &query)>;
extern const Provider<PageFinder> pageFinderProvider;

}  // namespace vantery
