// The engine window: creation and teardown, painting, keys, activation, menu and commands.
#include "engine/window/engine_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPointer>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <utility>

#include "engine/kernel/beep.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/options.h"
#include "engine/window/display_thread.h"
#include "engine/window/popup_menu.h"
#include "engine/window/shift_jis_text.h"

namespace tolp::window {
namespace {

std::atomic<CreationStep> g_creation_fault{CreationStep::kNone};

bool StepFails(CreationStep step) { return g_creation_fault.load() == step; }

constexpr int kLoadFailedBeepHz = 1440;
constexpr int kLoadFailedBeepMs = 100;

/// The virtual-key index of a key the key test reads, or -1.
int VirtualKey(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Space: return kernel::kVkSpace;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kernel::kVkEnter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return kernel::kVkTab;
    default: break;
  }
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F10) return kernel::kVkF1 + (qt_key - Qt::Key_F1);
  return -1;
}

/// The lower-case character code of a letter or digit key, or 0.
unsigned char TypedCode(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return static_cast<unsigned char>('a' + (qt_key - Qt::Key_A));
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return static_cast<unsigned char>('0' + (qt_key - Qt::Key_0));
  return 0;
}

}  // namespace

void SetCreationFault(CreationStep step) { g_creation_fault.store(step); }

/// The video output of one window: the stretch onto the window and, where the paint device is
/// not a plain 32-bit image, a stretched copy to draw from.
struct EngineWindow::Presenter {
  FrameStretcher stretcher;
  QImage stretched;                           // fallback copy at the window's device size
  bool stretched_valid = false;
  const std::uint8_t* display_image = nullptr;  // the work area's display image
};

EngineWindow::EngineWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kEngineClassName));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::ClickFocus);
}

EngineWindow::~EngineWindow() { Teardown(); }

int EngineWindow::OnCreate() {
  // The playback and its work area, on the real clock (standing while paused), the platform's
  // audio device and the options the host handed over.
  try {
    if (StepFails(CreationStep::kWorkArea)) throw std::bad_alloc();
    Playback::Settings settings;
    settings.mode = Playback::Mode::kThreaded;
    settings.options = ProcessOptions();
    playback_ = std::make_unique<Playback>(settings);
    wa_ = &playback_->work_area();
  } catch (const std::bad_alloc&) {
    ResetPlayback();
    kernel::LogError(kernel::kMsgWorkAreaAllocFailed);
    return 1;
  }
  // The video output.
  if (StepFails(CreationStep::kVideoOutput)) {
    ResetPlayback();
    kernel::LogError(kernel::kMsgDiveOpenFailed);
    return 1;
  }
  presenter_ = std::make_unique<Presenter>();
  // The frame buffer the window draws from where it cannot write the screen directly.
  if (!StepFails(CreationStep::kImageBuffer)) {
    presenter_->stretched = QImage(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
  }
  if (presenter_->stretched.isNull()) {
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDiveImageBufferFailed);
    return 1;
  }
  presenter_->stretched.fill(Qt::black);
  // Access to the display image.
  if (StepFails(CreationStep::kImageAccess)) {
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDiveAccessFailed);
    return 1;
  }
  presenter_->display_image = wa_->graphics.display.display_image.data();
  // The event that wakes the display thread, initially reset.
  if (StepFails(CreationStep::kDrawEvent)) {
    presenter_->display_image = nullptr;
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDrawEventFailed);
    return 1;
  }
  wa_->display.draw_event.Reset();
  // The display thread; its frames reach this window on the GUI thread.
  try {
    if (StepFails(CreationStep::kDisplayThread)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    // Frames wait in the mailbox; one queued call at a time takes the latest with every band
    // that changed since the window last took one.
    FrameSink sink = [this](std::shared_ptr<const Frame> frame, std::vector<RowBand> bands) {
      bool post = false;
      {
        std::lock_guard lock(mailbox_.mutex);
        mailbox_.frame = std::move(frame);
        mailbox_.bands.insert(mailbox_.bands.end(), bands.begin(), bands.end());
        post = !mailbox_.posted;
        mailbox_.posted = true;
      }
      if (post) QMetaObject::invokeMethod(this, [this] { TakeFrame(); }, Qt::QueuedConnection);
    };
    display_thread_ = StartDisplayThread(*wa_, std::move(sink), &spares_);
  } catch (const std::system_error&) {
    presenter_->display_image = nullptr;
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDrawThreadFailed);
    return 1;
  }
  // The window starts active: keys reach the script.
  wa_->keys.window_active.store(1);
  return 0;
}

