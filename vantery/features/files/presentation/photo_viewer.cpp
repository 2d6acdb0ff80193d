/*
 * Shows a message's photos, videos and files one page at a time, on black, with paging, zoom and
 * download. go() moves _index and calls refresh(), which sets the title, buttons and description
 * and ends in showPicture(), where the page's content is chosen: a player, a video still being
 * sent, or a still picture. Stills go through fit(), which also runs when the viewport is resized.
 * Signals from the picture cache, the file facts and the upload queue lead back into these
 * methods, so a page fills in as data arrives. closeNow() hides the viewer and leaves its deletion
 * to the event loop.
 */
#include "vantery/features/files/presentation/photo_viewer.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsView>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/media/motion_environment.h"
#include "vantery/core/media/player_slot.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/shown_text_paint.h"
#include "vantery/features/files/application/cached_files.h"
#include "vantery/features/files/application/local_video_previews.h"
#include "vantery/features/files/domain/image_display.h"
#include "vantery/features/files/presentation/attachment_view.h"
#include "vantery/features/files/presentation/file_opening.h"
#include "vantery/features/files/presentation/message_video.h"
#include "vantery/features/files/presentation/queued_uploads.h"
#include "vantery/features/files/presentation/remote_file_image.h"
#include "vantery/features/files/presentation/video/video_player_frame.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::files {

namespace {

// The callback draws in a 48 by 48 square with the white pen already set. roundButton() shows the
// result at 22, so the 3.5 wide stroke ends up about 1.6 wide.
QIcon glyphIcon(const std::function<void(QPainter &, const QRectF &)> &draw) {
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p, QRectF(0, 0, 48, 48));
    return QIcon(pm);
}

