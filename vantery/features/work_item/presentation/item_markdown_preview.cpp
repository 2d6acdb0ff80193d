#include "vantery/features/work_item/presentation/item_markdown_preview.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextLayout>
#include <QtGui/QTextTable>

#include "vantery/core/links/external_links.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/work_refs.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/member_card/presentation/member_card.h"
#include "vantery/features/messages/application/trusted_link_domains_provider.h"
#include "vantery/features/messages/data/trusted_link_domains.h"
#include "vantery/features/messages/presentation/body/body_work_refs.h"
#include "vantery/features/messages/presentation/links/link_leave_dialog.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/page_work_refs.h"
#include "vantery/features/pages/domain/page_links.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work_item/application/item_markdown.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/features/work_item/presentation/work_refs.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

const QString kTap = QStringLiteral("vty-tap:");

std::shared_ptr<messages::TrustedLinkDomains> trustedDomains(ProviderContainer &container) {
    try {
        return container.read(messages::trustedLinkDomainsProvider);
    } catch (...) {
        return nullptr;  // signed out: every masked link asks
    }
}

// The host a visible text names, when the text reads as an address.
std::optional<QString> hostNamedBy(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QLatin1Char(' '))) return std::nullopt;
    const std::optional<QUrl> url = pages::safeLinkUri(t);
    if (!url || url->scheme() == QLatin1String("mailto")) return std::nullopt;
    // A bare word becomes "https://word": only a dotted name counts as an address.
    if (!url->host().contains(QLatin1Char('.'))) return std::nullopt;
    return url->host().toLower();
}

}  // namespace

void openItemLink(ProviderContainer &container, QWidget *context, const QString &url, const QString &visibleText) {
    const std::optional<QUrl> safe = pages::safeLinkUri(url);
    if (!safe) return;
    const std::optional<QString> named = hostNamedBy(visibleText);
    if (named && safe->scheme() != QLatin1String("mailto") && *named != safe->host().toLower()) {
        auto asking = messages::openMaskedLinkFrom(context, trustedDomains(container), safe->toString(), visibleText);
        Q_UNUSED(asking);
        return;
    }
    openExternalLink(context, *safe);
}

ItemMarkdownPreview::ItemMarkdownPreview(ProviderContainer &container, QString text, QWidget *parent)
    : QTextBrowser(parent), _container(container), _text(std::move(text)) {
    setObjectName(QStringLiteral("item-markdown"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The text sits on the screen's own surface, in light and dark.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    document()->setDocumentMargin(0);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        const QString s = url.toString();
        if (!s.startsWith(kTap)) return;
        bool ok = false;
        const int index = s.mid(kTap.size()).toInt(&ok);
        if (ok) tap(index);
    });
    _settling.setInterval(0);
    connect(&_settling, &QTimer::timeout, this, &ItemMarkdownPreview::settleStep);
    _stepping.setInterval(0);
    _stepping.setSingleShot(true);
    connect(&_stepping, &QTimer::timeout, this, [this] {
        if (_build) buildStep();
    });
    attachLookup();
    resolveKeys();
    // One build once the keys are known, not one per setting made above.
    _constructing = false;
    rebuild();
}

QVariant ItemMarkdownPreview::loadResource(int, const QUrl &) { return {}; }


void ItemMarkdownPreview::setMarkdown(const QString &text) {
    if (text == _text) return;
    _text = text;
    _unfolded.clear();
    resolveKeys();
    rebuild();
}


void ItemMarkdownPreview::resolveKeys() {
    const QList<WorkKeyRef> keys = pages::pageWorkKeys(_text);
    QSet<QString> now, before;
    for (const WorkKeyRef &k : keys) now.insert(k.toString());
    for (const WorkKeyRef &k : _keys) before.insert(k.toString());
    if (now == before && (_watch || keys.isEmpty())) return;
    _keys = keys;
    _watch.reset();
    if (keys.isEmpty()) {
        apply({});
        return;
    }
    std::shared_ptr<WorkItemRepository> repository;
    try {
        repository = _container.read(workItemRepositoryProvider);
    } catch (...) {
    }
    if (!repository) return;
    _watch = repository->watchKeysOnDevice(keys);
    auto *watch = _watch.get();
    connect(watch, &WorkWatchBase::changed, this, [this, watch] {
        if (watch->value()) apply(*watch->value());
    });
    if (watch->value()) apply(*watch->value());
}

