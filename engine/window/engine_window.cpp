// The engine window: creation and teardown, keys, activation, menu and commands; the painting is
// the frame painter's, the keys' meaning the key map's.
#include "engine/window/engine_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QTransform>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <utility>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/beep.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/runtime/options.h"
#include "engine/window/about_box.h"
#include "engine/window/control_bar.h"
#include "engine/window/full_screen.h"
#include "engine/window/key_map.h"
#include "engine/window/player_texts.h"
#include "engine/window/popup_menu.h"
#include "engine/window/screenshot.h"
#include "engine/window/shift_jis_text.h"
#include "engine/window/time_travel.h"

namespace tolp::window {
namespace {

// The parent's property that holds a creation fault (a test's).
constexpr char kCreationFaultProperty[] = "tolp_creation_fault";

/// True when a test made creation fail at `step` for windows in `parent`.
bool StepFails(const QWidget* parent, CreationStep step) {
  // An unset property reads as 0, so a step numbered 0 would count as failing in every parent
  // without the property.
  return parent && parent->property(kCreationFaultProperty).toInt() == static_cast<int>(step);
}

constexpr int kLoadFailedBeepHz = 1440;
constexpr int kLoadFailedBeepMs = 100;

/// The platform's SDL stream, where that is the audio device in force.
sound::SdlAudioDevice* SdlStream() {
  // Null when another kind of device is in force; callers have to test for it.
  return dynamic_cast<sound::SdlAudioDevice*>(kernel::GetAudioDevice());
}

/// The local file a drag carries when it is one presentation file, or empty.
QString DroppedPresentation(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  const QList<QUrl> urls = mime->urls();
  // Exactly one local file is accepted: "Show.TLP" passes because case is ignored, while two files
  // dropped together give an empty path.
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  const QString path = urls.first().toLocalFile();
  return path.endsWith(QStringLiteral(".tlp"), Qt::CaseInsensitive) ? path : QString();
}

}  // namespace

// Takes effect only when called before OnCreate, which reads the property from the window's parent
// at each step.
void SetCreationFault(QWidget* parent, CreationStep step) {
  if (parent) parent->setProperty(kCreationFaultProperty, static_cast<int>(step));
}

// Builds only the widget and its control bar. The playback, painter and driver come with OnCreate,
// so the handlers test those pointers before using them.
EngineWindow::EngineWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(kEngineClassName));
  // With these two attributes Qt does not erase the background first, so paintEvent has to cover
  // the whole area it is asked to paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::ClickFocus);
  setAcceptDrops(true);
  // Brings move events while no button is held; without them mouseMoveEvent could not show the
  // control bar on a plain move.
  setMouseTracking(true);
  InstallPlayerTranslation();
  settings_ = PlayerSettings::Read();
  note_timer_.setSingleShot(true);
  note_timer_.setTimerType(Qt::PreciseTimer);  // a coarse one may end a note 5 % early
  QObject::connect(&note_timer_, &QTimer::timeout, this, [this] {
    note_.clear();
    update();
  });
  ControlActions actions;
  actions.open = [this] { OnCommand(kCommandLoad); };
  actions.rerun = [this] { OnCommand(kCommandRerun); };
  actions.toggle_pause = [this] { TogglePause(); };
  actions.toggle_mute = [this] { SetMuted(!muted()); };
  actions.set_volume = [this](int v) { SetVolume(v); };
  actions.next_scaling = [this] {
    // Modes are numbered from 1 to 4, and the step wraps round: 1 % 4 + 1 gives 2, and 4 % 4 + 1
    // gives 1.
    SetScaling(ScalingModeFromNumber(static_cast<int>(scaling()) % 4 + 1));
  };
  actions.screenshot = [this] { TakeScreenshot(); };
  actions.toggle_full_screen = [this] { SetFullScreen(this, !IsFullScreen(this)); };
  actions.settings = [this](const QPoint& at) { ShowSettingsMenu(at); };
  actions.seek = [this](std::int64_t t_us) { SeekTo(t_us); };
  actions.previous_picture = [this] { StepPicture(false); };
  actions.next_picture = [this] { StepPicture(true); };
  actions.resume = [this] { ResumeWhereLeft(); };
  control_bar_ = new ControlBar(this, std::move(actions));
  SyncControls();
}

