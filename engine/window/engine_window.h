// The engine window: a QWidget that owns the playback, its real-time driver and the pop-up menu.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/queued_audio_stream.h"
#include "engine/window/frame.h"
#include "engine/window/frame_feed.h"
#include "engine/window/frame_painter.h"
#include "engine/window/player_settings.h"
#include "engine/window/viewport.h"

class QMenu;

namespace tolp::window {

/// The class name the engine window is registered and created under.
inline constexpr char kEngineClassName[] = "TolpDllVersion1.00.01";

/// What the engine window's creation sets up, in this order; each can be made to fail by a test.
enum class CreationStep {
  kNone,
  kWorkArea,      // allocate the playback and its work area
  kVideoOutput,   // open the frame presenter
  kImageBuffer,   // allocate the frame buffers
  kImageAccess,   // take the display image of the work area
  kDrawEvent,     // prepare the event that wakes the driver
  kDriverThread,  // start the driver's thread
};

/// Test seam: creating an engine window in `parent` fails at the given step as if its resource
/// could not be had (kNone: none). The fault stays with the parent widget.
void SetCreationFault(QWidget* parent, CreationStep step);

class EngineWindow final : public QWidget {
 public:
  explicit EngineWindow(QWidget* parent);
  ~EngineWindow() override;

  /// Sets up the window; returns 0 when it is ready, 1 when creation failed (everything set up
  /// released and the failure's message in the error log).
  int OnCreate();

  /// The playback that drives the window's presentation; null when creation failed. Its
  /// driver's thread advances it: read only what the window itself writes (the file's name,
  /// the load's diagnostic) or what is atomic (running).
  Playback* playback() const { return playback_.get(); }
  /// The driver that plays it in real time (keys, pause, the key log); null when creation
  /// failed.
  RealTimeDriver* driver() const { return driver_.get(); }
  /// Loads and starts a presentation file (the menu's load, without the dialog; a file given on
  /// the command line): on success it becomes the most recent file. Returns 1/0.
  int Load(const std::string& path);
  /// The pop-up menu; null until it was first shown.
  QMenu* popup_menu() const { return popup_menu_.get(); }

  /// The context-menu handling: builds the menu on first use, enables item 11 when a file was
  /// chosen, and shows it at `global_pos` positioned on item 10.
  void ShowPopupMenu(const QPoint& global_pos);
  /// The commands of the pop-up menu: 10 load, 11 re-run, 12 exit; other ids do nothing.
  void OnCommand(int id);

  /// GUI-thread half of the display: keeps `frame` and repaints the target rows of `bands`.
  void ShowFrame(std::shared_ptr<const Frame> frame, const std::vector<RowBand>& bands);
  /// The frame shown now; null until the first frame (the window is black).
  const Frame* shown_frame() const { return frame_.get(); }

  // ---- The player's controls, beside the pop-up menu (none of them reaches the frame).

  /// Loads a file as the menu's load does: on success it becomes the most recent file; on
  /// failure a beep, and the reason and offset over the last frame for kLoadNoteMs.
  int LoadAndReport(const std::string& path);
  /// Pauses or resumes a running presentation (Pause, Ctrl+P).
  void TogglePause();
  bool paused() const;
  /// The scaling mode (Ctrl+1 ... Ctrl+4) and the rectangle of the window that shows the frame.
  void SetScaling(ScalingMode mode);
  ScalingMode scaling() const { return settings_.scaling; }
  ViewRect viewport() const;
  /// Volume 0 ... kVolumeMax (Ctrl+Up, Ctrl+Down) and mute (Ctrl+M), applied after mixing.
  void SetVolume(int volume);
  int volume() const { return settings_.volume; }
  void SetMuted(bool muted);
  bool muted() const { return settings_.muted; }
  /// Saves the shown frame as a PNG (Ctrl+S); its path, or empty when none was saved.
  QString TakeScreenshot();
  /// The settings menu (F12, the bar's last button): scaling modes, recent files, About.
  void ShowSettingsMenu(const QPoint& global_pos);
  QMenu* settings_menu() const { return settings_menu_.get(); }
  /// The note drawn over the picture now; empty when none.
  const QString& note() const { return note_; }
  class ControlBar* control_bar() const {
    return control_bar_;
  }

  static constexpr int kLoadNoteMs = 4000;
  static constexpr int kScreenshotNoteMs = 2000;

  // ---- Time travel (engine/window/time_travel_window.cpp).

  /// Seeking, picture steps, sessions and states of the presentation; null without one.
  class TimeTravel* time_travel() const {
    return travel_.get();
  }
  /// Seeks to script time `t_us` (the seek bar, Left, Right, Home). Returns false when nothing
  /// plays.
  bool SeekTo(std::int64_t t_us);
  /// Goes to the next or the previous picture change while paused ("." and ","), showing its
  /// time; false when there is none or the player is not paused.
  bool StepPicture(bool forward);
  /// The settings menu's "Save session...", "Save state..." and "Load state..." with the path
  /// given instead of asked for: true when done, otherwise the reason in a note.
  bool SaveSessionTo(const std::string& path);
  bool SaveStateTo(const std::string& path);
  bool LoadStateFrom(const std::string& path);
  /// Puts the presentation loaded at `at_us` and pauses it there, after giving it the keys of
  /// the session file `keys` when not empty (`tolp play FILE --at T --keys S`). Returns 1, or 0
  /// with the reason in `reason`.
  int StartAt(std::int64_t at_us, const std::string& keys, std::string* reason);
  /// Takes the resume offer (its button, or Enter on it).
  bool ResumeWhereLeft();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Teardown();
  void ResetPlayback();
  void TakeFrame();
  void SetActive(bool active);
  void FeedKey(QKeyEvent* event, bool down);
  bool HandleShortcut(QKeyEvent* event);
  void ShowNote(const QString& text, int ms);
  void ReportLoadFailure(const std::string& path);
  void ApplyGain();
  void SyncControls();
  void PopulateSettingsMenu();
  void ShowAbout();
  /// Puts a loaded file at the front of the recent files and keeps the list.
  void RememberFile(const std::string& path);
  // Time travel's part (time_travel_window.cpp).
  void CreateTimeTravel();
  void LeavePresentation();
  void EnterPresentation();
  bool HandleTravelKey(QKeyEvent* event);
  void AddTimeTravelItems(QMenu& menu);
  void UpdateTimes();

  std::unique_ptr<Playback> playback_;
  // On a virtual platform clock (tests), the stream is pulled by that clock.
  std::unique_ptr<sound::CaptureAudioDevice> virtual_device_;
  std::unique_ptr<sound::QueuedAudioStream> stream_;
  std::unique_ptr<FrameFeed> feed_;  // used on the driver's thread
  std::unique_ptr<RealTimeDriver> driver_;
  std::unique_ptr<FramePainter> presenter_;
  struct Mailbox {
    std::mutex mutex;
    std::shared_ptr<const Frame> frame;
    std::vector<RowBand> bands;
    bool posted = false;  // a call to take the frame is on its way
  } mailbox_;
  SpareFrames spares_;
  std::unique_ptr<QMenu> popup_menu_;
  std::shared_ptr<const Frame> frame_;

  std::unique_ptr<class TimeTravel> travel_;  // before the driver it uses goes
  QTimer travel_timer_;                       // the times on the bar, the keys kept in step
  PlayerSettings settings_;
  bool active_ = true;                       // keys reach the script only while active
  class ControlBar* control_bar_ = nullptr;  // a child
  std::unique_ptr<QMenu> settings_menu_;
  QString note_;
  QTimer note_timer_;
};

}  // namespace tolp::window