void EngineWindow::Teardown() {
  if (!wa_) return;
  // The display thread and any run end before anything they read is freed.
  if (display_thread_.joinable()) {
    display_thread_.request_stop();
    wa_->display.draw_event.Post();
    display_thread_.join();
  }
  if (wa_->run.running.load() != 0) playback_->Stop();
  popup_menu_.reset();
  frame_.reset();
  presenter_.reset();
  // An interpreter thread that would not end still reads its work area and its platform: leave
  // them to it.
  if (wa_->run.abandoned_threads.load() != 0) {
    static_cast<void>(playback_.release());
    wa_ = nullptr;
    return;
  }
  ResetPlayback();
}

void EngineWindow::ResetPlayback() {
  wa_ = nullptr;
  playback_.reset();
}

bool EngineWindow::event(QEvent* e) {
  // The window's activation reaches its children as these two events.
  if (e->type() == QEvent::WindowActivate) SetActive(true);
  if (e->type() == QEvent::WindowDeactivate) SetActive(false);
  // Tab is a key the key test reads, not a move of the focus.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      FeedKey(key, e->type() == QEvent::KeyPress);
      return true;
    }
  }
  return QWidget::event(e);
}

void EngineWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange) SetActive(isActiveWindow());
  QWidget::changeEvent(e);
}

void EngineWindow::SetActive(bool active) {
  if (!wa_) return;
  wa_->keys.window_active.store(active ? 1 : 0);
  // No release reaches an inactive window: let no key stay down.
  if (!active) wa_->keys.input.ReleaseAll();
}

void EngineWindow::focusOutEvent(QFocusEvent* e) {
  if (wa_) wa_->keys.input.ReleaseAll();
  QWidget::focusOutEvent(e);
}