// The key becomes the object name, by whose prefix traceControls() picks the controls. The tooltip
// doubles as the accessible name, because the button has no text.
QToolButton *roundButton(QWidget *parent, const QString &key, const QString &tooltip, const QIcon &icon) {
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setIcon(icon);
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(40, 40);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

// The index is clamped into the list: 9 in a list of 5 becomes 4. An empty list gives 0, which is
// not a valid index, so the methods that read _photos check for that first.
PhotoViewer::PhotoViewer(ProviderContainer *container, QList<MessagePhoto> photos, int index, bool single,
                         QWidget *parent)
    : QWidget(parent),
      _container(container),
      _photos(std::move(photos)),
      _index(std::clamp(index, 0, std::max(0, int(_photos.size()) - 1))),
      _single(single) {
    setObjectName(single ? QStringLiteral("image-viewer") : QStringLiteral("photo-viewer"));
    // Black with white text and icons, whatever the theme.
    QPalette black = palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        black.setColor(role, Qt::black);
    }
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        black.setColor(role, Qt::white);
    }
    setPalette(black);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // Without a container, or when a read throws, the pointer stays null and the viewer still
    // opens, just without that source of pictures.
    if (_container) {
        try {
            _pictures = _container->read(filePicturesProvider);
        } catch (...) {
        }
        try {
            _queued = _container->read(queuedUploadProvider);
        } catch (...) {
        }
        // An entry that fails loses its badge; one that is sent is followed by its row.
        if (_queued) connect(_queued.get(), &QueuedUploadSource::changed, this, [this] { placeUploadingHint(); });
    }
    _facts = std::make_shared<FileFactsWatch>(_container);
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new QWidget(this);
    _bar->setObjectName(QStringLiteral("viewer-bar"));
    auto *bar = new QHBoxLayout(_bar);
    bar->setContentsMargins(8, 8, 8, 8);
    _close = roundButton(_bar, QStringLiteral("viewer-close"), t.commonClose(), glyphIcon([](QPainter &p, QRectF r) {
                             p.drawLine(r.center() + QPointF(-12, -12), r.center() + QPointF(12, 12));
                             p.drawLine(r.center() + QPointF(12, -12), r.center() + QPointF(-12, 12));
                         }));
    _title = new QLabel(_bar);
    _title->setObjectName(single ? QStringLiteral("image-viewer-title") : QStringLiteral("photo-viewer-title"));
    QFont f = _title->font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    _title->setFont(f);
    // White on the black bar whatever the theme's palette says.
    {
        QPalette pal = _title->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        _title->setPalette(pal);
    }
    // The application's sheet colours every label in the theme's text colour, over any palette.
    setKitLook(_title, "on-media");
    _download = roundButton(_bar, single ? QStringLiteral("viewer-download") : QStringLiteral("photo-viewer-download"),
                            t.filesDownload(), glyphIcon([](QPainter &p, QRectF r) {
                                const QPointF c = r.center();
                                p.drawLine(c + QPointF(0, -14), c + QPointF(0, 8));
                                p.drawPolyline(QPolygonF{c + QPointF(-9, -1), c + QPointF(0, 8), c + QPointF(9, -1)});
                                p.drawLine(c + QPointF(-14, 16), c + QPointF(14, 16));
                            }));
    // The title keeps its stretch while hidden (one photo): Close stays in the start corner and
    // Download in the end corner instead of both drifting to the middle of the bar.
    QSizePolicy titlePolicy = _title->sizePolicy();
    titlePolicy.setHorizontalPolicy(QSizePolicy::Expanding);
    titlePolicy.setRetainSizeWhenHidden(true);
    _title->setSizePolicy(titlePolicy);
    bar->addWidget(_close);
    bar->addSpacing(8);
    bar->addWidget(_title, 1);
    bar->addWidget(_download);
    column->addWidget(_bar);

    _scene = new QGraphicsScene(this);
    _view = new QGraphicsView(_scene, this);
    _view->setObjectName(single ? QStringLiteral("image-viewer-backdrop") : QStringLiteral("photo-viewer-backdrop"));
    _view->setBackgroundBrush(Qt::black);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Zooming by the wheel keeps the point under the pointer in place.
    _view->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    _view->setDragMode(QGraphicsView::ScrollHandDrag);
    // Wheel, click and resize events reach the viewport and not the view, so the filter has to sit
    // there.
    _view->viewport()->installEventFilter(this);
    // A focused graphics view would take the arrow keys for scrolling; without focus they stay
    // with the viewer for paging.
    _view->setFocusPolicy(Qt::NoFocus);
    _view->viewport()->setFocusPolicy(Qt::NoFocus);
    // One item serves all pages: showPicture() swaps its pixmap and does not add new items to the
    // scene.
    _item = _scene->addPixmap(QPixmap());
    _item->setTransformationMode(Qt::SmoothTransformation);
    column->addWidget(_view, 1);

    _alt = new QLabel(this);
    _alt->setObjectName(QStringLiteral("photo-viewer-alt"));
    _alt->setWordWrap(true);
    _alt->setContentsMargins(16, 8, 16, 12);
    {
        QPalette pal = _alt->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::Window, Qt::black);
        _alt->setPalette(pal);
        _alt->setAutoFillBackground(true);
    }
    setKitLook(_alt, "on-media");
    _alt->hide();
    column->addWidget(_alt);

    const bool many = !single && _photos.size() > 1;
    _previous = roundButton(this, QStringLiteral("photo-viewer-previous"), t.messagesPhotosPrevious(),
                            glyphIcon([](QPainter &p, QRectF r) {
                                const QPointF c = r.center();
                                p.drawPolyline(QPolygonF{c + QPointF(5, -12), c + QPointF(-7, 0), c + QPointF(5, 12)});
                            }));
    _next = roundButton(this, QStringLiteral("photo-viewer-next"), t.messagesPhotosNext(),
                        glyphIcon([](QPainter &p, QRectF r) {
                            const QPointF c = r.center();
                            p.drawPolyline(QPolygonF{c + QPointF(-5, -12), c + QPointF(7, 0), c + QPointF(-5, 12)});
                        }));
    _previous->setVisible(many);
    _next->setVisible(many);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // No range check is needed at the buttons, because go() ignores a target outside the list.
    connect(_previous, &QToolButton::clicked, this, [this] { go(_index - 1); });
    connect(_next, &QToolButton::clicked, this, [this] { go(_index + 1); });
    Q_UNUSED(rtl);
    connect(_close, &QToolButton::clicked, this, &PhotoViewer::closeNow);
    connect(_download, &QToolButton::clicked, this, [this] {
        // The index test covers the empty list, where _index is 0 but there is no photo 0.
        if (_index < _photos.size() && _container) downloadFile(this, _container, _photos[_index].fileId);
    });

    _slide = new QVariantAnimation(this);
    _slide->setDuration(kPageMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    // The value runs from 0.6 or -0.6 to 0, so the new page fades in from an opacity of 0.4 to 1.
    // The sign makes no difference here.
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _item->setOpacity(1.0 - std::abs(v.toReal()));
    });

    if (_pictures) {
        // The signal's text is not used: whichever picture is ready, the current page looks again
        // for the best one it can get.
        connect(_pictures.get(), &FilePictures::pictureReady, this, [this](const QString &) { showPicture(); });
    }
    connect(_facts.get(), &FileFactsWatch::factsChanged, this, [this](const QString &) { refresh(); });
    refresh();
}