// Works after a failed or absent OnCreate as well, since Teardown returns at once when there is no
// playback.
EngineWindow::~EngineWindow() { Teardown(); }

// Returns 0 on success and 1 on failure. Each failing step frees what the earlier ones built, logs
// its own message and leaves `playback_` null, so that the event handlers then treat the window as
// having nothing to play.
int EngineWindow::OnCreate() {
  // The playback and its work area, stepped by a driver on the clock of the platform's audio
  // device, with the options the host handed over.
  try {
    // Throws what a real shortage of memory would, so a test goes through the same cleanup.
    if (StepFails(parentWidget(), CreationStep::kWorkArea)) throw std::bad_alloc();
    Playback::Settings settings;
    settings.options = ProcessOptions();
    playback_ = std::make_unique<Playback>(settings);
    kernel::AudioDevice* device = kernel::GetAudioDevice();
    auto* virtual_wall = dynamic_cast<kernel::VirtualClock*>(&kernel::GetClock());
    // Under a virtual clock the platform's device is replaced by a capture device on that clock,
    // and the stream reads its time there too, so sound does not run on real time while the rest
    // is on virtual time. The member keeps the device alive for the stream, which is given only a
    // raw pointer.
    if (virtual_wall) {
      virtual_device_ = std::make_unique<sound::CaptureAudioDevice>(*virtual_wall);
      device = virtual_device_.get();
      stream_ = std::make_unique<sound::QueuedAudioStream>(
          device, [virtual_wall] { return virtual_wall->NowMicros(); });
    } else {
      stream_ = std::make_unique<sound::QueuedAudioStream>(device);
    }
  } catch (const std::bad_alloc&) {
    ResetPlayback();
    kernel::LogError(kernel::kMsgWorkAreaAllocFailed);
    return 1;
  }
  // The video output.
  if (StepFails(parentWidget(), CreationStep::kVideoOutput)) {
    ResetPlayback();
    kernel::LogError(kernel::kMsgDiveOpenFailed);
    return 1;
  }
  presenter_ = std::make_unique<FramePainter>();
  // The frame buffer the window draws from where it cannot write the screen directly.
  if (!presenter_->Prepare(StepFails(parentWidget(), CreationStep::kImageBuffer))) {
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDiveImageBufferFailed);
    return 1;
  }
  // Access to the display image.
  if (StepFails(parentWidget(), CreationStep::kImageAccess)) {
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDiveAccessFailed);
    return 1;
  }
  // A borrowed pointer into the playback: on the failure paths below it is cleared, and the
  // painter freed, before the playback goes.
  presenter_->display_image = playback_->display_image();
  // The event that wakes the driver.
  if (StepFails(parentWidget(), CreationStep::kDrawEvent)) {
    presenter_->display_image = nullptr;
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDrawEventFailed);
    return 1;
  }
  // The driver's thread; the frames it shows reach the GUI thread.
  try {
    if (StepFails(parentWidget(), CreationStep::kDriverThread)) {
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
        // Only the frame that finds no call pending posts one. If three frames arrive before the
        // GUI thread runs, the first posts, the other two replace the frame and append their
        // bands, and TakeFrame gets the third frame with the bands of all three.
        post = !mailbox_.posted;
        mailbox_.posted = true;
      }
      // Posted after the lock is released, so the mailbox is never held during a call into Qt. The
      // queued connection makes TakeFrame run on the window's own thread.
      if (post)
        QMetaObject::invokeMethod(
            this, [this] { TakeFrame(); }, Qt::QueuedConnection);
    };
    // The feed must exist before the driver starts, because the driver's callback uses it without
    // a test.
    feed_ = std::make_unique<FrameFeed>(std::move(sink), &spares_);
    driver_ = std::make_unique<RealTimeDriver>(
        *playback_, *stream_, [this](const graphics::ShownFrame& frame, std::int64_t at_us) {
          feed_->Feed(frame, at_us);
        });
    if (auto* wall = dynamic_cast<kernel::VirtualClock*>(&kernel::GetClock()))
      driver_->SetVirtualWall(wall);
    // A refused start is turned into the exception a failed thread creation gives, so both share
    // one cleanup.
    if (!driver_->Start())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  } catch (const std::system_error&) {
    // The driver goes first: it holds references to the playback and the stream, and its callback
    // reaches the feed.
    driver_.reset();
    presenter_->display_image = nullptr;
    presenter_.reset();
    ResetPlayback();
    kernel::LogError(kernel::kMsgDrawThreadFailed);
    return 1;
  }
  CreateTimeTravel();
  // Puts the stored volume and mute on the stream, which would otherwise keep its own gain until
  // the user changed one of them.
  ApplyGain();
  return 0;
}