void ItemMarkdownPreview::apply(const QList<std::pair<QString, WorkRef>> &known) {
    if (known.isEmpty() && _held.isEmpty()) return;
    _held = known;
    if (_lookup) {
        QList<WorkRef> refs;
        for (const auto &[key, ref] : _held) refs.append(ref);
        if (refs.isEmpty()) _lookup->release(this);
        else _lookup->hold(this, refs);
    }
    rebuild();
}

void ItemMarkdownPreview::attachLookup() {
    std::shared_ptr<WorkRefLookup> lookup;
    try {
        lookup = _container.read(workRefLookupProvider);
    } catch (...) {
    }
    if (lookup == _lookup) return;
    disconnect(_lookupChanged);
    if (_lookup) _lookup->release(this);
    _lookup = lookup;
    if (_lookup) _lookupChanged = connect(_lookup.get(), &WorkRefLookup::changed, this, [this] { rebuild(); });
}

namespace {

struct PlannedLine {
    QList<MdInline> runs;
    bool styled = false;
    QString joined;                        // the line's text when no run is styled
    QList<QList<WorkRefSegment>> pieces;   // per run (or for `joined`): cut at held keys; empty: none
};

// The text cut at the held keys it names; empty when it names none.
QList<WorkRefSegment> segmentAtKeys(const QString &text, const QHash<QString, WorkRef> &byText) {
    // Every key has a dash: most runs have none and skip the key search.
    if (byText.isEmpty() || !text.contains(QLatin1Char('-'))) return {};
    QList<WorkRefSegment> out;
    qsizetype copied = 0;
    for (const WorkKeyMatch &match : findWorkKeys(text)) {
        const QString found = text.mid(match.start, match.end - match.start);
        const auto it = byText.constFind(found);
        if (it == byText.constEnd()) continue;
        if (match.start > copied) out.append({text.mid(copied, match.start - copied), std::nullopt});
        out.append({found, *it});
        copied = match.end;
    }
    if (out.isEmpty()) return {};
    if (copied < text.size()) out.append({text.mid(copied), std::nullopt});
    return out;
}

PlannedLine planLine(const QString &text, const QHash<QString, WorkRef> &byText) {
    PlannedLine p;
    p.runs = parseItemInline(text);
    for (const MdInline &r : p.runs) p.styled = p.styled || !r.plain();
    if (!p.styled) {
        for (const MdInline &r : p.runs) p.joined += r.text;
        p.pieces.append(segmentAtKeys(p.joined, byText));
        p.runs.clear();
        return p;
    }
    for (const MdInline &r : p.runs)
        p.pieces.append(r.href || r.code ? QList<WorkRefSegment>{} : segmentAtKeys(r.text, byText));
    return p;
}

// The lines of the blocks in the order the build meets them.
QStringList linesOf(const QList<MdBlock> &blocks) {
    QStringList lines;
    for (const MdBlock &block : blocks) {
        if (const auto *p = std::get_if<MdParagraph>(&block)) lines.append(p->text);
        else if (const auto *h = std::get_if<MdHeading>(&block)) lines.append(h->text);
        else if (const auto *q = std::get_if<MdQuote>(&block)) lines.append(q->text);
        else if (const auto *item = std::get_if<MdListItem>(&block)) lines.append(item->text);
        else if (const auto *table = std::get_if<MdTable>(&block)) {
            int columns = 0;
            for (const QStringList &row : table->rows) columns = std::max(columns, int(row.size()));
            for (const QStringList &row : table->rows)
                for (int col = 0; col < columns && col < row.size(); ++col) lines.append(row[col]);
        }
    }
    return lines;
}

QList<PlannedLine> planLines(const QStringList &lines, const QHash<QString, WorkRef> &byText) {
    QList<PlannedLine> plan(lines.size());
    // Short texts are not worth the threads.
    constexpr qsizetype kChunk = 256;
    if (lines.size() <= kChunk) {
        for (qsizetype i = 0; i < lines.size(); ++i) plan[i] = planLine(lines[i], byText);
        return plan;
    }
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < lines.size(); i += kChunk) starts.append(i);
    QtConcurrent::blockingMap(starts, [&](qsizetype start) {
        const qsizetype end = std::min(lines.size(), start + kChunk);
        for (qsizetype i = start; i < end; ++i) plan[i] = planLine(lines[i], byText);
    });
    return plan;
}

