/*
 * Shows the pinned messages of one conversation as a filterable painted list, as a short preview
 * inside the details, and as title bars that carry the pin count. watchPins gives the pins alone
 * and watchPinned joins them with the messages' contents; a widget keeps its own watched values
 * and rebuilds what it shows when one of them signals a change. The full list is a QListView whose
 * delegate paints whole rows, so the menu, "Show more" and "Jump" are only rectangles. partRect
 * computes these, and painting, mouse, keyboard and screen readers share it. The delegate's
 * sizeHint, its paint and partRect therefore have to keep the same vertical arithmetic.
 */
#include "vantery/features/channels/presentation/pinned_messages_view.h"

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/presentation/channel_ui.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/application/message_repository_provider.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::channels {

namespace {
// Inner padding of a painted row. The row height, the painting and the part rectangles use it
// together, so a new value moves them in step.
constexpr int kPad = 12;
// Lines of text a collapsed row shows. Measuring, painting and the decision to offer "Show more"
// depend on this same limit.
constexpr int kBodyLines = 3;

// The font comes in by value, so the widget's or label's own font stays as it was and only the
// copy is resized.
QFont px(QFont f, int size, bool bold = false) {
    f.setPixelSize(size);
    f.setBold(bold);
    return f;
}

// Height of `text` wrapped at `width`, and whether it needs more than `maxLines`.
std::pair<int, bool> measure(const QString &text, const QFont &font, int width, std::optional<int> maxLines) {
    // Lays the text out without drawing it. With a limit of 3 and a text of five lines, three
    // heights are added up, the fourth line sets `more`, and the loop stops; a text of exactly
    // three lines ends with `more` false. Without a limit the whole text is measured and `more`
    // stays false.
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    double height = 0;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // At least 10 pixels, so that a width that has gone to zero or below does not reach the
        // layout.
        line.setLineWidth(std::max(10, width));
        if (maxLines && lines == *maxLines) {
            more = true;
            break;
        }
        height += line.height();
        ++lines;
    }
    layout.endLayout();
    // Rounded up, so the whole-pixel height has room for a fractional last line. The painting
    // rounds the same way.
    return {int(std::ceil(height)), more};
}

// Three outcomes: no id gives an empty string, an id without a profile gives the text for an
// unknown member, and a known one gives the display name, isolated so that its writing direction
// does not disturb the text around it.
QString nameIn(const Profiles &profiles, const std::optional<QString> &id, const AppLocalizations &l10n) {
    if (!id) return {};
    const auto it = profiles.constFind(*id);
    return it == profiles.constEnd() ? l10n.conversationsUnknownMember() : isolatedName(it->displayName);
}
}  // namespace

// The headers also pass 0 while the pins are still loading, so the title without a number stands
// both for "none" and for "not known yet".
QString pinnedTitle(const AppLocalizations &l10n, int count) {
    return count > 0 ? l10n.messagesPinListTitleCount(count) : l10n.messagesPinListTitle();
}

QString messageLink(const QString &conversationId, const QString &messageId, bool isDm, const std::optional<QString> &orgId) {
    return OrgLink::share(Routes::chat(conversationId, isDm, {.message = messageId}), orgId);
}

QString conversationLink(const QString &conversationId, bool isDm, const std::optional<QString> &orgId) {
    return OrgLink::share(Routes::chat(conversationId, isDm), orgId);
}

// A channel is named from the conversation itself. A direct message has its title worked out from
// the summary in the conversation list, and the result is empty when the list has no such
// conversation. Everything is read once, so a later rename does not reach a caller that keeps the
// string.
QString detailsConversationTitle(ProviderContainer &container, const AppFormats &formats, const Conversation &conversation) {
    if (!conversation.isDm())
        return formats.l10n().conversationsChannelName(
            isolatedName(conversation.name.value_or(QString()), formats.l10n().conversationsUnnamedChannel()));
    const auto list = container.read(conversations::conversationListProvider)->current();
    const conversations::ConversationSummary *s = list->byId(conversation.id);
    if (!s) return {};
    return conversations::summaryTitle(formats, *s, container.read(conversations::conversationMembersProvider),
                                       container.read(currentUserIdProvider).value_or(QString()));
}

// Null when no pin source is bound. Callers have to test the pointer before connecting to it or
// reading a value.
std::unique_ptr<messages::ConversationPinsValue> watchPins(ProviderContainer &container, const QString &conversationId) {
    auto source = container.read(messages::messagePinSourceProvider);
    return source ? source->watch(conversationId) : nullptr;
}

// Opens a watch of its own and hands it over to the joined value, so a widget that also needs the
// plain pins calls watchPins separately.
std::unique_ptr<messages::PinnedMessagesValue> watchPinned(ProviderContainer &container, const QString &conversationId) {
    auto pins = watchPins(container, conversationId);
    if (!pins) return nullptr;
    std::shared_ptr<messages::LocalMessageRepository> store;
    // A message store that can't be opened is logged and left null, and the pins are still
    // watched. Letting the exception out would take the whole view down with it.
    try {
        store = container.read(messages::localMessageRepositoryProvider);
    } catch (...) {
        logSafe(QStringLiteral("pins: message store"), std::current_exception());
    }
    // The offline check runs later, long after this function has returned, so it holds a pointer
    // to the container. The container has to outlive the returned value.
    ProviderContainer *c = &container;
    return messages::watchPinnedMessages(std::move(pins), store,
                                         [c] { return c->read(connectivityProvider) == ConnectivityState::offline; },
                                         container.read(messages::askedPinTargetsProvider));
}