void EngineWindow::mousePressEvent(QMouseEvent* e) {
  // Any of the three buttons gives the window the keyboard focus, and nothing else.
  const Qt::MouseButton b = e->button();
  if (b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton) {
    setFocus(Qt::MouseFocusReason);
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void EngineWindow::contextMenuEvent(QContextMenuEvent* e) {
  if (!wa_) return;
  ShowPopupMenu(e->globalPos());
  e->accept();
}

void EngineWindow::ShowPopupMenu(const QPoint& global_pos) {
  if (!wa_) return;
  if (!popup_menu_) {
    popup_menu_ = BuildPopupMenu(this, [this](int id) { OnCommand(id); });
  }
  if (QAction* rerun = MenuItem(*popup_menu_, kCommandRerun)) {
    rerun->setEnabled(!wa_->file.file_name.empty());
  }
  popup_menu_->popup(global_pos, MenuItem(*popup_menu_, kCommandLoad));
}

void EngineWindow::OnCommand(int id) {
  if (!wa_) return;
  switch (id) {
    case kCommandLoad: {
      std::string path;
      if (!AskFileName(this, FromShiftJis(kernel::kTextDialogTitle), path)) return;
      if (!Load(path)) kernel::Beep(kLoadFailedBeepHz, kLoadFailedBeepMs);
      return;
    }
    case kCommandRerun:
      if (wa_->file.file_name.empty()) return;
      if (!playback_->Rerun()) kernel::Beep(kLoadFailedBeepHz, kLoadFailedBeepMs);
      return;
    case kCommandExit:
      // Closing the frame ends the program's event loop.
      if (QWidget* frame = window()) frame->close();
      return;
    default:
      return;
  }
}

int EngineWindow::Load(const std::string& path) { return playback_ ? playback_->Load(path) : 0; }

void EngineWindow::FeedKey(QKeyEvent* e, bool down) {
  if (!playback_) return;
  const int vk = VirtualKey(e->key());
  if (vk >= 0) playback_->KeyDown(vk, down);
  if (down) {
    if (const unsigned char code = TypedCode(e->key())) playback_->TypeCharacter(code);
  }
}

void EngineWindow::keyPressEvent(QKeyEvent* e) {
  if (!wa_ || (VirtualKey(e->key()) < 0 && TypedCode(e->key()) == 0)) {
    QWidget::keyPressEvent(e);
    return;
  }
  FeedKey(e, true);
  e->accept();
}

void EngineWindow::keyReleaseEvent(QKeyEvent* e) {
  if (!wa_ || e->isAutoRepeat() || VirtualKey(e->key()) < 0) {
    QWidget::keyReleaseEvent(e);
    return;
  }
  FeedKey(e, false);
  e->accept();
}

void EngineWindow::TakeFrame() {
  std::shared_ptr<const Frame> frame;
  std::vector<RowBand> bands;
  {
    std::lock_guard lock(mailbox_.mutex);
    frame = std::move(mailbox_.frame);
    bands.swap(mailbox_.bands);
    mailbox_.posted = false;
  }
  if (frame) ShowFrame(std::move(frame), bands);
}

void EngineWindow::ShowFrame(std::shared_ptr<const Frame> frame,
                             const std::vector<RowBand>& bands) {
  if (!presenter_ || !frame) return;
  const bool first = !frame_;
  // The frame shown until now goes back to the display thread to be filled again.
  spares_.GiveBack(std::exchange(frame_, std::move(frame)));
  presenter_->stretched_valid = false;
  if (first) {
    update();
    return;
  }
  QRegion region;
  for (const RowBand& band : bands) {
    // In device pixels the band's rows are those of a stretch to the device height; a scaled
    // display may round them into the logical row before or after.
    const qreal ratio = devicePixelRatioF();
    const int device_height = int(height() * ratio + 0.5);
    const RowSpan rows = TargetRowsOfBand(band, device_height);
    if (rows.last <= rows.first) continue;
    int first = int(rows.first / ratio);
    int last = int((rows.last + ratio - 1) / ratio);
    if (ratio != 1.0) {
      first = std::max(first - 1, 0);
      last = std::min(last + 1, height());
    }
    region += QRect(0, first, width(), last - first);
  }
  if (!region.isEmpty()) update(region);
}

void EngineWindow::resizeEvent(QResizeEvent* e) {
  if (presenter_) presenter_->stretched_valid = false;
  QWidget::resizeEvent(e);
}

bool EngineWindow::PaintDirect(QPainter& painter, const QRegion& region) {
  // Where the painter draws into a 32-bit image (the window's backing store), the stretch
  // writes its pixels straight there: no intermediate copy of the window-sized picture.
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    return false;
  }
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return false;

  const QRect target = t.mapRect(QRectF(rect())).toAlignedRect();
  QRegion device_region = t.map(region) & target & image->rect();
  const QRegion system_clip = engine->systemClip();
  if (!system_clip.isEmpty()) device_region &= system_clip;
  auto* base = reinterpret_cast<std::uint32_t*>(image->bits());
  const std::ptrdiff_t stride = image->bytesPerLine() / 4;
  std::uint32_t* origin = base + std::ptrdiff_t(target.y()) * stride + target.x();
  for (const QRect& r : device_region) {
    presenter_->stretcher.Stretch(*frame_, origin, stride, target.width(), target.height(),
                                  r.x() - target.x(), r.y() - target.y(), r.width(), r.height());
  }
  return true;
}

void EngineWindow::PaintThroughImage(QPainter& painter, const QRegion& region) {
  const qreal ratio = devicePixelRatioF();
  const QSize size = (QSizeF(this->size()) * ratio).toSize();
  if (size.isEmpty()) return;
  QImage& img = presenter_->stretched;
  if (img.size() != size) {
    img = QImage(size, QImage::Format_RGB32);
    presenter_->stretched_valid = false;
  }
  if (img.isNull()) return;
  if (!presenter_->stretched_valid) {
    presenter_->stretcher.Stretch(*frame_, reinterpret_cast<std::uint32_t*>(img.bits()),
                                  img.bytesPerLine() / 4, size.width(), size.height(), 0, 0,
                                  size.width(), size.height());
    presenter_->stretched_valid = true;
  }
  img.setDevicePixelRatio(ratio);
  for (const QRect& r : region) {
    const QRectF source(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio);
    painter.drawImage(QRectF(r), img, source);
  }
}

void EngineWindow::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  if (!frame_ || !presenter_) {
    painter.fillRect(e->rect(), Qt::black);
    return;
  }
  if (!PaintDirect(painter, e->region())) PaintThroughImage(painter, e->region());
}

}  // namespace tolp::window