struct Builder {
    ProviderContainer &container;
    QWidget *host;
    const Theme &theme;
    QFont base;
    const MemberMap &members;
    const std::optional<QString> &me;
    const QList<WorkRef> &held;
    WorkRefLookup *lookup;
    std::vector<std::function<void()>> &taps;
    QStringList &chips;

    QHash<QString, WorkRef> byText;  // the held keys, once per build
    // One chip format per style and reference: the same key again shares its format and tap
    // instead of adding a format of its own to the document.
    QHash<std::pair<QString, quint32>, QTextCharFormat> chipFormats;  // by target and run style

    // What each line of the text becomes, worked out before the document is built (in parallel,
    // it touches nothing shared), consumed in the same order as the lines are built.
    const QList<PlannedLine> *plan = nullptr;
    qsizetype next = 0;
    // One format per style of a run without a target: the same object again keeps its hash.
    QHash<quint32, QTextCharFormat> runFormats;

    QString anchor(std::function<void()> run) {
        taps.push_back(std::move(run));
        return kTap + QString::number(taps.size() - 1);
    }

    // `styleKey` names `style` among the run styles of this build.
    void chipsInto(QTextCursor &c, const QString &text, const QList<WorkRefSegment> &segments,
                   const QTextCharFormat &style, quint32 styleKey) {
        if (segments.isEmpty()) {
            c.insertText(text, style);
            return;
        }
        for (const WorkRefSegment &seg : segments) {
            std::optional<WorkRefTarget> target;
            if (seg.ref && lookup) target = lookup->target(seg.ref->target());
            if (!target || target->access == WorkRefAccess::noAccess) {
                c.insertText(seg.text, style);
                continue;
            }
            const std::pair<QString, quint32> formatKey{seg.ref->target(), styleKey};
            auto known = chipFormats.constFind(formatKey);
            if (known == chipFormats.constEnd()) {
                QTextCharFormat chip =
                    workRefChipFormat(style, workRefChipLook(*target), theme.color(ColorRole::onSurface));
                chip.setAnchor(true);
                const WorkRef ref = *seg.ref;
                const WorkRefTarget t = *target;
                ProviderContainer *owner = &container;
                QPointer<QWidget> h(host);
                chip.setAnchorHref(anchor([owner, h, ref, t] {
                    if (h) openWorkRef(h, *owner, ref, t);
                }));
                known = chipFormats.insert(formatKey, chip);
            }
            chips.append(seg.text);
            c.insertText(seg.text, *known);
        }
    }

    // `styleId` names `blockStyle` among the styles of one build, for the shared run formats.
    void line(QTextCursor &c, const QTextCharFormat &blockStyle, quint32 styleId) {
        const PlannedLine &planned = (*plan)[next++];
        if (!planned.styled) {
            chipsInto(c, planned.joined, planned.pieces.value(0), blockStyle, styleId << 4);
            return;
        }
        for (qsizetype i = 0; i < planned.runs.size(); ++i) {
            const MdInline &r = planned.runs[i];
            if (r.href && isMentionLink(*r.href)) {
                mention(c, r, blockStyle);
                continue;
            }
            if (r.href) {
                QTextCharFormat f = styled(blockStyle, r);
                f.setFontUnderline(true);
                f.setForeground(theme.color(ColorRole::primary));
                f.setAnchor(true);
                ProviderContainer *owner = &container;
                QPointer<QWidget> h(host);
                const QString href = *r.href;
                const QString shown = r.text;
                f.setAnchorHref(anchor([owner, h, href, shown] {
                    if (h) openItemLink(*owner, h, href, shown);
                }));
                c.insertText(r.text, f);
                continue;
            }
            const quint32 key = (styleId << 4) | (r.bold ? 1u : 0u) | (r.italic ? 2u : 0u) | (r.strike ? 4u : 0u) |
                                (r.code ? 8u : 0u);
            auto known = runFormats.constFind(key);
            if (known == runFormats.constEnd()) known = runFormats.insert(key, styled(blockStyle, r));
            if (r.code) c.insertText(r.text, *known);
            else chipsInto(c, r.text, planned.pieces.value(i), *known, key);
        }
    }