// Ends the presentation and frees everything OnCreate made. A second call does nothing.
void EngineWindow::Teardown() {
  if (!playback_) return;
  // Where the presentation was left is kept while the driver still runs it.
  LeavePresentation();
  travel_.reset();
  // The driver's thread and any run end before anything they read is freed.
  if (driver_) driver_->Shutdown();
  driver_.reset();
  popup_menu_.reset();
  frame_.reset();
  // A TakeFrame call still queued from the driver may arrive after this; ShowFrame then finds no
  // painter and drops the frame.
  presenter_.reset();
  ResetPlayback();
}

// Frees in order of use: the driver before the feed, playback and stream it works with, and the
// stream before the virtual device it points to. Null members are harmless here, so a creation
// that failed at any step can call it.
void EngineWindow::ResetPlayback() {
  driver_.reset();
  feed_.reset();
  playback_.reset();
  stream_.reset();
  virtual_device_.reset();
}

bool EngineWindow::event(QEvent* e) {
  // The window's activation reaches its children as these two events.
  if (e->type() == QEvent::WindowActivate) SetActive(true);
  if (e->type() == QEvent::WindowDeactivate) SetActive(false);
  // Tab is a key the key test reads, not a move of the focus.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Tab goes directly to the script without passing through keyPressEvent, and so without the
      // shortcut test. Returning true keeps Qt from moving the focus.
      FeedKey(key, e->type() == QEvent::KeyPress);
      return true;
    }
  }
  return QWidget::event(e);
}

void EngineWindow::changeEvent(QEvent* e) {
  // One activation can arrive both here and through event(), so SetActive has to bear being called
  // twice with the same value.
  if (e->type() == QEvent::ActivationChange) SetActive(isActiveWindow());
  QWidget::changeEvent(e);
}

void EngineWindow::SetActive(bool active) {
  // FeedKey tests this flag for presses only; releases pass in either state.
  active_ = active;
  // No release reaches an inactive window: let no key stay down.
  if (!active && driver_) driver_->ReleaseKeys();
}

void EngineWindow::focusOutEvent(QFocusEvent* e) {
  // The release of a held key would go to whichever widget has the focus next, so held keys are
  // let go here.
  if (driver_) driver_->ReleaseKeys();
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

void EngineWindow::mouseMoveEvent(QMouseEvent* e) {
  if (control_bar_) control_bar_->Poke();
  QWidget::mouseMoveEvent(e);
}

void EngineWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Accepting here is what lets Qt deliver the drop; dropEvent then tests the file again for
  // itself.
  if (playback_ && !DroppedPresentation(e->mimeData()).isEmpty()) {
    e->acceptProposedAction();
    return;
  }
  e->ignore();
}

void EngineWindow::dropEvent(QDropEvent* e) {
  const QString path = DroppedPresentation(e->mimeData());
  if (!playback_ || path.isEmpty()) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  // The drag usually starts in another program's window, and key presses reach the script only
  // while this one is active.
  activateWindow();
  LoadAndReport(QFile::encodeName(path).toStdString());
}

