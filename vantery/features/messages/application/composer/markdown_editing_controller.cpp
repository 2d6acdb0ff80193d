/*
 * Keeps a markdown draft, its mention chips and a memory of lost chips in step while the text is
 * edited, and turns the draft into styled spans. A text edit enters through setValue, which may
 * widen a deletion that cuts a chip; remap then moves, drops or restores chips around the changed
 * region. Chip offsets only make sense for the text they were computed on, so text, chips and
 * memory are all updated before changed() is emitted. buildSpans parses through document() and
 * styles block by block, reusing cached spans.
 */
#include "vantery/features/messages/application/composer/markdown_editing_controller.h"

#include <algorithm>

namespace vantery::composer {

namespace {

// Ranges are half-open, so a chip that ends at 3 does not overlap one that starts at 3.
bool overlaps(const ComposerMention &m, int start, int end) { return m.start < end && start < m.end; }

QString blockKindName(MdBlockKind kind) {
    switch (kind) {
    case MdBlockKind::paragraph: return QStringLiteral("paragraph");
    case MdBlockKind::heading: return QStringLiteral("heading");
    case MdBlockKind::subtext: return QStringLiteral("subtext");
    case MdBlockKind::listItem: return QStringLiteral("listItem");
    case MdBlockKind::code: return QStringLiteral("code");
    }
    return {};
}

ComposerSpanStyle blockStyle(const MdBlock &block) {
    ComposerSpanStyle s;
    switch (block.kind) {
    case MdBlockKind::heading:
        s.sizeFactor = block.level == 1 ? 1.5f : block.level == 2 ? 1.25f : 1.1f;
        s.bold = true;
        break;
    case MdBlockKind::subtext:
        s.sizeFactor = 0.85f;
        s.secondary = true;
        break;
    case MdBlockKind::code: s.monospace = true; break;
    case MdBlockKind::paragraph:
    // Quoting dims only paragraphs and list items; a quoted heading or code block looks like an
    // unquoted one.
    case MdBlockKind::listItem: s.secondary = block.quoted; break;
    }
    return s;
}

ComposerSpanStyle runStyle(const MdRun &run, ComposerSpanStyle s) {
    // Markers return before the run flags are applied, so they keep only the block's style. The
    // asterisks around a bold word are not bold themselves, but those inside a heading are,
    // because the heading is.
    if (run.kind == MdRunKind::marker) {
        s.marker = true;
        return s;
    }
    if (run.flags & mdFlag(MdFormat::bold)) s.bold = true;
    if (run.flags & mdFlag(MdFormat::italic)) s.italic = true;
    if (run.flags & mdFlag(MdFormat::underline)) s.underline = true;
    if (run.flags & mdFlag(MdFormat::strike)) s.strike = true;
    if (run.link) {
        s.underline = true;
        s.link = true;
    }
    if (run.spoiler) s.background = ComposerSpanStyle::Background::spoiler;
    if (run.kind == MdRunKind::code) {
        s.monospace = true;
        // A spoiler background wins over the code background, so code inside a spoiler stays
        // visibly a spoiler while keeping its monospace font.
        if (!run.spoiler) s.background = ComposerSpanStyle::Background::code;
    }
    return s;
}

// Splits [from, to) at chip edges and composing edges; offsets of the output are shifted by
// -origin (block-relative spans).
void addRange(QList<ComposerSpan> &out, int from, int to, const ComposerSpanStyle &style, int compStart,
              int compEnd, const QList<ComposerMention> &chips, int origin) {
    if (from >= to) return;
    QList<int> cuts{from, to};
    // Only edges strictly inside the range become cuts. For [0, 10) with a chip at 3-6 and
    // composing text at 5-8, the cuts are 0, 3, 5, 6, 8, 10, and the piece 5-6 is both mention and
    // composing.
    for (const ComposerMention &m : chips) {
        if (m.start > from && m.start < to) cuts.append(m.start);
        if (m.end > from && m.end < to) cuts.append(m.end);
    }
    if (compStart >= 0 && compStart < to && compEnd > from) {
        if (compStart > from && compStart < to) cuts.append(compStart);
        if (compEnd > from && compEnd < to) cuts.append(compEnd);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const int a = cuts[i];
        const int b = cuts[i + 1];
        ComposerSpanStyle s = style;
        for (const ComposerMention &m : chips) {
            // The cuts guarantee that a piece lies wholly inside or wholly outside a chip, so
            // testing containment is enough.
            if (m.start <= a && b <= m.end) {
                s.mention = true;
                break;
            }
        }
        if (compStart >= 0 && compStart <= a && b <= compEnd) s.composing = true;
        // Touching pieces of equal style are joined, also with the last span of an earlier call.
        // Two chips side by side can thus become one mention span, so spans do not map one to one
        // to chips.
        if (!out.isEmpty() && out.last().end == a - origin && out.last().style == s) {
            out.last().end = b - origin;
        } else {
            out.append(ComposerSpan{a - origin, b - origin, s});
        }
    }
}

}  // namespace

bool sameMentions(const QList<ComposerMention> &a, const QList<ComposerMention> &b) { return a == b; }

MarkdownEditingController::MarkdownEditingController(QObject *parent) : QObject(parent) {}

void MarkdownEditingController::store(const ComposerValue &value) {
    // An equal value emits nothing, which spares listeners a needless pass.
    if (value == _value) return;
    _value = value;
    Q_EMIT changed();
}

void MarkdownEditingController::setValue(const ComposerValue &incoming) {
    // With no chips to move and none to restore there is nothing to remap. The memory has to be
    // checked too, or pasting a deleted chip back would skip its restoration.
    if (_mentions.isEmpty() && _memory.isEmpty()) {
        store(incoming);
        return;
    }
    const ComposerValue old = _value;
    if (incoming.text == old.text) {
        store(snapSelection(old, incoming));
        return;
    }
    ComposerValue next = incoming;
    ChangeRegion region = changeRegion(old.text, next.text, next);
    // A backspace or delete that bites into a chip takes the whole chip.
    const bool removedOnly = region.newEnd == region.start;
    // The caret sat at the end of the removed text for a backspace and at its start for a delete.
    // Removing a real selection fails this test and is not widened.
    const bool oldCaret = old.selectionValid() && old.collapsed() &&
                          (old.extent == region.oldEnd || old.extent == region.start);
    const bool newCaret = !next.selectionValid() || (next.collapsed() && next.extent == region.start);
    if (removedOnly && oldCaret && newCaret) {
        int gs = region.start;
        int ge = region.oldEnd;
        // For "hi @Ann" with a chip at 3-7, a backspace at the end gives the region 6-7. It cuts
        // the chip without covering it, so the removal grows to 3-7 and leaves "hi " with the
        // caret at 3.
        for (const ComposerMention &m : _mentions) {
            const bool cuts = m.start < ge && gs < m.end;
            const bool within = gs <= m.start && m.end <= ge;
            if (cuts && !within) {
                ge = std::max(ge, m.end);
                gs = std::min(gs, m.start);
            }
        }
        if (gs != region.start || ge != region.oldEnd) {
            QString text = old.text;
            text.remove(gs, ge - gs);
            next = ComposerValue::caretAt(text, gs);
            region = ChangeRegion{gs, ge, gs};
        }
    }
    _mentions = remap(old.text, next.text, region);
    _value = next;
    Q_EMIT changed();
}

void MarkdownEditingController::setValueWithMentions(const ComposerValue &value, const QList<ComposerMention> &chips) {
    // A replaced draft starts with an empty memory, so a chip lost from the previous draft cannot
    // reappear in this one.
    _memory.clear();
    QList<ComposerMention> valid = validChips(value.text, chips);
    const bool chipsChanged = !sameMentions(valid, _mentions);
    _mentions = std::move(valid);
    if (value != _value) {
        _value = value;
        Q_EMIT changed();
    } else if (chipsChanged) {
        // Chips can change under identical text, and the spans depend on them, so this alone must
        // signal. The two branches keep it to one signal per call.
        Q_EMIT changed();
    }
}

void MarkdownEditingController::insertMention(int start, int end, const QString &label, const QString &id,
                                              bool link) {
    const QString old = _value.text;
    // start is clamped first because it is the lower bound for end; a reversed range becomes an
    // empty one at start.
    start = std::clamp(start, 0, int(old.size()));
    end = std::clamp(end, start, int(old.size()));
    QString text = old;
    text.replace(start, end - start, label + QLatin1Char(' '));
    QList<ComposerMention> chips = remap(old, text, ChangeRegion{start, end, start + int(label.size()) + 1});
    // The chip covers the label but not the space after it, while the caret goes past the space.
    // Replacing 3-5 of "hi @a" with "@Ann" gives a chip at 3-7 and the caret at 8.
    chips.append(ComposerMention{start, start + int(label.size()), id, link});
    _mentions = validChips(text, chips);
    _value = ComposerValue::caretAt(text, start + int(label.size()) + 1);
    Q_EMIT changed();
}

int MarkdownEditingController::linkOverhead() const {
    int extra = 0;
    for (const ComposerMention &m : _mentions) {
        // Only link chips add length beyond their visible label: an id of five characters adds 17.
        if (m.link) extra += 12 + int(m.id.size());
    }
    return extra;
}

int MarkdownEditingController::emojiOverhead() const {
    if (_emojiExtra.isEmpty()) return 0;
    int extra = 0;
    for (auto it = _emojiExtra.constBegin(); it != _emojiExtra.constEnd(); ++it) {
        // Each occurrence in the text counts, so three occurrences of a key with the value 2 add
        // 6.
        extra += int(_value.text.count(it.key())) * it.value();
    }
    return extra;
}

int MarkdownEditingController::sentLength() const { return int(_value.text.size()) + sentOverhead(); }

ComposerValue MarkdownEditingController::limitSentLength(const ComposerValue &oldValue, const ComposerValue &newValue,
                                                         int linkOverhead) {
    // Text that does not grow passes even above the limit, so that an overlong draft can still be
    // shortened.
    if (newValue.text.size() <= oldValue.text.size()) return newValue;
    const int limit = kMaxSentLength - linkOverhead;
    if (newValue.text.size() <= limit) return newValue;
    if (oldValue.text.size() > limit) return oldValue;
    // Composing text is let through uncut, since shortening it would disturb the input method's
    // unfinished word.
    if (newValue.composing()) return newValue;
    if (oldValue.text.size() == limit && oldValue.selectionValid() && oldValue.collapsed()) return oldValue;
    // Cut the inserted stretch so that the text ends at the limit.
    const ChangeRegion r = changeRegion(oldValue.text, newValue.text, newValue);
    const int kept = int(newValue.text.size()) - (r.newEnd - r.start);
    // With a limit of 10 and 8 characters already there, pasting 5 at the end gives kept 8 and
    // room 2, so two pasted characters survive and the caret lands at 10.
    const int room = std::max(0, limit - kept);
    QString inserted = newValue.text.mid(r.start, r.newEnd - r.start).left(room);
    // Never split a surrogate pair.
    if (!inserted.isEmpty() && inserted.back().isHighSurrogate()) inserted.chop(1);
    QString text = newValue.text.left(r.start) + inserted + newValue.text.mid(r.newEnd);
    return ComposerValue::caretAt(text, r.start + int(inserted.size()));
}

ChangeRegion MarkdownEditingController::changeRegion(const QString &oldText, const QString &newText,
                                                     const ComposerValue &newValue) {
    const int ol = int(oldText.size());
    const int nl = int(newText.size());
    const int n = std::min(ol, nl);
    const QChar *o = oldText.constData();
    const QChar *w = newText.constData();
    int p = 0;
    while (p < n && o[p] == w[p]) ++p;
    int s = 0;
    while (s < n - p && o[ol - 1 - s] == w[nl - 1 - s]) ++s;
    const ChangeRegion first{p, ol - s, nl - s};
    // Repeated letters make the place of an edit ambiguous, and the caret settles it. Turning "aa"
    // into "aaa" with the caret at 1 first gives an insertion at 2-3; matching the suffix first
    // gives 0-1, which ends at the caret and is chosen. If neither fits, the prefix-first region
    // stands.
    if (!newValue.selectionValid() || !newValue.collapsed() || newValue.extent == first.newEnd) return first;
    int s2 = 0;
    while (s2 < n && o[ol - 1 - s2] == w[nl - 1 - s2]) ++s2;
    int p2 = 0;
    while (p2 < n - s2 && o[p2] == w[p2]) ++p2;
    if (newValue.extent == nl - s2) return ChangeRegion{p2, ol - s2, nl - s2};
    return first;
}

QList<ComposerMention> MarkdownEditingController::validChips(const QString &text, QList<ComposerMention> chips) {
    // The stable sort decides overlaps: the chip that starts earlier wins, and among equal starts
    // the one listed first. The result is ordered and free of overlaps.
    std::stable_sort(chips.begin(), chips.end(),
                     [](const ComposerMention &a, const ComposerMention &b) { return a.start < b.start; });
    QList<ComposerMention> out;
    int lastEnd = 0;
    for (const ComposerMention &m : chips) {
        if (!isComposerMentionIntact(text, m)) continue;
        if (!out.isEmpty() && m.start < lastEnd) continue;
        out.append(m);
        lastEnd = m.end;
    }
    return out;
}

QList<ComposerMention> MarkdownEditingController::remap(const QString &oldText, const QString &newText,
                                                        const ChangeRegion &region) {
    const int delta = region.newEnd - region.oldEnd;
    QList<ComposerMention> kept;
    QList<RemovedChip> lost;
    const QString inserted = newText.mid(region.start, region.newEnd - region.start);
    for (const ComposerMention &m : _mentions) {
        const QString label = oldText.mid(m.start, m.end - m.start);
        if (m.end <= region.start) {
            kept.append(m);
        } else if (m.start >= region.oldEnd) {
            ComposerMention moved = m;
            moved.start += delta;
            moved.end += delta;
            kept.append(moved);
        } else if (region.start <= m.start && m.end <= region.oldEnd) {
            int best = -1;
            int bestDistance = 0;
            for (qsizetype at = inserted.indexOf(label); at >= 0; at = inserted.indexOf(label, at + 1)) {
                const int pos = region.start + int(at);
                const int distance = std::abs(pos - m.start);
                if (best < 0 || distance < bestDistance) {
                    best = pos;
                    bestDistance = distance;
                }
            }
            ComposerMention moved = m;
            const int length = m.end - m.start;
            if (best >= 0) {
                moved.start = best;
                moved.end = best + length;
                kept.append(moved);
            } else {
                moved.start = region.start;
                moved.end = region.start + length;
                lost.append(RemovedChip{label, moved});
            }
        } else if (m.start < region.start) {
            // The edit begins inside the chip, so its own start is still a correct anchor. A chip
            // cut only by the region's right edge is anchored at the region's start instead.
            lost.append(RemovedChip{label, m});
        } else {
            ComposerMention moved = m;
            const int length = m.end - m.start;
            moved.start = region.start;
            moved.end = region.start + length;
            lost.append(RemovedChip{label, moved});
        }
    }
    QList<ComposerMention> valid = validChips(newText, kept);
    // Chips that survived the move but fail validation are remembered too, so a later edit can
    // bring them back.
    for (const ComposerMention &m : kept) {
        if (!valid.contains(m)) lost.append(RemovedChip{newText.mid(m.start, m.end - m.start), m});
    }
    // Replay the memory, newest first.
    QList<ComposerMention> restored;
    QList<RemovedChip> stays;  // newest first while collecting
    auto free = [&](const ComposerMention &c) {
        for (const ComposerMention &m : valid) {
            if (overlaps(m, c.start, c.end)) return false;
        }
        for (const ComposerMention &m : restored) {
            if (overlaps(m, c.start, c.end)) return false;
        }
        return true;
    };
    // Going newest first lets the latest lost chip claim a contested place. This edit's own losses
    // are not in the memory yet, so they cannot be restored in the same pass.
    for (qsizetype i = _memory.size() - 1; i >= 0; --i) {
        const RemovedChip &entry = _memory[i];
        QList<ComposerMention> candidates;
        ComposerMention moved = entry.m;
        // An entry at or after the edit is tried at its shifted place first, then at its old one.
        // Reinserting "@Ann" at 3 in "hi " shifts an entry at 3-7 to 7-11, past the end, so the
        // unshifted 3-7 is what can match.
        if (entry.m.start >= region.oldEnd && delta != 0) {
            moved.start += delta;
            moved.end += delta;
            candidates.append(moved);
        }
        if (candidates.isEmpty() || !(candidates.first() == entry.m)) candidates.append(entry.m);
        bool done = false;
        for (const ComposerMention &c : candidates) {
            if (c.start < 0 || c.end > newText.size()) continue;
            // Only a place touching the edited stretch counts; a matching label elsewhere in the
            // text is not turned into a chip.
            if (!(c.start <= region.newEnd && c.end >= region.start)) continue;
            if (newText.mid(c.start, c.end - c.start) != entry.label) continue;
            if (!isComposerMentionIntact(newText, c)) continue;
            if (!free(c)) continue;
            restored.append(c);
            done = true;
            break;
        }
        // Keeping the first candidate stores the shifted offsets, so unrestored entries follow
        // later edits in front of them.
        if (!done) stays.append(RemovedChip{entry.label, candidates.first()});
    }
    QList<RemovedChip> memory;
    // Restores oldest-first order before this edit's losses go on the end. The loop above relies
    // on that order, and so does the trimming, which drops the oldest from the front.
    for (qsizetype i = stays.size() - 1; i >= 0; --i) memory.append(stays[i]);
    memory.append(lost);
    if (newText.isEmpty()) memory.clear();
    while (memory.size() > kMemory) memory.removeFirst();
    _memory = memory;
    if (restored.isEmpty()) return valid;
    valid.append(restored);
    std::stable_sort(valid.begin(), valid.end(),
                     [](const ComposerMention &a, const ComposerMention &b) { return a.start < b.start; });
    return valid;
}

std::optional<ComposerMention> MarkdownEditingController::inside(int offset) const {
    for (const ComposerMention &m : _mentions) {
        if (m.start < offset && offset < m.end) return m;
    }
    return std::nullopt;
}

int MarkdownEditingController::snapOffset(int offset, int previous) const {
    const std::optional<ComposerMention> m = inside(offset);
    if (!m) return offset;
    // Leaving a chip's edge jumps to its other edge, so one arrow press crosses the whole chip.
    // Otherwise the nearer edge wins and a tie goes to the end: in a chip at 0-8, offset 3 gives 0
    // and offset 4 gives 8.
    if (previous == m->start) return m->end;
    if (previous == m->end) return m->start;
    return (offset - m->start) < (m->end - offset) ? m->start : m->end;
}

ComposerValue MarkdownEditingController::snapSelection(const ComposerValue &oldValue,
                                                       const ComposerValue &newValue) const {
    // Selections are left alone around composition, where moving the caret could interrupt the
    // input method.
    if (_mentions.isEmpty() || !newValue.selectionValid() || newValue.composing() || oldValue.composing()) {
        return newValue;
    }
    const int previous = oldValue.selectionValid() ? oldValue.extent : -1;
    const int extent = snapOffset(newValue.extent, previous);
    ComposerValue out = newValue;
    if (newValue.collapsed()) {
        if (extent == newValue.extent) return newValue;
        out.base = out.extent = extent;
        return out;
    }
    int base = newValue.base;
    // The base moves away from the extent, so a selection that starts within a chip grows to take
    // in all of it.
    if (const std::optional<ComposerMention> m = inside(base)) base = base < extent ? m->start : m->end;
    if (base == newValue.base && extent == newValue.extent) return newValue;
    out.base = base;
    out.extent = extent;
    return out;
}

const MdDocument &MarkdownEditingController::document() const {
    // The flag is needed besides the text comparison, because an empty draft equals the initial
    // empty _parsedText without having been parsed. The returned reference shows new content once
    // the text changes and this is called again.
    if (!_parsed || _parsedText != _value.text) {
        _parsedText = _value.text;
        _document = parseMarkdown(_value.text);
        _parsed = true;
    }
    return _document;
}

void MarkdownEditingController::setStyleKey(size_t key) {
    if (_styleKey != key) {
        _spanCache.clear();
        _styleKey = key;
    }
}

QList<ComposerSpan> MarkdownEditingController::buildSpans() {
    const MdDocument &doc = document();
    const bool plain = doc.isPlain();
    // An empty list stands for unstyled text, even while composing.
    if (plain && _mentions.isEmpty()) return {};
    int cs = -1;
    int ce = -1;
    if (_value.composing()) {
        cs = _value.composingStart;
        ce = _value.composingEnd;
    }
    QList<ComposerSpan> out;
    const int length = int(doc.source.size());
    if (plain) {
        addRange(out, 0, length, ComposerSpanStyle{}, cs, ce, _mentions, 0);
        return out;
    }
    QSet<QString> used;
    int a = 0;
    for (const MdBlock &block : doc.blocks) {
        addRange(out, a, block.start, ComposerSpanStyle{}, cs, ce, _mentions, 0);
        QList<ComposerMention> chips;
        QString ranges;
        for (const ComposerMention &m : _mentions) {
            if (m.start < block.end && m.end > block.start) {
                chips.append(m);
                if (!ranges.isEmpty()) ranges += QLatin1Char(',');
                ranges += QString::number(m.start - block.start) + QLatin1Char('-') +
                          QString::number(m.end - block.start);
            }
        }
        // The key holds what the cached spans depend on, with chip ranges relative to the block. A
        // chip at 40-48 in a block starting at 30 is written as 10-18, so typing in an earlier
        // block moves this one without losing its cache entry.
        const QString key = blockKindName(block.kind) + QLatin1Char('|') +
                            (block.quoted ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('|') +
                            QString::number(block.kind == MdBlockKind::heading ? block.level : 0) +
                            QLatin1Char('|') + ranges + QLatin1Char('|') +
                            QStringView(doc.source).mid(block.start, block.end - block.start).toString();
        const bool composingHere = cs >= 0 && cs < block.end && ce > block.start;
        auto build = [&] {
            QList<ComposerSpan> spans;
            const ComposerSpanStyle bs = blockStyle(block);
            for (const MdRun &run : block.runs) {
                addRange(spans, run.start, run.end, runStyle(run, bs), cs, ce, chips, block.start);
            }
            return spans;
        };
        QList<ComposerSpan> spans;
        // The composing range is not part of the key, so a composing block is built afresh and not
        // stored; a cached copy would show a stale underline range.
        if (composingHere) {
            spans = build();
        } else if (auto it = _spanCache.constFind(key); it != _spanCache.constEnd()) {
            spans = *it;
        } else {
            spans = build();
            _spanCache.insert(key, spans);
        }
        // The spans are copied before shifting, which keeps the cached ones relative to their
        // block.
        for (ComposerSpan s : spans) {
            s.start += block.start;
            s.end += block.start;
            out.append(s);
        }
        used.insert(key);
        a = block.end;
    }
    addRange(out, a, length, ComposerSpanStyle{}, cs, ce, _mentions, 0);
    // The slack of 32 keeps recent blocks for quick reuse and avoids pruning on each keystroke.
    // Past it, entries not used by this pass are erased.
    if (_spanCache.size() > used.size() + 32) {
        for (auto it = _spanCache.begin(); it != _spanCache.end();) {
            if (used.contains(it.key())) {
                ++it;
            } else {
                it = _spanCache.erase(it);
            }
        }
    }
    return out;
}

ToolbarPlacement formatToolbarPosition(double areaWidth, double toolbarWidth, double toolbarHeight, double selLeft,
                                       double selTop, double selRight, double selBottom) {
    const double centre = (selLeft + selRight) / 2;
    double upper = areaWidth - toolbarWidth - 8;
    // std::clamp needs its lower bound not above the upper one, which a toolbar wider than the
    // area would break; it then sits at 8.
    if (upper < 8) upper = 8;
    const double left = std::clamp(centre - toolbarWidth / 2, 8.0, upper);
    double top = selTop - 6 - toolbarHeight;
    // With too little room above, the toolbar goes below. A selection from 30 to 50 with a height
    // of 40 gives -16, so top becomes 56.
    if (top < 8) top = selBottom + 6;
    return {left, top};
}

}  // namespace vantery::composer