    QTextCharFormat styled(const QTextCharFormat &blockStyle, const MdInline &r) const {
        QTextCharFormat f = blockStyle;
        if (r.strike) f.setFontStrikeOut(true);
        if (r.bold) f.setFontWeight(700);
        if (r.italic) f.setFontItalic(true);
        if (r.code) {
            f.setFontFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                               QStringLiteral("Courier")});
            f.setBackground(theme.color(ColorRole::surfaceContainerHighest));
        }
        return f;
    }

    void mention(QTextCursor &c, const MdInline &r, const QTextCharFormat &blockStyle) {
        QTextCharFormat f = blockStyle;
        if (r.strike) f.setFontStrikeOut(true);
        if (r.bold) f.setFontWeight(700);
        if (r.italic) f.setFontItalic(true);
        const QString id = r.href->mid(QStringLiteral("mention:").size()).toLower();
        const auto found = members.constFind(id);
        if (found == members.constEnd()) {
            c.insertText(r.text, f);
            return;
        }
        f.setFontWeight(700);
        const bool self = me && *me == id;
        if (self) {
            f.setBackground(theme.color(ColorRole::tertiaryContainer));
            f.setForeground(theme.color(ColorRole::onTertiaryContainer));
        } else {
            QColor tint = theme.color(ColorRole::onSurface);
            tint.setAlphaF(0.15);
            f.setBackground(tint);
        }
        f.setAnchor(true);
        const MemberProfile member = *found;
        ProviderContainer *owner = &container;
        QPointer<QWidget> h(host);
        f.setAnchorHref(anchor([owner, h, member] {
            if (!h) return;
            auto showing = showMemberCard(*owner, h, member);
            Q_UNUSED(showing);
        }));
        // The name is the member's own text: isolated so it cannot turn the line around.
        c.insertText(QStringLiteral("@") + isolatedName(member.displayName), f);
    }
};

}  // namespace

QString ItemMarkdownPreview::lookKey() const {
    const ThemePtr theme = AppTheme::resolve(this);
    QString key = font().key();
    for (const ColorRole role : {ColorRole::onSurface, ColorRole::onSurfaceVariant, ColorRole::primary,
                                 ColorRole::outlineVariant, ColorRole::surfaceContainerHigh,
                                 ColorRole::surfaceContainerHighest, ColorRole::tertiaryContainer})
        key += QLatin1Char(',') + QString::number(theme->color(role).rgba());
    return key;
}

// One build of the document: made in steps, so that a long text shows its start at once.
struct ItemMarkdownPreview::Build {
    Build(ItemMarkdownPreview *view, ThemePtr theme_, AppLocalizations l_)
        : theme(std::move(theme_)), l(std::move(l_)),
          b{view->_container, view, *theme, view->font(), members, me, held, view->_lookup.get(), taps, chips, {}} {}
    ThemePtr theme;
    AppLocalizations l;
    MemberMap members;
    std::optional<QString> me;
    QList<WorkRef> held;
    std::vector<std::function<void()>> taps;
    QStringList chips;
    Builder b;
    QPointer<QTextDocument> doc;
    QTextCursor c;
    QTextCharFormat body;
    QColor muted;
    QTextCharFormat headings[3];  // levels 1, 2, and 3 and deeper
    QList<MdBlock> blocks;
    QList<PlannedLine> plan;
    // Block formats made once per build: the same object again is not hashed again.
    QTextBlockFormat plainBlock;
    QHash<int, QTextBlockFormat> listBlocks;    // by depth
    QHash<int, QTextCharFormat> markerFormats;  // by marker
    bool first = true;
    qsizetype next = 0;  // the next block to build
    // No text of this view shows yet: this one shows while it grows. Otherwise the text shown
    // stays until this one is built whole.
    bool growing = false;
};