void EngineWindow::contextMenuEvent(QContextMenuEvent* e) {
  if (!playback_) return;
  ShowPopupMenu(e->globalPos());
  e->accept();
}

// The menu is built at the first use and kept; the state of its re-run item is set afresh at each
// showing, as a file may have been loaded since.
void EngineWindow::ShowPopupMenu(const QPoint& global_pos) {
  if (!playback_) return;
  if (!popup_menu_) {
    popup_menu_ = BuildPopupMenu(this, [this](int id) { OnCommand(id); });
  }
  if (QAction* rerun = MenuItem(*popup_menu_, kCommandRerun)) {
    rerun->setEnabled(!playback_->file_name().empty());
  }
  // The pop-up menu stands alone over the picture: the control bar makes way for it.
  if (control_bar_) control_bar_->hide();
  // The second argument places the menu so that the load item, not the menu's corner, lies at the
  // given point.
  popup_menu_->popup(global_pos, MenuItem(*popup_menu_, kCommandLoad));
}

// The common path for the pop-up menu, the control bar and the Ctrl shortcuts. Without a playback
// every command is ignored, even exit.
void EngineWindow::OnCommand(int id) {
  if (!playback_) return;
  switch (id) {
    case kCommandLoad: {
      std::string path;
      SetDialogDirectory(settings_.last_directory);
      // A cancelled dialog returns before LeavePresentation, so the presentation goes on
      // undisturbed. After a choice the directory is stored whether or not the file then loads.
      if (!AskFileName(this, FromShiftJis(kernel::kTextDialogTitle), path)) return;
      settings_.last_directory = QFileInfo(QFile::decodeName(path.c_str())).absolutePath();
      settings_.Write();
      LoadAndReport(path);
      return;
    }
    case kCommandRerun:
      if (playback_->file_name().empty()) return;
      // Has to come before the driver starts again, while the position being left can still be
      // read.
      LeavePresentation();
      if (driver_->Rerun()) {
        EnterPresentation();
      } else {
        ReportLoadFailure(playback_->file_name());
      }
      SyncControls();
      return;
    case kCommandExit:
      // Closing the frame ends the program's event loop.
      if (QWidget* frame = window()) frame->close();
      return;
    default:
      return;
  }
}

// The quiet form of loading: 1 on success, 0 on failure or without a driver. Unlike LoadAndReport
// it gives no beep or failure note and does not refresh the control bar.
int EngineWindow::Load(const std::string& path) {
  if (!driver_) return 0;
  LeavePresentation();
  if (!driver_->Load(path)) return 0;
  EnterPresentation();
  RememberFile(path);
  return 1;
}

void EngineWindow::RememberFile(const std::string& path) {
  // Kept whole, so that the list still finds it from another working directory.
  AddRecentFile(settings_.recent_files,
                QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath());
  settings_.Write();
}

// Loads for the user's own actions: dialog, drop and recent list. Only a file that loaded is
// remembered; a failure is shown as a note, and the bar is refreshed either way.
int EngineWindow::LoadAndReport(const std::string& path) {
  if (!driver_) return 0;
  LeavePresentation();
  const int loaded = driver_->Load(path);
  if (loaded) {
    EnterPresentation();
    RememberFile(path);
    // Takes down a note still standing, such as that of an earlier failed load. The time is not
    // used when the text is empty.
    if (!note_.isEmpty()) ShowNote({}, 0);
  } else {
    ReportLoadFailure(path);
  }
  SyncControls();
  return loaded;
}

void EngineWindow::ReportLoadFailure(const std::string& path) {
  kernel::Beep(kLoadFailedBeepHz, kLoadFailedBeepMs);
  const QString name = QFileInfo(QFile::decodeName(path.c_str())).fileName();
  const auto& d = playback_->load_diagnostic();
  QString text;
  // The reason and offset are shown only when the playback recorded a failure; otherwise the note
  // names just the file.
  if (d.failed) {
    text = PlayerText("%1 could not be loaded: %2 (at offset %3)")
               .arg(name, QString::fromLocal8Bit(d.reason.c_str()))
               .arg(qulonglong(d.offset));
  } else {
    text = PlayerText("%1 could not be loaded").arg(name);
  }
  ShowNote(text, kLoadNoteMs);
}