namespace {
// One pinned message in the preview: avatar, sender and time, then two lines of text.
class PreviewRow final : public QAbstractButton {
public:
    // Holds a fixed copy of what it paints and has no setters: the preview section makes new rows
    // when something changes.
    PreviewRow(QString senderId, std::optional<MemberProfile> sender, QString name, QString time, QString text, bool loading,
               bool inThread, QWidget *parent)
        : QAbstractButton(parent), _senderId(std::move(senderId)), _sender(std::move(sender)), _name(std::move(name)),
          _time(std::move(time)),
          _text(std::move(text)), _loading(loading), _inThread(inThread) {
        setCursor(Qt::PointingHandCursor);
        // The name and text are only painted, so a screen reader has nothing to read unless they
        // are put together here.
        setAccessibleName(_name + QLatin1Char(' ') + _text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {240, 58}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemePtr theme = AppTheme::of(this);
        if (underMouse()) p.fillRect(rect(), theme->color(ColorRole::surfaceContainerHigh));
        if (!_loading) paintMemberAvatar(p, QRectF(16, 8, 18, 18), _senderId, _sender);
        // x walks along the first line: past the name, then past the time if there is one. A row
        // without a time therefore leaves no gap before the thread mark.
        int x = 42;
        p.setFont(px(font(), 13, true));
        p.setPen(theme->color(ColorRole::onSurface));
        p.drawText(QRect(x, 6, width() - x - 16, 20), Qt::AlignVCenter | Qt::AlignLeft, _name);
        x += p.fontMetrics().horizontalAdvance(_name) + 6;
        p.setFont(px(font(), 12));
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        if (!_time.isEmpty()) {
            p.drawText(QRect(x, 6, width() - x - 16, 20), Qt::AlignVCenter | Qt::AlignLeft, _time);
            x += p.fontMetrics().horizontalAdvance(_time) + 6;
        }
        if (_inThread) {
            p.setPen(theme->color(ColorRole::primary));
            p.drawText(QRect(x, 6, width() - x - 16, 20), Qt::AlignVCenter | Qt::AlignLeft,
                       AppFormats::of(this).l10n().messagesPinInThread());
        }
        QFont body = px(font(), 13);
        body.setItalic(_loading);
        p.setFont(body);
        p.setPen(theme->color(_loading ? ColorRole::onSurfaceVariant : ColorRole::onSurface));
        const int w = width() - 42 - 16;
        // The metrics are taken from the painter after the body font is set, because the text has
        // to be shortened with the font it is drawn in. The width leaves 42 pixels for the avatar
        // column and 16 at the right edge.
        p.drawText(QRect(42, 28, w, 20), Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(_text, Qt::ElideRight, w));
    }

private:
    QString _senderId;
    std::optional<MemberProfile> _sender;
    QString _name, _time, _text;
    bool _loading;
    bool _inThread;
};
}  // namespace

// Little more than a holder for the row structures. The delegate and the view read `rows`
// directly; only the text goes out through a role, for display and for accessibility. The reset
// calls are made public so that the view can announce its own changes to `rows`.
class PinnedRowsView::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    using QAbstractListModel::beginResetModel;
    using QAbstractListModel::endResetModel;
    std::vector<PinnedRowData> rows;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        // An index kept from before a reset may point past the end of the new rows, and it gets an
        // empty value.
        if (index.row() < 0 || index.row() >= int(rows.size())) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return rows[size_t(index.row())].text;
        return {};
    }
};