namespace {

// About a few milliseconds of building per step; the first step is what the first screen needs.
constexpr int kBuildStep = 16384;

// The longest description the service keeps, in UTF-8 bytes.
constexpr qsizetype kDescriptionMaxBytes = 262144;
// Qt lays a word out in time that grows with the square of its length: a word longer than this
// gets a zero-width break opportunity every so many characters.
constexpr qsizetype kLongestWord = 2000;

// The text as shown: cut where the service's limit ends (`cut`: the characters left out), its
// words no longer than kLongestWord and its direction controls inert.
QString shownDescription(const QString &text, int *cut) {
    // An override the writer typed would turn the rest of its line around.
    QString kept = withInertOverrides(text);
    *cut = 0;
    if (kept.size() * 3 > kDescriptionMaxBytes) {
        qsizetype bytes = 0;
        qsizetype i = 0;
        for (; i < kept.size(); ++i) {
            const char16_t c = kept[i].unicode();
            const int n = c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
            if (bytes + n > kDescriptionMaxBytes) break;
            bytes += n;
        }
        if (i > 0 && i < kept.size() && kept[i - 1].isHighSurrogate()) --i;
        *cut = int(QStringView(kept).mid(i).toUcs4().size());  // characters, as the reader counts
        kept.truncate(i);
    }
    QString out;
    qsizetype run = 0;
    for (const QChar c : std::as_const(kept)) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestWord && !c.isLowSurrogate() && !c.isMark()) {
            out.append(QChar(0x200B));
            run = 1;
        }
        out.append(c);
    }
    return out;
}

AppLocalizations localizationsOf(const QWidget *w) {
    // A palette change can reach a preview before it sits in a localised screen.
    try {
        return AppLocalizations::of(w);
    } catch (...) {
        return AppLocalizations(QStringLiteral("en"));
    }
}

}  // namespace

void ItemMarkdownPreview::rebuild() {
    if (_building || _constructing) return;
    _built = true;
    _builtLook = lookKey();
    dropBuild();
    _build = std::make_unique<Build>(this, AppTheme::resolve(this), localizationsOf(this));
    Build &s = *_build;
    const ThemePtr &theme = s.theme;
    if (_text.contains(QLatin1String("](mention:"))) {
        try {
            if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
                const std::shared_ptr<OrgMembersController> c = _container.read(orgMembersProvider(*orgId));
                if (c && c->state().value) s.members = *c->state().value;
            }
            s.me = _container.read(currentUserIdProvider);
        } catch (...) {
        }
    }
    for (const auto &[key, ref] : _held) s.held.append(ref);
    for (const WorkRef &ref : s.held)
        if (!s.b.byText.contains(ref.text())) s.b.byText.insert(ref.text(), ref);

    // Built apart from the view: a document the view shows relays itself out after every insert.
    auto *doc = new QTextDocument(this);
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    // Latin text needs no shaping pass; scripts that do are still shaped.
    QFont base = font();
    base.setStyleStrategy(QFont::StyleStrategy(base.styleStrategy() | QFont::PreferNoShaping));
    doc->setDefaultFont(base);
    s.doc = doc;
    s.c = QTextCursor(doc);
    s.body.setForeground(theme->color(ColorRole::onSurface));
    s.muted = theme->color(ColorRole::onSurfaceVariant);
    for (int i = 0; i < 3; ++i) {
        s.headings[i] = s.body;
        s.headings[i].setFontWeight(600);
        s.headings[i].setProperty(QTextFormat::FontPixelSize, i == 0 ? 22 : i == 1 ? 18 : 15);
    }
    int cut = 0;
    s.blocks = parseItemMarkdown(shownDescription(_text, &cut));
    if (cut > 0) s.blocks.append(MdParagraph{s.l.workItemDescriptionCut(cut)});
    s.plan = planLines(linesOf(s.blocks), s.b.byText);
    s.b.plan = &s.plan;
    s.plainBlock.setBottomMargin(6);
    s.growing = document()->parent() != this;
    buildStep();
}

void ItemMarkdownPreview::dropBuild() {
    _stepping.stop();
    if (!_build) return;
    std::unique_ptr<Build> s = std::move(_build);
    // A part shown keeps its anchors; a part nobody sees goes.
    if (s->doc && (document() == s->doc || _pending == s->doc)) _taps = std::move(s->taps);
    else delete s->doc.data();
}

