#pragma once

// Emoji inside message bodies: which clusters are emoji, the jumbo rule, and the seam through
// which custom emoji pictures arrive.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtGui/QPixmap>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

// One custom emoji as the organisation's catalog knows it.
struct CustomEmojiEntry {
    QString id;
    QString name;
    bool purged = false;
    bool hasStill = true;
};

// What a source announces: a changed catalog (bodies are built again) and new pictures or
// frames (bodies are painted again).
class CustomEmojiNotices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void catalogChanged();
    void picturesChanged();
};

// The organisation's custom emoji and their pictures. A picture that is not loaded yet is a
// null pixmap; the painter shows a placeholder until it arrives.
class CustomEmojiSource {
public:
    virtual ~CustomEmojiSource() = default;
    virtual std::optional<CustomEmojiEntry> find(const QString &id) const = 0;
    // The picture of `id`, `size` logical pixels square, for the place (`owner`, `position`)
    // it is painted at: an animated emoji plays per place while that place is being painted.
    virtual QPixmap pixmap(const QString &id, int size, qreal devicePixelRatio, const void *owner,
                           int position) const = 0;
    // Null for a source that never changes.
    virtual CustomEmojiNotices *notices() const { return nullptr; }
};

// The custom emoji that painted message lists show; bound by the app's composition (null when
// nothing is bound: emoji links then show their written names).
extern const Provider<std::shared_ptr<const CustomEmojiSource>> customEmojiSourceProvider;

namespace body {

// The colour emoji font every emoji run is drawn with.
QString emojiFontFamily();

struct EmojiRun {
    int start = 0;
    int length = 0;
    bool emoji = false;
};
// Whether any character of `text` may start an emoji (a fast test before splitting).
bool mayHoldEmoji(QStringView text);
// `text` cut into runs of emoji clusters (one run per cluster) and of other text.
QList<EmojiRun> splitEmoji(QStringView text);
bool isEmojiCluster(QStringView cluster);
// The number of emoji of a body shown large: one unquoted paragraph made only of 1 to 27 standard
// or custom emoji (blanks between them allowed); else 0.
int jumboEmojiCount(const MdDocument &document);
constexpr int kJumboEmojiMax = 27;

}  // namespace body
}  // namespace vantery