// There is one note at a time: a new text replaces the old one and restarts the timer, and an
// empty text removes the note at once.
void EngineWindow::ShowNote(const QString& text, int ms) {
  note_ = text;
  if (text.isEmpty()) {
    note_timer_.stop();
  } else {
    note_timer_.start(ms);
  }
  update();
}

bool EngineWindow::paused() const { return driver_ && driver_->paused(); }

void EngineWindow::TogglePause() {
  if (!driver_) return;
  const bool pause = !driver_->paused();
  // Pausing needs a running presentation, but letting go of a pause does not, so the player cannot
  // be stuck paused after the run has ended.
  if (pause && !playback_->running()) return;
  driver_->SetPaused(pause);  // holds the sound through the audio device too
  SyncControls();
  update();
}

void EngineWindow::SetScaling(ScalingMode mode) {
  settings_.scaling = mode;
  settings_.Write();
  // The viewport depends on the mode, so the painter is told before the repaint is asked for.
  if (presenter_) presenter_->Invalidate();
  SyncControls();
  update();
}

// Worked out at each call from the current mode and logical size, so no stored rectangle can go
// stale after a resize.
ViewRect EngineWindow::viewport() const {
  return ComputeViewport(settings_.scaling, width(), height());
}

void EngineWindow::SetVolume(int volume) {
  // The clamp lets callers step past the ends: volume() - 1 at volume 0 gives -1, which is stored
  // as 0.
  settings_.volume = std::clamp(volume, 0, kVolumeMax);
  settings_.Write();
  ApplyGain();
  SyncControls();
}

// Mute is kept apart from the volume, so unmuting brings back the level set before.
void EngineWindow::SetMuted(bool muted) {
  settings_.muted = muted;
  settings_.Write();
  ApplyGain();
  SyncControls();
}

void EngineWindow::ApplyGain() {
  // With any other device, the virtual one included, the settings are still stored and shown but
  // no gain is set.
  if (auto* stream = SdlStream()) stream->SetGain(GainOfVolume(settings_.volume, settings_.muted));
}

// Returns the path of the saved file, or an empty string on failure. Each outcome also shows a
// note.
QString EngineWindow::TakeScreenshot() {
  if (!frame_) {
    ShowNote(PlayerText("Nothing is shown yet"), kScreenshotNoteMs);
    return {};
  }
  QString error;
  // Saves the frame itself, not a grab of the widget, so the control bar and notes are not in the
  // picture.
  const QString path = SaveScreenshot(*frame_, QDateTime::currentDateTime(), &error);
  if (path.isEmpty()) {
    ShowNote(PlayerText("The screenshot was not saved: %1").arg(error), kScreenshotNoteMs);
  } else {
    ShowNote(PlayerText("Saved %1").arg(path), kScreenshotNoteMs);
  }
  return path;
}

void EngineWindow::SyncControls() {
  if (!control_bar_) return;
  control_bar_->Sync(paused(), settings_.muted, settings_.volume, static_cast<int>(scaling()),
                     IsFullScreen(this));
}

void EngineWindow::ShowSettingsMenu(const QPoint& global_pos) {
  if (!settings_menu_) {
    settings_menu_ = std::make_unique<QMenu>(this);
    settings_menu_->setObjectName(QStringLiteral("tolp_settings_menu"));
  }
  // Filled again before each showing, so the tick on the scaling mode and the recent files are
  // current.
  PopulateSettingsMenu();
  settings_menu_->popup(global_pos);
}