void ItemMarkdownPreview::buildStep() {
    Build &s = *_build;
    const ThemePtr &theme = s.theme;
    const AppLocalizations &l = s.l;
    QTextCursor &c = s.c;
    Builder &b = s.b;
    const QTextCharFormat &body = s.body;
    const QColor &muted = s.muted;
    const QTextCharFormat *headings = s.headings;
    const QTextBlockFormat &plainBlock = s.plainBlock;
    QHash<int, QTextBlockFormat> &listBlocks = s.listBlocks;
    QHash<int, QTextCharFormat> &markerFormats = s.markerFormats;
    const QList<MdBlock> &blocks = s.blocks;
    const auto nextBlock = [&](const QTextBlockFormat &f) {
        if (s.first) {
            c.setBlockFormat(f);
            s.first = false;
        } else {
            c.insertBlock(f, body);
        }
    };
    _building = true;
    const int from = c.position();
    c.beginEditBlock();
    for (; s.next < blocks.size() && c.position() - from < kBuildStep; ++s.next) {
        const int index = int(s.next);
        const MdBlock &block = blocks[index];
        if (std::holds_alternative<MdParagraph>(block)) {
            nextBlock(plainBlock);
            b.line(c, body, 0);
        } else if (const auto *h = std::get_if<MdHeading>(&block)) {
            nextBlock(plainBlock);
            const int size = h->level == 1 ? 0 : h->level == 2 ? 1 : 2;
            b.line(c, headings[size], quint32(size + 1));
        } else if (std::holds_alternative<MdQuote>(block)) {
            QTextBlockFormat f = plainBlock;
            f.setLeftMargin(15);
            nextBlock(f);
            QTextCharFormat qf = body;
            qf.setForeground(muted);
            // The bar at the start edge, then the text.
            QTextCharFormat bar = qf;
            bar.setForeground(theme->color(ColorRole::outlineVariant));
            c.insertText(QStringLiteral("\u258E "), bar);
            b.line(c, qf, 4);
        } else if (const auto *item = std::get_if<MdListItem>(&block)) {
            auto f = listBlocks.constFind(item->depth);
            if (f == listBlocks.constEnd()) {
                QTextBlockFormat made = plainBlock;
                made.setLeftMargin(item->depth * 16 + 24);
                made.setTextIndent(-24);
                f = listBlocks.insert(item->depth, made);
            }
            nextBlock(*f);
            QString mark;
            switch (item->marker) {
            case MdMarker::bullet: mark = QStringLiteral("\u2022"); break;
            case MdMarker::number: mark = QString::number(item->number) + QLatin1Char('.'); break;
            case MdMarker::open: mark = QStringLiteral("\u2610"); break;
            case MdMarker::done: mark = QStringLiteral("\u2611"); break;
            }
            auto known = markerFormats.constFind(int(item->marker));
            if (known == markerFormats.constEnd()) {
                QTextCharFormat made = body;
                if (item->marker == MdMarker::done) made.setForeground(theme->color(ColorRole::primary));
                made.setToolTip(item->marker == MdMarker::done ? l.workFilterChecked()
                                : item->marker == MdMarker::open ? l.workFilterUnchecked()
                                                                 : QString());
                known = markerFormats.insert(int(item->marker), made);
            }
            const QTextCharFormat &marker = *known;
            c.insertText(mark + QStringLiteral("\u2002"), marker);
            b.line(c, body, 0);
        } else if (const auto *code = std::get_if<MdCode>(&block)) {
            nextBlock(plainBlock);
            QTextFrameFormat frame;
            frame.setBackground(theme->color(ColorRole::surfaceContainerHigh));
            frame.setBorder(1);
            frame.setBorderBrush(theme->color(ColorRole::outlineVariant));
            frame.setPadding(8);
            frame.setBottomMargin(6);
            c.insertFrame(frame);
            QTextCharFormat mono = body;
            mono.setFontFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                                  QStringLiteral("Courier")});
            QStringList lines = code->code.split(QLatin1Char('\n'));
            const int total = int(lines.size());
            const bool folded = total > kPreviewCodeFold && !_unfolded.contains(index);
            if (folded) lines = lines.mid(0, kPreviewCodeFold);
            if (code->language) {
                QTextCharFormat lang = mono;
                lang.setForeground(muted);
                c.insertText(*code->language, lang);
                c.insertBlock();
            }
            c.insertText(lines.join(QChar(QChar::LineSeparator)), mono);
            if (total > kPreviewCodeFold) {
                c.insertBlock();
                QTextCharFormat toggle = body;
                toggle.setForeground(theme->color(ColorRole::primary));
                toggle.setAnchor(true);
                QPointer<ItemMarkdownPreview> self(this);
                toggle.setAnchorHref(b.anchor([self, index] {
                    if (!self) return;
                    if (self->_unfolded.contains(index)) self->_unfolded.remove(index);
                    else self->_unfolded.insert(index);
                    self->rebuild();
                }));
                c.insertText(folded ? l.messagesCodeShowAll(total) : l.messagesCodeShowLess(), toggle);
            }
            c.movePosition(QTextCursor::End);
        } else if (std::holds_alternative<MdRule>(block)) {
            QTextBlockFormat f = plainBlock;
            f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                          QTextLength(QTextLength::PercentageLength, 100));
            nextBlock(f);
        } else if (const auto *table = std::get_if<MdTable>(&block)) {
            nextBlock(plainBlock);
            int columns = 0;
            for (const QStringList &row : table->rows) columns = std::max(columns, int(row.size()));
            if (columns == 0) continue;
            QTextTableFormat tf;
            tf.setBorder(1);
            tf.setBorderBrush(theme->color(ColorRole::outlineVariant));
            tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            tf.setCellSpacing(0);
            tf.setCellPadding(6);
            tf.setBottomMargin(6);
            QTextTable *t = c.insertTable(int(table->rows.size()), columns, tf);
            for (int r = 0; r < table->rows.size(); ++r) {
                for (int col = 0; col < columns; ++col) {
                    QTextTableCell cell = t->cellAt(r, col);
                    QTextCharFormat cf = body;
                    if (table->header && r == 0) {
                        QTextTableCellFormat head = cell.format().toTableCellFormat();
                        head.setBackground(theme->color(ColorRole::surfaceContainerHighest));
                        cell.setFormat(head);
                        cf.setFontWeight(700);
                    }
                    QTextCursor cc = cell.firstCursorPosition();
                    if (col < table->rows[r].size()) b.line(cc, cf, table->header && r == 0 ? 5 : 0);
                }
            }
            c.movePosition(QTextCursor::End);
        }
    }
    c.endEditBlock();
    _building = false;
    QTextDocument *doc = s.doc;
    const bool whole = s.next >= blocks.size();
    // A first text shows from its first step on; another one once it is built whole.
    if ((whole || s.growing) && document() != doc && _pending != doc) {
        // A hidden view would lay the text out at whatever width it has now, and again once shown.
        if (_pending) delete _pending.data();
        _pending = doc;
    }
    if (!whole) {
        _stepping.start();
        if (isVisible()) adopt();
        fitHeight();
        return;
    }
    std::unique_ptr<Build> done = std::move(_build);
    _taps = std::move(done->taps);
    _chipTexts = done->chips;
    // A long text's runs are many small strings: freeing them is left to a worker.
    if (done->blocks.size() > 256)
        QThreadPool::globalInstance()->start([dropped = std::move(done->plan), parsed = std::move(done->blocks)] {});
    if (isVisible()) adopt();
    const QString chips = _chipTexts.join(QLatin1Char(','));
    const bool changed = property("traceExtra").toString() != chips;
    setProperty("traceExtra", chips);
    // Keys resolve after the card was traced: a journey waits for the chips' own line.
    if (changed) traceItemScreenLater(this);
    fitHeight();
}