// Measures and paints a row from the view's row structures instead of through model roles. The
// heights added up in sizeHint must match the steps that y takes in paint, or the parts at the
// bottom of the row drift away from their rectangles.
class PinnedRowsView::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(PinnedRowsView *view) : QStyledItemDelegate(view), _view(view) {}
    // The width left after the padding on both sides and the 24 pixel avatar column: a viewport of
    // 300 gives 300 - 24 - 24 = 252. The floor of 60 keeps a very narrow view from wrapping at
    // almost nothing.
    int bodyWidth() const { return std::max(60, _view->viewport()->width() - 2 * kPad - 24); }
    // The height of the text plus 20 for the "Show more" or "Show less" line. An expanded row
    // keeps that line even if the text would now fit in three lines, so that it can still be
    // closed. partRect takes the same 20 off again to find where the line starts.
    int bodyHeight(const PinnedRowData &row) const {
        const QFont f = px(_view->font(), 14, false);
        const auto [full, more] = measure(row.text, f, bodyWidth(), row.expanded ? std::nullopt : std::optional<int>(kBodyLines));
        return full + (more || row.expanded ? 20 : 0);
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        const PinnedRowData &row = _view->_model->rows[size_t(index.row())];
        int h = kPad + 20 + 4 + bodyHeight(row) + (row.media.isEmpty() ? 0 : 20) + 4 + 28 + kPad;
        return {200, h};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const PinnedRowData &row = _view->_model->rows[size_t(index.row())];
        const ThemePtr theme = AppTheme::of(_view);
        const QRect r = option.rect;
        // The painter is shared by the rows of one paint pass, so the pen, font and brush set here
        // are put back at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(theme->color(ColorRole::outlineVariant));
        p->drawLine(r.topLeft(), r.topRight());
        int y = r.top() + kPad;
        const int left = r.left() + kPad;
        // The message is optional and read through the pointer below, so a row still waiting for
        // its message gets no avatar.
        if (!row.loading && row.pinned.message) {
            paintMemberAvatar(*p, QRectF(left, y + 2, 16, 16), row.pinned.message->senderId.value_or(QString()), row.senderProfile,
                              _view->_pictures.get());
        }
        const int textLeft = left + 24;
        p->setFont(px(_view->font(), 14, true));
        p->setPen(theme->color(ColorRole::onSurface));
        const QRect menu = _view->partRect(index.row(), Part::menu);
        // An archived list has no menu, and the header may then run to the padding. Otherwise it
        // stops 4 pixels before the menu, which is 44 pixels in from the right edge of the row.
        const int headerRight = (menu.isEmpty() ? r.right() - kPad : menu.left() - 4);
        QString header = row.sender;
        p->drawText(QRect(textLeft, y, headerRight - textLeft, 20), Qt::AlignVCenter | Qt::AlignLeft,
                    p->fontMetrics().elidedText(header, Qt::ElideRight, headerRight - textLeft));
        // A long name was shortened when drawn but is measured here in full, so the advance is
        // capped at the space it had. Without the cap the time would start beyond the header.
        int x = textLeft + std::min(p->fontMetrics().horizontalAdvance(header), headerRight - textLeft) + 8;
        p->setFont(px(_view->font(), 12));
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        if (!row.time.isEmpty()) {
            p->drawText(QRect(x, y, headerRight - x, 20), Qt::AlignVCenter | Qt::AlignLeft, row.time);
            x += p->fontMetrics().horizontalAdvance(row.time) + 8;
        }
        if (row.inThread) {
            p->setPen(theme->color(ColorRole::primary));
            p->drawText(QRect(x, y, headerRight - x, 20), Qt::AlignVCenter | Qt::AlignLeft,
                        AppFormats::of(_view).l10n().messagesPinInThread());
        }
        if (!menu.isEmpty()) {
            p->setPen(Qt::NoPen);
            p->setBrush(theme->color(ColorRole::onSurfaceVariant));
            // Three dots drawn by hand at offsets -5, 0 and 5 from the middle of the menu's
            // rectangle, so they stay inside the area that takes the click.
            for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(menu.center().x() + i * 5 + 0.5, menu.center().y() + 0.5), 1.8, 1.8);
        }
        // The header's 20 pixels and the gap of 4, as counted in sizeHint.
        y += 24;
        QFont body = px(_view->font(), 14, false);
        body.setItalic(row.loading);
        p->setFont(body);
        p->setPen(theme->color(row.loading ? ColorRole::onSurfaceVariant : ColorRole::onSurface));
        const int width = bodyWidth();
        // Wraps the text again instead of calling measure, because the lines themselves are needed
        // for drawing. The width, the font size and the limit of lines have to stay the same as
        // there.
        QTextLayout layout(row.text, body);
        layout.beginLayout();
        int lines = 0;
        double ly = 0;
        bool more = false;
        // A QTextLine only refers to its layout, so `layout` must stay alive until the lines kept
        // here have been drawn.
        std::vector<QTextLine> shown;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            // Reaching a fourth line proves that text is left over. That line is not kept, so a
            // collapsed row draws three.
            if (!row.expanded && lines == kBodyLines) {
                more = true;
                break;
            }
            line.setPosition(QPointF(0, ly));
            ly += line.height();
            ++lines;
            shown.push_back(line);
        }
        layout.endLayout();
        for (size_t i = 0; i < shown.size(); ++i) {
            // When text is left over, the last visible line is not drawn as it was wrapped. It is
            // replaced by everything from its first character on, shortened with an ellipsis. In a
            // text of five lines that is the third, at index 2.
            const bool last = more && i + 1 == shown.size();
            if (last) {
                // simplified() turns line separators into spaces. The rest of the text is drawn as
                // a single line here, and a break inside it would otherwise remain.
                const QString rest = row.text.mid(shown[i].textStart());
                // Drawing text at a point places its baseline there, hence the added ascent.
                // QTextLine::draw below takes the origin of the layout and adds the line's own
                // position itself.
                p->drawText(QPointF(textLeft, y + shown[i].y() + shown[i].ascent()),
                            p->fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, width));
            } else {
                shown[i].draw(p, QPointF(textLeft, y));
            }
        }
        // Rounded up as in measure, so that the lines below start where partRect expects them.
        y += int(std::ceil(ly));
        const QRect moreRect = _view->partRect(index.row(), Part::more);
        // An empty rectangle means that the row has no such line, and then y must not move either.
        // Drawing into the same rectangle that the mouse tests keeps the words and the click area
        // together.
        if (!moreRect.isEmpty()) {
            p->setFont(px(_view->font(), 13, false));
            p->setPen(theme->color(ColorRole::primary));
            p->drawText(moreRect, Qt::AlignVCenter | Qt::AlignLeft,
                        row.expanded ? AppFormats::of(_view).l10n().messagesPinShowLess()
                                     : AppFormats::of(_view).l10n().messagesPinShowMore());
            y += 20;
        }
        if (!row.media.isEmpty()) {
            p->setFont(px(_view->font(), 12, false));
            p->setPen(theme->color(ColorRole::onSurfaceVariant));
            p->drawText(QRect(textLeft, y, width, 20), Qt::AlignVCenter | Qt::AlignLeft, row.media);
            y += 20;
        }
        y += 4;
        // Footer: pin mark, who pinned it, "New", "Jump".
        const QRect jump = _view->partRect(index.row(), Part::jump);
        p->setPen(theme->color(ColorRole::onSurfaceVariant));
        p->setFont(px(_view->font(), 12, false));
        int fx = textLeft;
        int newWidth = 0;
        const QString newText = AppFormats::of(_view).l10n().messagesPinNew();
        // Measured in the bold font it will be painted with, before the name of who pinned it is
        // shortened, so the mark gets its room first. With the jump area starting at 220, the text
        // at 36 and the mark 40 wide, the name gets 220 - 36 - 40 - 8 = 136 pixels.
        if (row.isNew) newWidth = QFontMetrics(px(_view->font(), 12, true)).horizontalAdvance(newText) + 8;
        const QString by = p->fontMetrics().elidedText(row.pinnedBy, Qt::ElideRight, jump.left() - fx - newWidth - 8);
        p->drawText(QRect(fx, y, jump.left() - fx, 28), Qt::AlignVCenter | Qt::AlignLeft, by);
        // Moves on by the shortened text, so the "New" mark follows directly after what was really
        // drawn.
        fx += p->fontMetrics().horizontalAdvance(by) + 8;
        if (row.isNew) {
            p->setFont(px(_view->font(), 12, true));
            p->setPen(theme->color(ColorRole::primary));
            p->drawText(QRect(fx, y, newWidth, 28), Qt::AlignVCenter | Qt::AlignLeft, newText);
        }
        p->setFont(px(_view->font(), 13, true));
        p->setPen(theme->color(ColorRole::primary));
        p->drawText(jump, Qt::AlignCenter, AppFormats::of(_view).l10n().messagesPinJump());
        p->restore();
    }

private:
    PinnedRowsView *_view;
};

// A picture that arrives only repaints the viewport: the avatar's box has a fixed size, so no row
// needs measuring again. Null is accepted and leaves the initials in place.
void PinnedRowsView::setPictures(std::shared_ptr<PaintedAvatars> pictures) {
    if (pictures) connect(pictures.get(), &PaintedAvatars::arrived, viewport(), qOverload<>(&QWidget::update));
    _pictures = std::move(pictures);
}