void EngineWindow::PopulateSettingsMenu() {
  QMenu& menu = *settings_menu_;
  // Clearing deletes the actions added directly to this menu along with their connections, so
  // handlers do not pile up from one showing to the next.
  menu.clear();
  const char* const modes[] = {"Stretch to the window", "Square pixels (16:10)",
                               "4:3, as on the screens of the time", "Whole multiple, centred"};
  for (int i = 0; i < 4; ++i) {
    QAction* a = menu.addAction(PlayerText(modes[i]));
    a->setCheckable(true);
    a->setChecked(static_cast<int>(scaling()) == i + 1);
    // The index runs from 0 while modes are numbered from 1: index 2 is mode 3 and shows Ctrl+3,
    // which HandleShortcut answers.
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
    a->setShortcutVisibleInContextMenu(true);
    a->setData(QStringLiteral("scaling:%1").arg(i + 1));
    QObject::connect(a, &QAction::triggered, this,
                     [this, i] { SetScaling(ScalingModeFromNumber(i + 1)); });
  }
  menu.addSeparator();
  QMenu* recent = menu.addMenu(PlayerText("Recent files"));
  recent->setObjectName(QStringLiteral("recent"));
  if (settings_.recent_files.isEmpty()) recent->setEnabled(false);
  for (const QString& file : settings_.recent_files) {
    QAction* a = recent->addAction(QFileInfo(file).fileName());
    a->setToolTip(file);
    a->setData(file);
    // The path is captured by value: the handler runs long after this loop, and may itself take
    // the entry off the list.
    QObject::connect(a, &QAction::triggered, this, [this, file] {
      // Tested at the click, not while the menu is filled, since the file can vanish in between.
      if (!QFileInfo::exists(file)) {
        settings_.recent_files.removeAll(file);
        settings_.Write();
        ShowNote(PlayerText("%1 no longer exists; it was taken off the list").arg(file),
                 kLoadNoteMs);
        return;
      }
      LoadAndReport(QFile::encodeName(file).toStdString());
    });
  }
  menu.addSeparator();
  AddTimeTravelItems(menu);
  menu.addSeparator();
  QAction* about = menu.addAction(PlayerText("About Tolp"));
  about->setData(QStringLiteral("about"));
  QObject::connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
}

void EngineWindow::ShowAbout() { OpenAboutBox(this); }

// Returns true when the key was used up, so that it does not reach the script. The time-travel
// keys are asked first, then the keys that work without Ctrl, then the Ctrl commands.
bool EngineWindow::HandleShortcut(QKeyEvent* e) {
  if (HandleTravelKey(e)) return true;
  const int key = e->key();
  if (key == Qt::Key_Pause || (WithControl(e) && key == Qt::Key_P)) {
    TogglePause();
    return true;
  }
  if (key == Qt::Key_F11) {
    SetFullScreen(this, !IsFullScreen(this));
    SyncControls();
    return true;
  }
  // Escape is taken only in full screen; in a normal window it goes on to the script.
  if (key == Qt::Key_Escape && IsFullScreen(this)) {
    SetFullScreen(this, false);
    SyncControls();
    return true;
  }
  if (key == Qt::Key_F12) {
    ShowSettingsMenu(mapToGlobal(QPoint(width() / 2, height() / 2)));
    return true;
  }
  // Keys without Ctrl leave here, which keeps plain letters and digits free for the script.
  if (!WithControl(e)) return false;
  switch (key) {
    case Qt::Key_O:
      OnCommand(kCommandLoad);
      return true;
    case Qt::Key_R:
      OnCommand(kCommandRerun);
      return true;
    case Qt::Key_Q:
      OnCommand(kCommandExit);
      return true;
    case Qt::Key_S:
      TakeScreenshot();
      return true;
    case Qt::Key_M:
      SetMuted(!muted());
      return true;
    case Qt::Key_Up:
      SetVolume(volume() + 1);
      return true;
    case Qt::Key_Down:
      SetVolume(volume() - 1);
      return true;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
      // The key codes of the digits are consecutive, so Key_3 - Key_0 gives mode 3.
      SetScaling(ScalingModeFromNumber(key - Qt::Key_0));
      return true;
    default:
      return false;
  }
}