void ItemMarkdownPreview::finishGrowing() {
    while (_build && _build->growing) buildStep();
}

void ItemMarkdownPreview::keyPressEvent(QKeyEvent *event) {
    // Select all and copy take the whole text, also of one still being built.
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy)) finishGrowing();
    QTextBrowser::keyPressEvent(event);
}

void ItemMarkdownPreview::contextMenuEvent(QContextMenuEvent *event) {
    finishGrowing();
    QTextBrowser::contextMenuEvent(event);
}

namespace {

// The layout of a document goes from its start to its end: the last block has lines once the
// whole text is laid out. Nothing here makes it lay out more.
bool laidOutWhole(const QTextDocument *doc) {
    const QTextLayout *last = doc->lastBlock().layout();
    return last && last->lineCount() > 0;
}

// About a few milliseconds of layout per idle step: input and painting get their turn between.
constexpr int kSettleStep = 16384;

}  // namespace

void ItemMarkdownPreview::adopt() {
    if (!_pending) return;
    QTextDocument *doc = _pending;
    _pending.clear();
    QTextDocument *old = document();
    // A text shown before keeps its height until the new one is laid out.
    _floor = old && old->parent() == this && isVisible() ? height() : 0;
    _laidHeight = 0;
    _settleTo = 0;
    _whole = false;
    // The layout reports each step's height; asking for the whole size would lay it all out now.
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this, doc](const QSizeF &size) {
                if (document() != doc) return;
                _laidHeight = size.height();
                fitHeight();
            });
    // The view lays a new document out from the top as far as it is high; the rest settles in
    // idle steps. So for the while, it is only as high as the part of it the window shows.
    const QRect seen = isVisible() ? visibleRegion().boundingRect() : QRect();
    const int shown = std::max(seen.isEmpty() ? 0 : seen.bottom() + 1, fontMetrics().height());
    const int keep = height();
    const bool shrink = isVisible() && keep > shown;
    _adopting = true;
    if (shrink) setFixedHeight(shown);
    _stepped = false;
    // It deletes the document it replaces when it is its parent, as each built one is.
    setDocument(doc);
    if (shrink) setFixedHeight(keep);
    _adopting = false;
}