namespace {
// The name of the "more" part follows the row's state, so a reader hears what a press will do now.
// The cast holds because the function is only called for lists registered as PinnedRowsView, and
// `at` requires a valid row.
QString partName(const QListView &view, int row, PinnedRowsView::Part part) {
    const AppLocalizations l10n = AppFormats::of(&view).l10n();
    switch (part) {
    case PinnedRowsView::Part::menu:
        return l10n.messagesPinRowMenu();
    case PinnedRowsView::Part::jump:
        return l10n.messagesPinJump();
    case PinnedRowsView::Part::more:
        return static_cast<const PinnedRowsView &>(view).rows().at(size_t(row)).expanded ? l10n.messagesPinShowLess()
                                                                                        : l10n.messagesPinShowMore();
    case PinnedRowsView::Part::none:
        break;
    }
    return {};
}

// A row's menu, "Show more" and "Jump" are buttons inside it; the row itself takes no click.
void registerPinnedRowsForReaders() {
    // A button's number is its position in partsOf(row), not the value of the Part. In an archived
    // list a long text gives {more, jump}, so button 0 is "Show more"; in an open conversation
    // button 0 is the menu. A number past the end falls back to Part::none where a rectangle or a
    // press is asked for, which has an empty rectangle and does nothing.
    const auto view = [](const QListView &v) -> const PinnedRowsView & { return static_cast<const PinnedRowsView &>(v); };
    RowButtons buttons;
    buttons.count = [view](const QListView &v, int row) { return int(view(v).partsOf(row).size()); };
    buttons.name = [view](const QListView &v, int row, int b) { return partName(v, row, view(v).partsOf(row).value(b)); };
    buttons.rect = [view](const QListView &v, int row, int b) {
        return view(v).partRect(row, view(v).partsOf(row).value(b, PinnedRowsView::Part::none));
    };
    buttons.opensMenu = [view](const QListView &v, int row, int b) {
        return view(v).partsOf(row).value(b) == PinnedRowsView::Part::menu;
    };
    buttons.press = [view](QListView &v, int row, int b) {
        auto &pinned = static_cast<PinnedRowsView &>(v);
        pinned.pressPart(row, view(v).partsOf(row).value(b, PinnedRowsView::Part::none));
    };
    buttons.rowPressable = [](const QListView &, int) { return false; };
    // The class is named here by a plain string, which the compiler does not check against the
    // class itself.
    registerListViewRows("vantery::channels::PinnedRowsView", std::move(buttons));
}
}  // namespace