void EngineWindow::FeedKey(QKeyEvent* e, bool down) {
  // Keys reach the script only while the window is active.
  if (!driver_ || (down && !active_)) return;
  // A key may have a virtual key, a typed code, both or neither. The virtual key follows press and
  // release, while the code is typed on the press alone; a negative key or a zero code means none.
  const int vk = VirtualKey(e->key());
  if (vk >= 0) driver_->KeyDown(vk, down);
  if (down) {
    if (const unsigned char code = TypedCode(e->key())) driver_->TypeCharacter(code);
  }
}

void EngineWindow::keyPressEvent(QKeyEvent* e) {
  // Shortcuts are tested before the script sees the key, so a key they use never counts as pressed
  // there.
  if (playback_ && HandleShortcut(e)) {
    e->accept();
    return;
  }
  // A letter or digit pressed with Ctrl or Alt is a command, never a typed key.
  if (TypedCode(e->key()) != 0 && (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    e->accept();
    return;
  }
  // Keys the script has no use for go to the base class, which leaves them for the parent widget.
  if (!playback_ || (VirtualKey(e->key()) < 0 && TypedCode(e->key()) == 0)) {
    QWidget::keyPressEvent(e);
    return;
  }
  FeedKey(e, true);
  e->accept();
}

void EngineWindow::keyReleaseEvent(QKeyEvent* e) {
  // While a key is held, Qt may send repeated releases between the repeated presses; passing those
  // on would make the key seem to be let go.
  if (!playback_ || e->isAutoRepeat() || VirtualKey(e->key()) < 0) {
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
    // Cleared under the same lock that empties the mailbox: a frame arriving later finds no call
    // pending and posts a new one, so none is left waiting.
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
  presenter_->Invalidate();
  // Until now the window was plain black, so the first frame repaints all of it, including what
  // lies outside the viewport.
  if (first) {
    update();
    return;
  }
  // Each band's rows in the viewport; in device pixels they are those of a stretch to the
  // viewport's device height, and a scaled display may round them into the logical row before
  // or after.
  const ViewRect view = viewport();
  const qreal ratio = devicePixelRatioF();
  // Adding 0.5 rounds to the nearest row: 401 logical rows at a ratio of 1.5 are 601.5, taken as
  // 602.
  const int device_height = int(view.height * ratio + 0.5);
  QRegion region;
  for (const RowBand& band : bands) {
    const RowSpan rows = TargetRowsOfBand(band, device_height);
    // A band may cover no row at all when the picture is drawn smaller than the frame.
    if (rows.last <= rows.first) continue;
    int first = int(rows.first / ratio);
    // `last` is exclusive and rounded up. At a ratio of 1.5, device rows 10 to 13 give first 6 and
    // last 9; the widening below makes them 5 and 10, so logical rows 5 to 9 are repainted.
    int last = int((rows.last + ratio - 1) / ratio);
    if (ratio != 1.0) {
      first = std::max(first - 1, 0);
      last = std::min(last + 1, view.height);
    }
    // The rows count from the top of the viewport, so its offset within the window is added.
    region += QRect(view.x, view.y + first, view.width, last - first);
  }
  if (!region.isEmpty()) update(region);
}

void EngineWindow::resizeEvent(QResizeEvent* e) {
  // The viewport changes with the size, so the painter has to know before the next paint.
  if (presenter_) presenter_->Invalidate();
  if (control_bar_ && control_bar_->isVisible()) control_bar_->FollowParent();
  QWidget::resizeEvent(e);
}

void EngineWindow::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  if (!frame_ || !presenter_) {
    // Before the first frame, or without a painter, black covers the exposed area that Qt has not
    // erased.
    painter.fillRect(e->rect(), Qt::black);
  } else {
    presenter_->Paint(painter, e->region(), *frame_, viewport(), rect(), devicePixelRatioF());
  }
  // The overlays are given the bar's height as room at the bottom only while the bar shows: 64
  // then, otherwise 0.
  const int bottom_room = control_bar_ && control_bar_->isVisible() ? ControlBar::kHeight : 0;
  PaintOverlays(painter, viewport(), paused(), note_, bottom_room);
}

}  // namespace tolp::window