void ItemMarkdownPreview::settleStep() {
    QTextDocument *doc = document();
    if (!isVisible() || laidOutWhole(doc)) {
        _settling.stop();
        return;
    }
    _settleTo = std::min(_settleTo + kSettleStep, doc->characterCount() - 1);
    // Laying out one block's rectangle lays out everything before it, and no more.
    doc->documentLayout()->blockBoundingRect(doc->findBlock(_settleTo));
}

QString ItemMarkdownPreview::plainText() const { return _pending ? _pending->toPlainText() : toPlainText(); }

bool ItemMarkdownPreview::settled() const { return !_build && !_pending && laidOutWhole(document()); }

void ItemMarkdownPreview::showEvent(QShowEvent *event) {
    QTextBrowser::showEvent(event);
    adopt();
    fitHeight();
}

int ItemMarkdownPreview::shownHeight() const {
    const QTextDocument *doc = document();
    // Once laid out whole, the size is known without more work.
    if (laidOutWhole(doc)) return int(std::ceil(doc->documentLayout()->documentSize().height()));
    return std::max(int(std::ceil(_laidHeight)), _floor);
}

void ItemMarkdownPreview::fitHeight() {
    // A hidden preview lays out once it shows, at the width it then has.
    if (!isVisible() || _adopting) return;
    // Setting the width lays the whole text out again, even when it is the same.
    const qreal width = viewport()->width() > 0 ? viewport()->width() : 400;
    if (document()->textWidth() != width) document()->setTextWidth(width);
    // A text still being built is not whole, however far it is laid out.
    const bool whole = laidOutWhole(document()) && !(_build && _build->growing && document() == _build->doc);
    if (!whole && _whole) {
        // Laid out again (a new width): keep the height until it settles.
        _whole = false;
        _floor = std::max(_floor, height());
    }
    const int h = std::max(shownHeight() + frameWidth() * 2, fontMetrics().height());
    if (h != height()) setFixedHeight(h);
    updateGeometry();
    if (!whole) {
        if (!_settling.isActive()) _settling.start();
        _stepped = true;
        return;
    }
    _floor = 0;
    if (_whole) return;
    _whole = true;
    _settling.stop();
    // Keyed controls below a text that grew have moved: a journey reads them where they are now.
    if (_stepped) traceItemScreenLater(this);
    Q_EMIT laidOut();
}

QSize ItemMarkdownPreview::sizeHint() const { return {QTextBrowser::sizeHint().width(), shownHeight()}; }

QSize ItemMarkdownPreview::minimumSizeHint() const { return {50, fontMetrics().height()}; }

void ItemMarkdownPreview::resizeEvent(QResizeEvent *event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void ItemMarkdownPreview::changeEvent(QEvent *event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange) {
        // Moving into another screen sends these too; only a new look is worth a new build.
        if (_built && lookKey() == _builtLook) return;
        rebuild();
    }
}

ItemMarkdownPreview::~ItemMarkdownPreview() {
    _stepping.stop();
    _build.reset();
    _watch.reset();
    disconnect(_lookupChanged);
    if (_lookup) _lookup->release(this);
}

void ItemMarkdownPreview::tap(int index) {
    // A text still growing on screen has its anchors in its build.
    const std::vector<std::function<void()>> &taps =
        _build && _build->growing && document() == _build->doc ? _build->taps : _taps;
    if (index < 0 || index >= int(taps.size())) return;
    // A tap may rebuild (unfolding code) and so replace the list it runs from.
    const std::function<void()> run = taps[std::size_t(index)];
    if (run) run();
}

int ItemMarkdownPreview::tapCount() const {
    return int((_build && _build->growing && document() == _build->doc ? _build->taps : _taps).size());
}

}  // namespace vantery::work