PhotoViewer::~PhotoViewer() = default;

void PhotoViewer::go(int target) {
    if (_single || target < 0 || target >= _photos.size() || target == _index) return;
    const int from = _index;
    _index = target;
    // The factor and the view's transform are reset together. setZoom() scales by the ratio of the
    // new factor to _zoom, so if one kept its old value, later zooms would start from the wrong
    // size.
    _zoom = 1;
    _view->resetTransform();
    refresh();
    if (!animationsDisabled()) {
        // Stopped first, so that quick paging restarts the fade for each new page instead of
        // carrying on the last one.
        _slide->stop();
        _slide->setStartValue(target > from ? 0.6 : -0.6);
        _slide->setEndValue(0.0);
        _slide->start();
    }
}

bool PhotoViewer::sliding() const { return _slide->state() == QAbstractAnimation::Running; }

// Escape, the Close button and a click on the backdrop all end here, and the flag lets closed() go
// out once. The deletion is deferred because the call comes from inside the viewer's own event
// handling. The players are paused by hand, since they live on until then and would go on playing
// while hidden.
void PhotoViewer::closeNow() {
    if (_closing) return;
    _closing = true;
    if (_video) _video->pause();
    if (_pendingVideo) _pendingVideo->setActive(false);
    Q_EMIT closed();
    hide();
    deleteLater();
}

void PhotoViewer::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const int n = int(_photos.size());
    if (n == 0) return;
    const MessagePhoto &photo = _photos[_index];
    const FileFacts facts = _facts->facts(photo.fileId);
    // A single image is titled with its file name. A set of photos shows its position instead,
    // with _index 1 of 5 given as 2 and 5, and one lone photo has no title.
    if (_single) {
        const ShownText name = facts.info ? shownFileName(t, *facts.info) : ShownText();
        _title->setText(name.line());
        _title->setAccessibleName(readerName(name.line()));
    } else {
        _title->setText(n > 1 ? t.messagesPhotosViewerTitle(_index + 1, n) : QString());
        _title->setVisible(n > 1);
    }
    // Download waits until the file is ready; factsChanged runs refresh() again, so the button
    // comes on by itself.
    _download->setEnabled(facts.info && facts.info->status == FileStatus::ready);
    _previous->setEnabled(_index > 0);
    _next->setEnabled(_index < n - 1);
    // A description of nothing but spaces counts as none, for the label below the picture as well
    // as for the accessible name.
    const bool described = photo.alt && !photo.alt->trimmed().isEmpty();
    _alt->setVisible(!_single && described);
    if (described) _alt->setText(*photo.alt);
    const QString shown = described ? t.messagesPhotosTileDescribed(_index + 1, n, *photo.alt)
                                    : t.messagesPhotosChip(_index + 1, n);
    setAccessibleName(shown);
    // The picture's area reads as what it shows; the keys are the viewer's, not its.
    _view->setAccessibleName(shown);
    _view->viewport()->setAccessibleName(shown);
    showPicture();
    traceControls();
}

void PhotoViewer::traceControls() {
    // Where the viewer's controls are, for the outside-in tests (free without the trace).
    traceKeys(this, objectName(), "VANTERY_TIMELINE_TRACE", [](const QString &name) {
        return name.startsWith(QStringLiteral("viewer-")) || name.startsWith(QStringLiteral("photo-viewer")) ||
               name.startsWith(QStringLiteral("image-viewer"));
    });
}