PinnedRowsView::PinnedRowsView(bool archived, QWidget *parent) : QListView(parent), _archived(archived) {
    // A function-level static, so the registration runs once, when the first list is made, however
    // many lists follow.
    static const bool readable = [] {
        registerPinnedRowsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    _model = new Model(this);
    setModel(_model);
    // A view does not take ownership of its delegate; the parent given to the delegate is what
    // frees it.
    setItemDelegate(new Delegate(this));
    setFrameShape(QFrame::NoFrame);
    // Nothing is ever selected, but the current index still moves with the arrow keys. The key
    // handling and the focus ring work with that index.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
}

void PinnedRowsView::setRows(std::vector<PinnedRowData> rows) {
    // Keep what the reader opened.
    for (PinnedRowData &row : rows) {
        // The state is looked up by key in the rows still shown, so this has to happen before the
        // model's rows are replaced. A row that was not in the previous set, for instance because
        // the filter had hidden it, keeps the state it was passed with.
        if (const PinnedRowData *old = rowOfKey(row.key)) row.expanded = old->expanded;
    }
    _model->beginResetModel();
    _model->rows = std::move(rows);
    _model->endResetModel();
}

const std::vector<PinnedRowData> &PinnedRowsView::rows() const { return _model->rows; }

// The pointer leads into the model's own vector and is good only until the next setRows.
const PinnedRowData *PinnedRowsView::rowOfKey(const QString &key) const {
    for (const PinnedRowData &r : _model->rows) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

// Measures against the three-line limit even when the row is open, so the answer depends on the
// text and the width and not on the present state.
bool PinnedRowsView::collapsible(int row) const {
    const PinnedRowData &data = _model->rows.at(size_t(row));
    const auto *d = static_cast<const Delegate *>(itemDelegate());
    return measure(data.text, px(font(), 14), d->bodyWidth(), kBodyLines).second;
}

// Opening a row changes its height and moves the rows below it. The reset makes the view measure
// and place them again.
void PinnedRowsView::toggleExpanded(int row) {
    _model->rows.at(size_t(row)).expanded = !_model->rows.at(size_t(row)).expanded;
    _model->beginResetModel();
    _model->endResetModel();
}

// The one place that knows where a part of a row lies, in viewport coordinates at the current
// scroll position. An empty rectangle means that the part does not exist for this row, and callers
// use it as that test. The result is out of date after scrolling, resizing or opening a row.
QRect PinnedRowsView::partRect(int row, Part part) const {
    if (row < 0 || row >= int(_model->rows.size())) return {};
    const PinnedRowData &data = _model->rows[size_t(row)];
    const QRect r = visualRect(_model->index(row));
    const auto *d = static_cast<const Delegate *>(itemDelegate());
    switch (part) {
    case Part::menu:
        // An archived conversation's rows have no menu at all, neither painted nor reachable by
        // key.
        if (_archived) return {};
        return QRect(r.right() - kPad - 28, r.top() + kPad - 4, 28, 28);
    case Part::more: {
        // No toggle while the message is loading, and none for a collapsed text that already fits.
        // An expanded row has one in any case, so that it can be closed.
        if (data.loading || (!data.expanded && !collapsible(row))) return {};
        // bodyHeight already counts the toggle's own 20 pixels, so they come off to reach the end
        // of the text. For a row at 100 with 51 pixels of text: 71 - 20 = 51, and the toggle
        // starts at 100 + 12 + 24 + 51 = 187, where paint has arrived too.
        const int body = d->bodyHeight(data) - 20;
        return QRect(r.left() + kPad + 24, r.top() + kPad + 24 + body, 120, 20);
    }
    case Part::jump:
        // Placed from the bottom edge up, so the height from sizeHint has to be exact for it to
        // line up with the footer's text.
        return QRect(r.right() - kPad - 64, r.bottom() - kPad - 28, 64, 28);
    case Part::none:
        break;
    }
    return {};
}

QList<PinnedRowsView::Part> PinnedRowsView::partsOf(int row) const {
    QList<Part> parts;
    // This order is also the numbering of the buttons for screen readers, so changing it changes
    // which part a number means.
    for (const Part part : {Part::menu, Part::more, Part::jump}) {
        if (!partRect(row, part).isEmpty()) parts << part;
    }
    return parts;
}

void PinnedRowsView::pressPart(int row, Part part) {
    // Taken before the toggle, which moves the "more" part. The signal then carries the place
    // where the part was when it was pressed.
    const QRect r = partRect(row, part);
    if (r.isEmpty()) return;
    if (part == Part::more) toggleExpanded(row);
    // The toggle has already been carried out here, so a listener has nothing left to do for
    // Part::more.
    Q_EMIT partClicked(row, part, viewport()->mapToGlobal(r.bottomLeft()));
}

void PinnedRowsView::keyPressEvent(QKeyEvent *event) {
    const int row = currentIndex().row();
    if (row >= 0 && row < int(_model->rows.size())) {
        // Keys for parts that the row doesn't have fall through to the list's own handling, such
        // as the menu key in an archived list or Space on a short text.
        if (isContextMenuKey(*event) && !partRect(row, Part::menu).isEmpty()) {
            // Scrolled first because the rectangle depends on the scroll position: the menu then
            // opens beside a visible row and not somewhere outside the view.
            scrollTo(currentIndex());
            pressPart(row, Part::menu);
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            pressPart(row, Part::jump);
            return;
        }
        if (event->key() == Qt::Key_Space && !partRect(row, Part::more).isEmpty()) {
            pressPart(row, Part::more);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void PinnedRowsView::paintEvent(QPaintEvent *event) {
    // The rows are painted first, so that the ring lies on top of them.
    QListView::paintEvent(event);
    // The keyboard's row wears the ring.
    if (currentIndex().isValid()) paintListFocusRing(this, QRectF(visualRect(currentIndex())).adjusted(3, 3, -3, -3), 6);
}

void PinnedRowsView::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (index.isValid()) {
        for (const Part part : {Part::menu, Part::jump, Part::more}) {
            if (partRect(index.row(), part).contains(at)) {
                // `index` is a plain value, so its row number can still be read after the reset
                // inside toggleExpanded, and toggling does not change the order of the rows.
                if (part == Part::more) toggleExpanded(index.row());
                // A click reports the place of the pointer, so a menu opens there; pressPart has
                // no pointer and gives the part's lower left corner.
                Q_EMIT partClicked(index.row(), part, event->globalPosition().toPoint());
                // A release on a part ends here and does not reach the base class.
                return;
            }
        }
    }
    QListView::mouseReleaseEvent(event);
}

void PinnedRowsView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Row heights follow the width the text wraps at.
    doItemsLayout();
}

PinnedEmptyState::PinnedEmptyState(const Conversation &conversation, bool compact, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pinned-empty"));
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *column = new QVBoxLayout(this);
    // The compact form, used in the preview, cuts the space above and below from 32 to 8.
    const int v = compact ? 8 : 32;
    column->setContentsMargins(24, v, 24, v);
    auto *icon = new QLabel(this);
    setThemedKitIcon(icon, KitGlyph::check, ColorRole::primary, 28);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(64, 64);
    setKitLook(icon, "disc");
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = new QLabel(l10n.messagesPinEmptyTitle(), this);
    title->setFont(px(title->font(), 14, true));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // The hint names the channel only when there is a name to show. A channel whose name is
    // missing or empty shares the wording used for direct messages.
    const bool named = !conversation.isDm() && conversation.name && !conversation.name->isEmpty();
    auto *hint = new QLabel(named ? l10n.messagesPinEmptyHint(isolatedName(*conversation.name)) : l10n.messagesPinEmptyHintDm(), this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    mute(hint, 13);
    column->addWidget(hint);
}

PinnedMessagesView::PinnedMessagesView(ProviderContainer &container, Conversation conversation, JumpTo jump, QWidget *parent)
    : QWidget(parent), _container(container), _conversation(std::move(conversation)), _jump(std::move(jump)) {
    setObjectName(QStringLiteral("pinned-list"));
    useSurface(this);
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *archived = new QLabel(l10n.messagesPinArchived(isolatedName(_conversation.name.value_or(QString()))), this);
    archived->setObjectName(QStringLiteral("pinned-archived"));
    archived->setWordWrap(true);
    archived->setContentsMargins(12, 8, 12, 8);
    setKitLook(archived, "note");
    _archived = archived;
    // The archived state is taken from the conversation passed in, once. The note, and the missing
    // menus of the list made below, stay as they are for the life of this view.
    _archived->setVisible(_conversation.isArchived);
    column->addWidget(_archived);
    _empty = new PinnedEmptyState(_conversation, false, this);
    column->addWidget(_empty);
    _filter = new QLineEdit(this);
    fieldNeedNotKeep(_filter, "a filter of the list shown: nothing written is lost");
    _filter->setObjectName(QStringLiteral("pinned-filter"));
    _filter->setPlaceholderText(l10n.messagesPinFilterHint());
    _filter->setAccessibleName(l10n.messagesPinFilterHint());
    _filter->setClearButtonEnabled(true);
    column->addWidget(_filter);
    _noMatch = new QLabel(l10n.messagesPinFilterNoMatch(), this);
    _noMatch->setObjectName(QStringLiteral("pinned-no-match"));
    _noMatch->setAlignment(Qt::AlignCenter);
    column->addWidget(_noMatch);
    _list = new PinnedRowsView(_conversation.isArchived, this);
    try {
        _list->setPictures(container.read(paintedAvatarsProvider));
    } catch (...) {
        // No pictures bound: the initials stay.
    }
    _list->setObjectName(QStringLiteral("pinned-rows"));
    _list->setAccessibleName(l10n.messagesPinListTitle());
    column->addWidget(_list, 1);
    connect(_filter, &QLineEdit::textChanged, this, [this] { refresh(); });
    // The message id is looked up when the click comes, because a refresh may have changed which
    // message stands in a row. "Show more" needs no branch, as the list has toggled it already.
    connect(_list, &PinnedRowsView::partClicked, this, [this](int row, PinnedRowsView::Part part, QPoint at) {
        const QString id = _list->rows().at(size_t(row)).pinned.pin.messageId;
        if (part == PinnedRowsView::Part::jump && _jump) _jump(id);
        // popup returns at once instead of waiting for a choice, so the view goes on refreshing
        // while the menu is open.
        if (part == PinnedRowsView::Part::menu) openMenu(row)->popup(at);
    });
    // Two watches for two needs: the pins give the count and the time last seen, the joined value
    // gives the messages. Either may be null, and the pins may be there before the messages are.
    _pins = watchPins(container, _conversation.id);
    _pinned = watchPinned(container, _conversation.id);
    if (_pins) connect(_pins.get(), &messages::LiveValueBase::valueChanged, this, [this] { refresh(); });
    if (_pinned) connect(_pinned.get(), &messages::LiveValueBase::valueChanged, this, [this] { refresh(); });
    // The new value is ignored, since refresh reads whatever it needs itself; that lets one
    // generic lambda serve both kinds of provider. Following the connection also gives the marking
    // as seen another try once it is back.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, changed));
    _subs.push_back(container.listen<std::optional<ChannelPermissions>>(channelPermissionsProvider(_conversation.id), changed));
    // Comes last, because refresh touches all the widgets and watches made above.
    refresh();
}

PinnedMessagesView::~PinnedMessagesView() = default;

void PinnedMessagesView::refresh() {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l10n = formats.l10n();
    const bool loaded = _pins && _pins->hasValue();
    // Until the pins are known, the empty state is hidden as well. Showing it would claim that
    // nothing is pinned when the answer has not come yet.
    if (!loaded) {
        _empty->hide();
        _filter->hide();
        _noMatch->hide();
        _list->setRows({});
        return;
    }
    const messages::ConversationPins &pins = _pins->value();
    // The time last seen is copied once, from the first loaded value and before markSeen can move
    // it forward. Reading it on each refresh would make the "New" marks vanish while the reader is
    // still looking at them.
    if (!_seenTaken) {
        _seenTaken = true;
        _seen = pins.seenAt();
    }
    if (pins.count() > 0) {
        QPointer<PinnedMessagesView> self(this);
        // Runs after control is back in the event loop, so the request does not start in the
        // middle of this refresh or of the signal that led to it.
        QTimer::singleShot(0, this, [self] {
            if (self) self->markSeen();
        });
    }
    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    QList<messages::PinnedMessage> entries;
    if (_pinned && _pinned->hasValue()) {
        entries = _pinned->value();
    } else {
        // Pins without their messages still make rows, shown as loading, so the list has its
        // entries while the texts are fetched.
        for (const messages::MessagePin &pin : pins.pins()) entries << messages::PinnedMessage{pin, std::nullopt};
    }
    const Profiles profiles = _container.read(conversations::conversationMembersProvider);
    const QString query = _filter->text().trimmed().toLower();
    _empty->setVisible(pins.count() == 0);
    _filter->setVisible(pins.count() > 0);
    std::vector<PinnedRowData> rows;
    // With no time last seen, the start of the epoch stands in for it, and pins made by others all
    // count as new.
    const QDateTime since = _seen.value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    for (const messages::PinnedMessage &entry : entries) {
        PinnedRowData row;
        row.pinned = entry;
        // Built from the message id, so a row keeps its identity, and with it its expanded state,
        // when the order or the filter changes.
        row.key = QStringLiteral("pinned-row-") + entry.pin.messageId;
        row.loading = !entry.message;
        const messages::MessagePin &pin = entry.pin;
        // A pin made by an app is not the reader's own, even when it carries the reader's user id.
        const bool mine = !pin.pinnedByApp && pin.pinnedBy == me;
        // Last seen at 10:00, a colleague's pin from 10:05 is new, one from 9:55 is not, and the
        // reader's own pin from 10:05 is not either.
        row.isNew = !mine && pin.pinnedAt > since;
        const QString when = formats.listTime(pin.pinnedAt.toLocalTime());
        row.pinnedBy = mine ? l10n.messagesPinPinnedByYou(when)
                            : l10n.messagesPinPinnedBy(pin.pinnedByApp ? *pin.pinnedByApp : nameIn(profiles, pin.pinnedBy, l10n), when);
        if (entry.message) {
            const Message &m = *entry.message;
            row.sender = m.senderId ? nameIn(profiles, m.senderId, l10n) : QString();
            if (m.senderId && profiles.contains(*m.senderId)) row.senderProfile = profiles.value(*m.senderId);
            row.time = formats.dateTimeShort(m.createdAt.toLocalTime());
            // Line breaks of the text, as the painted layout breaks lines.
            row.text = messagePlainText(m.body).trimmed().replace(QLatin1Char('\n'), QChar::LineSeparator);
            row.inThread = m.parentId.has_value();
            // A deleted message keeps its row but gets no media line, whatever attachments its
            // record still has.
            if (!m.deletedAt) {
                QStringList media;
                if (!m.photos.isEmpty()) media << QStringLiteral("▣ ×%1").arg(m.photos.size());
                if (m.fileId) media << QStringLiteral("📎");
                if (m.gif) media << QStringLiteral("GIF");
                row.media = media.join(QStringLiteral("  "));
            }
        } else {
            row.text = l10n.messagesPinLoading();
        }
        if (!query.isEmpty()) {
            // There is nothing to search in a message that has not arrived, so while a filter is
            // set such rows are left out, not shown as matches.
            if (!entry.message) continue;
            // The filter looks at people as well as at the text. A query of "ann" finds what Anna
            // wrote, what Anna pinned and a text containing "planning", as both sides are in lower
            // case.
            const QStringList names{row.sender, nameIn(profiles, pin.pinnedBy, l10n), pin.pinnedByApp.value_or(QString())};
            bool match = row.text.toLower().contains(query);
            for (const QString &n : names) match = match || (!n.isEmpty() && n.toLower().contains(query));
            if (!match) continue;
        }
        rows.push_back(std::move(row));
    }
    // Told apart by the count: pins but no rows means that the filter hid them, while a count of
    // zero belongs to the empty state. This has to be asked before the rows are moved into the
    // list below.
    _noMatch->setVisible(pins.count() > 0 && rows.empty());
    _list->setVisible(pins.count() > 0);
    _list->setRows(std::move(rows));
}

void PinnedMessagesView::markSeen() {
    if (_marking) return;
    // Each refresh with pins schedules this method, and the flag holds back the repeats. It is
    // lowered again only on the offline path, so a view starts the request at most once.
    _marking = true;
    if (_container.read(connectivityProvider) == ConnectivityState::offline) {
        _marking = false;  // a later build retries
        return;
    }
    auto repo = _container.read(messages::messagePinRepositoryProvider);
    // A static coroutine that gets everything as parameters: these are copied into its frame, so
    // it can finish after the view is gone, and the shared pointer keeps the repository alive
    // until then.
    struct Runner {
        static QCoro::Task<void> run(std::shared_ptr<messages::MessagePinRepository> repo, QString id) {
            try {
                auto mark = repo->markSeen(id);
                co_await std::move(mark);
            } catch (...) {
                // Nobody awaits this task, so a failure has to end here. It is only logged,
                // because the reader did not ask for the marking and needs no message about it.
                logSafe(QStringLiteral("pins: mark_pins_seen failed"), std::current_exception());
            }
        }
    };
    Runner::run(repo, _conversation.id);
}

// Builds the menu without showing it; the caller decides where it opens. The menu deletes itself
// when closed, so the returned pointer must not be kept beyond that.
QMenu *PinnedMessagesView::openMenu(int row) {
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    const QString id = _list->rows().at(size_t(row)).pinned.pin.messageId;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("pinned-menu-") + id);
    const std::optional<ChannelPermissions> permissions = _container.read(channelPermissionsProvider(_conversation.id));
    // Permissions that are not known yet count as not allowed, so unpinning is offered only once
    // they have arrived and permit it.
    if (!_conversation.isArchived && permissions && permissions->canPin()) {
        const bool offline = _container.read(connectivityProvider) == ConnectivityState::offline;
        // Offline the action stays in the menu, disabled and with the reason on a second line, so
        // the reader sees why it can't be used.
        QAction *unpin = menu->addAction(offline ? l10n.messagesPinActionUnpin() + QStringLiteral("\n") + l10n.localDataNeedsConnection()
                                                 : l10n.messagesPinActionUnpin());
        unpin->setObjectName(QStringLiteral("pinned-menu-unpin"));
        unpin->setEnabled(!offline);
        // Captures the message id and not the row number, as the rows may change while the menu is
        // open.
        connect(unpin, &QAction::triggered, this, [this, id] { act(id, true); });
    }
    QAction *copy = menu->addAction(l10n.messagesPinCopyLink());
    copy->setObjectName(QStringLiteral("pinned-menu-copy-link"));
    connect(copy, &QAction::triggered, this, [this, id] { act(id, false); });
    return menu;
}

void PinnedMessagesView::act(const QString &messageId, bool unpin) {
    if (!unpin) {
        // Copying needs no request: the link is built from ids at hand, so this also works
        // offline.
        QGuiApplication::clipboard()->setText(
            messageLink(_conversation.id, messageId, _conversation.isDm(), _container.read(currentOrgIdProvider)));
        showToast(this, AppFormats::of(this).l10n().messagesPinLinkCopied());
        return;
    }
    struct Runner {
        // The view may be closed before the answer comes, so it is held by a QPointer and the
        // error is shown only if it still exists. Nothing is done here on success; the list
        // refreshes when the watched pins change.
        static QCoro::Task<void> run(QPointer<QWidget> self, std::shared_ptr<messages::MessagePinRepository> repo,
                                     QString conversationId, QString messageId) {
            try {
                auto call = repo->setPinned(conversationId, messageId, false);
                co_await std::move(call);
            } catch (...) {
                if (self) showErrorToast(self, std::current_exception());
            }
        }
    };
    Runner::run(this, _container.read(messages::messagePinRepositoryProvider), _conversation.id, messageId);
}

PinnedPreviewSection::PinnedPreviewSection(ProviderContainer &container, Conversation conversation,
                                           std::function<void()> seeAll, JumpTo open, QWidget *parent)
    : QWidget(parent), _container(container), _conversation(std::move(conversation)), _seeAll(std::move(seeAll)),
      _open(std::move(open)) {
    setObjectName(QStringLiteral("pinned-preview"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _pins = watchPins(container, _conversation.id);
    _pinned = watchPinned(container, _conversation.id);
    // Connected before the first refresh, so a value that arrives later rebuilds the section;
    // refresh also copes with either watch being null.
    if (_pins) connect(_pins.get(), &messages::LiveValueBase::valueChanged, this, [this] { refresh(); });
    if (_pinned) connect(_pinned.get(), &messages::LiveValueBase::valueChanged, this, [this] { refresh(); });
    refresh();
}

PinnedPreviewSection::~PinnedPreviewSection() = default;

void PinnedPreviewSection::refresh() {
    // The old content is replaced as a whole. It is deleted later because a refresh may come while
    // one of its buttons is still handling a click, and hidden now so that old and new are not
    // seen together in the meantime.
    if (_content) {
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    // Nothing is shown while the pins are unknown, not even the heading; the section appears with
    // the first value.
    if (!_pins || !_pins->hasValue()) return;
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l10n = formats.l10n();
    const messages::ConversationPins &pins = _pins->value();
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(_content);
    // The heading then has no count, no "See all" and no mark for new pins, since there is nothing
    // to open.
    if (pins.count() == 0) {
        column->addWidget(new DetailsHeading(l10n.messagesPinListTitle(), nullptr, _content));
        column->addWidget(new PinnedEmptyState(_conversation, true, _content));
        return;
    }
    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    auto *trailing = new QWidget(_content);
    auto *row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    if (const int n = pins.newCount(me); n > 0) {
        auto *fresh = new QLabel(l10n.messagesPinNewCount(n), trailing);
        fresh->setObjectName(QStringLiteral("pinned-preview-new"));
        mute(fresh, 12);
        row->addWidget(fresh);
    }
    auto *all = new QPushButton(l10n.messagesPinSeeAll(), trailing);
    all->setObjectName(QStringLiteral("pinned-see-all"));
    all->setFlat(true);
    connect(all, &QPushButton::clicked, this, [this] {
        if (_seeAll) _seeAll();
    });
    row->addWidget(all);
    column->addWidget(new DetailsHeading(l10n.messagesPinListTitleCount(pins.count()), trailing, _content));
    QList<messages::PinnedMessage> entries;
    if (_pinned && _pinned->hasValue()) {
        entries = _pinned->value();
    } else {
        for (const messages::MessagePin &pin : pins.pins()) entries << messages::PinnedMessage{pin, std::nullopt};
    }
    const Profiles profiles = _container.read(conversations::conversationMembersProvider);
    // At most three rows, in the order of the entries: five pins show three, two pins show two.
    // The heading above still gives the full count.
    for (int i = 0; i < std::min<qsizetype>(3, entries.size()); ++i) {
        const messages::PinnedMessage &e = entries[i];
        QString name;
        QString time;
        QString text;
        if (e.message) {
            name = nameIn(profiles, e.message->senderId, l10n);
            time = l10n.messagesPinDateDot(formats.listTime(e.message->createdAt.toLocalTime()));
            // A preview row has one line for the text, so line breaks and runs of spaces are
            // folded into single spaces.
            text = messagePlainText(e.message->body).trimmed().simplified();
        } else {
            text = l10n.messagesPinLoading();
        }
        const QString id = e.pin.messageId;
        const QString senderId = e.message ? e.message->senderId.value_or(QString()) : QString();
        auto *button = new PreviewRow(senderId,
                                      profiles.contains(senderId) ? std::optional<MemberProfile>(profiles.value(senderId))
                                                                  : std::nullopt,
                                      name, time, text,
                                      !e.message, e.message && e.message->parentId.has_value(), _content);
        button->setObjectName(QStringLiteral("pinned-preview-") + id);
        // The id is captured by value, because the loop's variables are gone by the time the
        // button is clicked.
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (_open) _open(id);
        });
        column->addWidget(button);
    }
}

PinnedPanelHeader::PinnedPanelHeader(ProviderContainer &container, QString conversationId, std::function<void()> back,
                                     std::function<void()> close, QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(56);
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    auto *backButton = makeBackButton(this, QStringLiteral("pinned-back"), l10n.messagesPinBackToDetails());
    // The callback is copied into the connection, so it stays usable after the constructor
    // returns; an empty one makes the button do nothing.
    connect(backButton, &QToolButton::clicked, this, [back] {
        if (back) back();
    });
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("pinned-title"));
    title->setFont(px(title->font(), 16, true));
    auto *closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("conversation-details-close"));
    setThemedKitIcon(closeButton, KitGlyph::close, ColorRole::onSurface);
    closeButton->setToolTip(l10n.conversationsDetailsClose());
    closeButton->setAutoRaise(true);
    connect(closeButton, &QToolButton::clicked, this, [close] {
        if (close) close();
    });
    row->addWidget(backButton);
    row->addWidget(title, 1);
    row->addWidget(closeButton);
    _pins = watchPins(container, conversationId);
    // The pins may be null or not loaded, and both count as 0, which gives the title without a
    // number. The label is a child of this widget, so the pointer is good as long as the
    // connection is.
    auto update = [this, title] {
        title->setText(pinnedTitle(AppFormats::of(this).l10n(), _pins && _pins->hasValue() ? _pins->value().count() : 0));
    };
    if (_pins) connect(_pins.get(), &messages::LiveValueBase::valueChanged, this, update);
    // Sets the first title directly, since a value that is already there would not signal a
    // change.
    update();
}

PinnedPanelHeader::~PinnedPanelHeader() = default;

PinnedMessagesScreen::PinnedMessagesScreen(ProviderContainer &container, Conversation conversation, std::function<void()> back,
                                           QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pinned-page"));
    const AppFormats formats = AppFormats::of(parent ? parent : this);
    const AppLocalizations &l10n = formats.l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    auto *backButton = makeBackButton(bar, QStringLiteral("pinned-page-back"), l10n.commonBack());
    connect(backButton, &QToolButton::clicked, this, [back] {
        if (back) back();
    });
    row->addWidget(backButton);
    auto *titles = new QVBoxLayout();
    auto *title = new QLabel(bar);
    title->setObjectName(QStringLiteral("pinned-title"));
    title->setFont(px(title->font(), 16, true));
    // Worked out once while the page is built; unlike the title above it, the subtitle does not
    // follow later changes.
    const QString name = detailsConversationTitle(container, formats, conversation);
    auto *subtitle = new QLabel(conversation.isDm() ? l10n.messagesPinPageSubtitleDm(name) : l10n.messagesPinPageSubtitle(name), bar);
    mute(subtitle, 12);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    column->addWidget(bar);
    // The jump callback outlives this constructor, so it takes a pointer to the container and its
    // own copy of the conversation instead of references to the parameters. The container must
    // live longer than the view.
    ProviderContainer *c = &container;
    const Conversation conv = conversation;
    _view = new PinnedMessagesView(container, conversation, [c, conv](const QString &messageId) {
        c->read(channelGoProvider)(Routes::chat(conv.id, conv.isDm(), {.message = messageId}));
    }, this);
    column->addWidget(_view, 1);
    // The page watches the pins for its title on its own, next to the watches that the view inside
    // it holds.
    _pins = watchPins(container, conversation.id);
    auto update = [this, title] {
        title->setText(pinnedTitle(AppFormats::of(this).l10n(), _pins && _pins->hasValue() ? _pins->value().count() : 0));
    };
    if (_pins) connect(_pins.get(), &messages::LiveValueBase::valueChanged, this, update);
    update();
}

PinnedMessagesScreen::~PinnedMessagesScreen() = default;

}  // namespace vantery::channels