// Chooses the page's content. A ready video gets a player and a video not yet ready gets
// MessageVideo. For the rest the first source that yields a picture wins: the full image, its
// preview, the queued bytes, a file card, then the blurhash. It runs again on many signals, so
// existing players are kept as long as they still fit the page.
void PhotoViewer::showPicture() {
    if (_photos.isEmpty()) return;
    const QString fileId = _photos[_index].fileId;
    const FileFacts facts = _facts->facts(fileId);
    const bool video = facts.info && facts.info->isVideo() && facts.info->status == FileStatus::ready;
    // The player goes when the page shows another file or the file is no longer a ready video. The
    // pointer is cleared with it, because closeNow() and layoutVideo() take a set pointer for a
    // living player.
    if (_video && (!video || _videoId != fileId)) {
        delete _video;
        _video = nullptr;
        _videoId.clear();
    }
    // A video still on its way: its poster, its status and Cancel, played from the device.
    const bool pendingVideo = facts.info && facts.info->isVideo() && facts.info->status != FileStatus::ready;
    // The object name carries the file id, so a mismatch means the page has moved on. When the
    // same file becomes ready, this widget is removed here and the ordinary player is made further
    // down in the same call.
    if (_pendingVideo && (!pendingVideo || _pendingVideo->objectName() != QStringLiteral("viewer-pending-video-") + fileId)) {
        delete _pendingVideo;
        _pendingVideo = nullptr;
    }
    if (pendingVideo && !_pendingVideo && _container) {
        // 48 is the margin of 24 that layoutVideo() leaves on each side, and 56 more leaves room
        // for the status line. A view of 1048 by 704 leaves 1000 by 600, in which a ratio of 2
        // gives 1000 by 500.
        _pendingVideo = new MessageVideo(*_container, *facts.info, Qt::white, [this](double ratio) {
            const QRect area = _view->geometry();
            const qreal w = std::max(0, area.width() - 48);
            const qreal h = std::max(0, area.height() - 48 - 56);
            if (w <= 0 || h <= 0) return QSize();
            return QSizeF(ratio, 1).scaled(QSizeF(w, h), Qt::KeepAspectRatio).toSize();
        }, this);
        layoutVideo();
        _pendingVideo->show();
        setFocus();
    }
    if (video && !_video && _container) {
        // A video page plays in the viewer; the viewer keeps the keys for paging.
        _video = new VideoPlayerFrame(newVideoSession(*_container, *facts.info), this);
        _video->setObjectName(QStringLiteral("viewer-video-") + fileId);
        // Set before layoutVideo(), which looks up the video's proportions by this id.
        _videoId = fileId;
        layoutVideo();
        _video->show();
        _video->play();
        setFocus();
    }
    if (video) {
        // Emptied so that no earlier photo stands behind the player.
        _item->setPixmap(QPixmap());
        return;
    }
    QImage picture;
    bool fromCache = false;
    if (facts.info && facts.info->status == FileStatus::ready && isImageContentType(facts.info->contentType) &&
        _pictures && _container) {
        try {
            // Only the presence of the file cache matters here; it decides below whether a ready
            // picture may be enlarged.
            fromCache = _container->read(cachedFilesProvider) != nullptr;
        } catch (...) {
        }
        // The whole file at its own size (zoom needs its pixels); the preview until it is there.
        picture = _pictures->picture(fullImageOf(_container, fileId), QSize());
        if (picture.isNull()) {
            const qreal dpr = devicePixelRatioF();
            // The box is in device pixels: at a ratio of 2 the preview is asked for at 640 by 640,
            // so it stays sharp.
            picture = _pictures->picture(previewImageOf(_container, fileId), (QSizeF(320, 320) * dpr).toSize());
        }
    }
    _cardOf.clear();
    const bool ready = facts.info && facts.info->status == FileStatus::ready;
    if (picture.isNull() && !ready && !pendingVideo) picture = queuedPicture(fileId);
    // Ready files that are not images get a card. _cardOf marks the page as one: a click then
    // opens the file, and the card keeps its own size.
    if (picture.isNull() && ready && !isImageContentType(facts.info->contentType)) {
        picture = fileCard(*facts.info);
        _cardOf = fileId;
    }
    if (picture.isNull() && facts.info && !pendingVideo) {
        const QImage blur = blurhashPicture(facts.info->blurhash);
        if (!blur.isNull() && facts.info->width && facts.info->height) {
            // The tiny blur is stretched to the file's shape within 640 by 640: 4000 by 3000
            // becomes 640 by 480. The outer scaling can ignore the aspect ratio because the target
            // already has the right one.
            picture = blur.scaled(QSize(int(*facts.info->width), int(*facts.info->height)).scaled(640, 640, Qt::KeepAspectRatio),
                                  Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // Pictures fill the page keeping their shape, at the size of the file they stand for; a
    // file's card keeps its own size, and without the device's cache nothing is enlarged.
    const std::optional<qreal> ratio = facts.info ? aspectOf(facts.info->width, facts.info->height) : std::nullopt;
    const bool card = !_cardOf.isEmpty();
    // The file's size is used even while a smaller preview stands in, so the picture does not jump
    // when the full image arrives. A card or a file of unknown size uses its own pixels over the
    // device ratio: a card 560 pixels wide at ratio 2 counts as 280.
    _fitSize = !card && ratio ? QSizeF(qreal(*facts.info->width), qreal(*facts.info->height))
                              : QSizeF(picture.size()) / std::max<qreal>(1, picture.devicePixelRatio());
    _fitEnlarges = !card && (fromCache || !ready);
    const QPixmap pm = QPixmap::fromImage(picture);
    // Two empty pixmaps compare equal, so a page that had nothing and still has nothing only
    // places its hint.
    if (pm.cacheKey() == _item->pixmap().cacheKey()) return placeUploadingHint();
    _item->setPixmap(pm);
    _scene->setSceneRect(QRectF(QPointF(0, 0), pm.size()));
    fit();
}

// The hint is a child of the viewer and not part of the scene, so it does not follow the picture
// by itself. fit() and setZoom() call this after they change the picture's place.
void PhotoViewer::placeUploadingHint() {
    bool pending = false;
    if (!_photos.isEmpty() && !_video) {
        const QString fileId = _photos[_index].fileId;
        const FileFacts facts = _facts->facts(fileId);
        // A pending row shows it unless its outbox entry failed (no entry counts as not failed).
        const std::optional<QueuedUploadView> queued = _queued ? _queued->queued(fileId) : std::nullopt;
        // Over the queued bytes too: they are the picture, but it has not reached the server yet.
        pending = facts.info && facts.info->status == FileStatus::pending && !facts.info->isVideo() &&
                  !(queued && queued->failed);
    }
    const QRect picture = pictureRect();
    if (!pending || picture.isEmpty()) {
        if (_uploading) _uploading->hide();
        return;
    }
    if (!_uploading) _uploading = new UploadingHint(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int size = UploadingHint::kSize;
    // QRect::right() is the last pixel inside, hence the + 1. For a picture from 100 to 499 the
    // hint ends at 493, which leaves exactly 6 pixels free; the bottom works the same way.
    _uploading->move(rtl ? picture.left() + 6 : picture.right() - 6 - size + 1, picture.bottom() - 6 - size + 1);
    _uploading->show();
    _uploading->raise();
}

// Returns the decoded picture if there is one, and otherwise starts a read and returns what is
// there so far, often a null image. _queuedAsked lets each file be read once, also when the read
// fails, so repeated calls from showPicture() do not start it again.
QImage PhotoViewer::queuedPicture(const QString &fileId) {
    if (const auto it = _queuedPictures.constFind(fileId); it != _queuedPictures.constEnd()) return *it;
    if (!_queued || !_queued->queued(fileId) || _queuedAsked.contains(fileId)) return {};
    _queuedAsked.insert(fileId);
    readQueued(QPointer<PhotoViewer>(this), _queued, fileId);
    // The read may have ended at once.
    return _queuedPictures.value(fileId);
}

// The arguments are taken by value, so they live in the coroutine across the wait even if the
// viewer is deleted meanwhile. The viewer is reached through self alone, and after the wait it is
// checked before use.
QCoro::Task<void> PhotoViewer::readQueued(QPointer<PhotoViewer> self, std::shared_ptr<QueuedUploadSource> queued,
                                          QString fileId) {
    std::optional<QByteArray> bytes;
    try {
        auto reading = queued->bytes(fileId);
        bytes = co_await std::move(reading);
    } catch (...) {
        // Nothing shown for it: the blurhash stays.
    }
    if (!self || !bytes) co_return;
    // 960 wide at most (never enlarged): a camera's picture is not decoded whole to be looked at.
    const QImage picture = decodePicture(*bytes, QSize(960, 1));
    if (picture.isNull()) co_return;
    const bool later = self->_queuedAsked.contains(fileId) && !self->_queuedPictures.contains(fileId);
    self->_queuedPictures.insert(fileId, picture);
    // Shown again only when it arrived after the page asked (not while it is still asking).
    if (later && self->_index < self->_photos.size() && self->_photos[self->_index].fileId == fileId) {
        // Put off to the event loop because the read may end while showPicture() is still running,
        // and a direct call would enter it a second time. The viewer can be gone by then, so it is
        // checked again.
        QTimer::singleShot(0, self, [self] {
            if (self) self->showPicture();
        });
    }
}

QImage PhotoViewer::fileCard(const FileInfo &info) const {
    // White on the black page: the kind's icon over the file's shown name.
    const qreal dpr = devicePixelRatioF();
    QImage card((QSizeF(280, 160) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting starts, so the drawing below works in 280 by 160 units whatever the
    // pixel count, which is 560 by 320 at a ratio of 2.
    card.setDevicePixelRatio(dpr);
    card.fill(Qt::transparent);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(QColor(255, 255, 255, 24));
    // The half-unit inset puts the one wide outline within the card's edge instead of half outside
    // it.
    p.drawRoundedRect(QRectF(0.5, 0.5, 279, 159), 12, 12);
    // The icon is centred: (280 - 48) / 2 = 116. The name below has 16 free on each side, which
    // gives its 248.
    paintFileIcon(p, QRectF(116, 28, 48, 56), info.fileName.written(), info.contentType, Qt::white);
    QFont f = font();
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(Qt::white);
    drawShown(p, QRectF(16, 100, 248, 24), Qt::AlignCenter,
              elidedFileName(QFontMetricsF(f), shownFileName(AppLocalizations::of(this), info), 248));
    return card;
}

// Builds the transform anew from the pixmap's real width. If the picture should appear 800 wide, a
// 320 wide preview is scaled by 2.5 and the 4000 wide file by 0.2, so both look the same size.
// _zoom is applied on top, so a resize keeps the user's zoom.
void PhotoViewer::fit() {
    _view->resetTransform();
    const QSizeF content = _item->pixmap().size();
    if (content.isEmpty()) return;
    const QSizeF shown = containedSize(_fitSize.isEmpty() ? content : _fitSize, QSizeF(_view->viewport()->size()),
                                       _fitEnlarges);
    // The floor keeps the scale above 0; a zero scale could not be inverted to map clicks back
    // into the scene.
    const qreal base = std::max<qreal>(0.01, shown.width() / content.width());
    _view->scale(base * _zoom, base * _zoom);
    _view->centerOn(_item);
    placeUploadingHint();
}

// The view is scaled by the change alone: from 1.25 to 1.5625 it is scaled by 1.25. A factor of 1
// is the fitted size and the smallest allowed, and a request beyond a limit already reached does
// nothing.
void PhotoViewer::setZoom(qreal zoom) {
    const qreal z = std::clamp(zoom, 1.0, kMaxZoom);
    if (qFuzzyCompare(z, _zoom)) return;
    _view->scale(z / _zoom, z / _zoom);
    _zoom = z;
    placeUploadingHint();
}

// The players are children of the viewer laid over the view, not scene items, so they are placed
// by hand. A view of 816 by 616 leaves 800 by 600, in which a 16:9 video becomes 800 by 450 in the
// middle. An unknown size counts as 16:9.
void PhotoViewer::layoutVideo() {
    if (_pendingVideo) {
        _pendingVideo->setGeometry(_view->geometry().adjusted(24, 24, -24, -24));
        _pendingVideo->raise();
    }
    if (!_video) return;
    const QRect area = _view->geometry();
    const FileFacts facts = _facts->facts(_videoId);
    const std::optional<qreal> ratio = facts.info ? aspectOf(facts.info->width, facts.info->height) : std::nullopt;
    const qreal r = ratio.value_or(16.0 / 9.0);
    const qreal w = std::max(1, area.width() - 16);
    const qreal h = std::max(1, area.height() - 16);
    const QSizeF fitted = QSizeF(r, 1).scaled(QSizeF(w, h), Qt::KeepAspectRatio);
    _video->setGeometry(QRectF(QPointF(area.center()) - QPointF(fitted.width() / 2, fitted.height() / 2), fitted)
                            .toRect());
    _video->raise();
}

// Goes from scene to viewport to viewer coordinates, so zoom, scrolling and the bar's height are
// all included. It is empty without a pixmap, and the hint is hidden then.
QRect PhotoViewer::pictureRect() const {
    if (_item->pixmap().isNull()) return {};
    const QPolygon poly = _view->mapFromScene(_item->sceneBoundingRect());
    const QRect inView = poly.boundingRect();
    return QRect(_view->viewport()->mapTo(this, inView.topLeft()), inView.size());
}

void PhotoViewer::keyPressEvent(QKeyEvent *event) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
        case Qt::Key_Escape: closeNow(); return;
        // Right to left, the right arrow leads to the previous photo, to match the swapped places
        // of the two buttons.
        case Qt::Key_Right: go(rtl ? _index - 1 : _index + 1); return;
        case Qt::Key_Left: go(rtl ? _index + 1 : _index - 1); return;
        case Qt::Key_Plus:
        // The equals key counts as plus, which on many keyboards shares its key and would
        // otherwise need Shift.
        case Qt::Key_Equal: setZoom(_zoom * 1.25); return;
        case Qt::Key_Minus: setZoom(_zoom / 1.25); return;
        default: QWidget::keyPressEvent(event);
    }
}

void PhotoViewer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The buttons are 40 square, so half the height less 20 centres them, and width less 48 leaves
    // 8 at the edge.
    const int mid = height() / 2 - 20;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _previous->move(rtl ? width() - 48 : 8, mid);
    _next->move(rtl ? 8 : width() - 48, mid);
    layoutVideo();
    // Raised after layoutVideo(), which puts the player on top and would otherwise cover the
    // paging buttons.
    _previous->raise();
    _next->raise();
    traceControls();
    // The picture fits again when its area is resized (the event filter), not here as well.
}

// Serves two watched objects: the window, on which the show functions install it, and the viewer's
// own viewport.
bool PhotoViewer::eventFilter(QObject *watched, QEvent *event) {
    // The viewer is in no layout of the window, so it follows the window's size here. The event
    // goes on to the window as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (watched == _view->viewport()) {
        // The picture fits its area whenever the area changes, also when the viewer lays out its
        // bar after it was given its size.
        if (event->type() == QEvent::Resize) fit();
        if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            // 0.8 is 1 / 1.25, so one step back undoes one step forward. Returning true keeps the
            // view from scrolling with the wheel as well.
            setZoom(_zoom * (wheel->angleDelta().y() > 0 ? 1.25 : 0.8));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Compared in scene coordinates, so zoom and scrolling need no extra care. An empty
            // pixmap has an empty rectangle, so a click on a page that shows nothing yet closes
            // the viewer too.
            const QPointF scenePoint = _view->mapToScene(mouse->position().toPoint());
            // Beside the picture is the backdrop: it closes.
            if (mouse->button() == Qt::LeftButton && !_item->sceneBoundingRect().contains(scenePoint)) {
                closeNow();
                return true;
            }
            // A file's card opens the file (programs are refused there, as in the rows).
            if (mouse->button() == Qt::LeftButton && !_cardOf.isEmpty() && _container) {
                openFile(this, _container, _cardOf, false);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The viewer is a child of the top-level window and covers all of it, not just the given widget.
// Without a context it has no parent and opens as a window of its own. It deletes itself after
// closing, so the returned pointer must not be kept beyond that.
PhotoViewer *showPhotoViewer(QWidget *context, ProviderContainer *container, QList<MessagePhoto> photos, int index) {
    QWidget *window = context ? context->window() : nullptr;
    auto *viewer = new PhotoViewer(container, std::move(photos), index, false, window);
    if (window) viewer->setGeometry(window->rect());
    if (window) window->installEventFilter(viewer);
    // The window's screens under the viewer take no keys and no reader's action meanwhile.
    makeCover(viewer, CoverOptions{CoverKind::modal, {}, {}});
    viewer->show();
    viewer->raise();
    viewer->setFocus();
    return viewer;
}

// Wraps the file as a list of one photo without a description. The single flag switches off
// paging, hides the description label and puts the file's name in the title. The returned pointer
// ends with the viewer's closing here too.
PhotoViewer *showImageViewer(QWidget *context, ProviderContainer *container, const FileInfo &info) {
    QWidget *window = context ? context->window() : nullptr;
    auto *viewer = new PhotoViewer(container, QList<MessagePhoto>{MessagePhoto{info.id, std::nullopt}}, 0, true, window);
    if (window) viewer->setGeometry(window->rect());
    if (window) window->installEventFilter(viewer);
    // The window's screens under the viewer take no keys and no reader's action meanwhile.
    makeCover(viewer, CoverOptions{CoverKind::modal, {}, {}});
    viewer->show();
    viewer->raise();
    viewer->setFocus();
    return viewer;
}

}  // namespace vantery::files
