// The engine window's time travel: the seek bar's times, the keys Left, Right, Home, "." and
// ",", the resume offer, the settings menu's session and state items and the start at a moment.
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <cstdio>

#include "engine/runtime/options.h"
#include "engine/window/control_bar.h"
#include "engine/window/engine_window.h"
#include "engine/window/player_texts.h"
#include "engine/window/popup_menu.h"
#include "engine/window/resume_store.h"
#include "engine/window/time_travel.h"
#include "engine/window/time_travel_keys.h"

namespace tolp::window {
namespace {

/// How often the bar's times are brought up to date (and the keys handed to the timeline).
constexpr int kTimesMs = 100;
// Milliseconds that a note about a failed seek, save, load or resume stays up.
constexpr int kTravelNoteMs = 4000;

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

void EngineWindow::CreateTimeTravel() {
  TravelDriver hooks;
  // The hooks keep this plain pointer, so the driver must outlive travel_, whose destructor still
  // calls drop_repositions.
  RealTimeDriver* driver = driver_.get();
  hooks.reposition = [driver](const std::function<bool(Playback&)>& change,
                              const std::vector<KeyEvent>& keys, std::int64_t at_us) {
    return driver->Reposition(change, keys, at_us);
  };
  hooks.inspect = [driver](const std::function<void(const Playback&)>& look) {
    driver->Inspect(look);
  };
  hooks.reposition_later = [driver](std::function<bool(Playback&)> change,
                                    std::vector<KeyEvent> keys, std::int64_t at_us) {
    driver->RepositionLater(std::move(change), std::move(keys), at_us);
  };
  hooks.drop_repositions = [driver] { driver->DropRepositions(); };
  hooks.key_log = [driver] { return driver->key_log_as_held(); };
  hooks.position = [driver] { return driver->heard_us(); };
  travel_ = std::make_unique<TimeTravel>(std::move(hooks), ResumeStore::ForPlayer());
  travel_timer_.setInterval(kTimesMs);
  QObject::connect(&travel_timer_, &QTimer::timeout, this, [this] { UpdateTimes(); });
  travel_timer_.start();
}

void EngineWindow::LeavePresentation() {
  if (!travel_ || !travel_->active()) return;
  // Remember() needs the timeline that Close() destroys, so it has to come first.
  travel_->Remember();
  travel_->Close();
  // The offer belonged to the presentation being left and must not carry over to the next one.
  if (control_bar_) control_bar_->WithdrawResume();
}

void EngineWindow::EnterPresentation() {
  if (!travel_ || !playback_) return;
  std::string why;
  // A failure only turns seeking off: it is reported on stderr, travel_ stays inactive, and the
  // functions here that check active() do nothing.
  if (!travel_->Open(playback_->file_name(), playback_->file_sha256(), ProcessOptions(), &why)) {
    std::fprintf(stderr, "tolp: no seeking in this presentation: %s\n", why.c_str());
    return;
  }
  if (control_bar_ && travel_->resume_position_us() > 0) {
    control_bar_->OfferResume(travel_->resume_position_us());
  }
  UpdateTimes();
}

void EngineWindow::UpdateTimes() {
  if (!travel_ || !travel_->active()) return;
  // Done even when the bar is hidden, because the look-ahead has to follow the keys whether or not
  // anyone sees the times.
  travel_->SyncKeys();
  if (control_bar_ && control_bar_->isVisible()) {
    control_bar_->SetTimes(travel_->position_us(), travel_->length_us(),
                           travel_->looked_ahead_us());
  }
}

bool EngineWindow::SeekTo(std::int64_t t_us) {
  if (!travel_ || !travel_->active()) return false;
  std::string why;
  if (!travel_->Seek(t_us, &why)) {
    ShowNote(PlayerText("Cannot seek: %1").arg(FromBytes(why)), kTravelNoteMs);
    return false;
  }
  // Once the user has chosen a moment, the offer to go where the run was left is withdrawn; a
  // failed seek keeps it.
  if (control_bar_) control_bar_->WithdrawResume();
  // Shows the new time at once instead of at the next timer tick. While the driver is still
  // stepping, position_us() already reads the target.
  UpdateTimes();
  return true;
}

bool EngineWindow::StepPicture(bool forward) {
  // Picture steps work only while paused; otherwise nothing happens and no note is shown.
  if (!travel_ || !travel_->active() || !paused()) return false;
  const std::int64_t at = travel_->StepPicture(forward);
  if (at < 0) {
    ShowNote(forward ? PlayerText("No later picture change is known yet")
                     : PlayerText("No earlier picture change"),
             kScreenshotNoteMs);
    return false;
  }
  ShowNote(PlayerText("Picture at %1").arg(ClockText(at)), kScreenshotNoteMs);
  if (control_bar_) control_bar_->Poke();
  UpdateTimes();
  return true;
}

// The result tells whether the key is used up, not whether the command worked: a seek that fails
// or a picture step while playing still returns true, so the key goes no further.
bool EngineWindow::HandleTravelKey(QKeyEvent* e) {
  const TravelKey key = TravelKeyOf(e->key(), e->modifiers());
  switch (key.kind) {
    case TravelKey::kNone:
      return false;
    case TravelKey::kSeekBy:
      // Quick presses add up, because the position reads as the target while a seek is under way.
      // From 10 s, two presses of Right aim at 15 s and then 20 s.
      if (travel_ && travel_->active()) SeekTo(travel_->position_us() + key.delta_us);
      return true;
    case TravelKey::kSeekToStart:
      SeekTo(0);
      return true;
    case TravelKey::kNextPicture:
    case TravelKey::kPreviousPicture:
      StepPicture(key.kind == TravelKey::kNextPicture);
      return true;
  }
  return false;
}

bool EngineWindow::SaveSessionTo(const std::string& path) {
  std::string why;
  // `why` stays empty when travel_ itself is missing; with nothing open, SaveSession() supplies
  // the reason.
  if (!travel_ || !travel_->SaveSession(path, &why)) {
    ShowNote(PlayerText("The session was not saved: %1").arg(FromBytes(why)), kTravelNoteMs);
    return false;
  }
  ShowNote(PlayerText("Saved %1").arg(QFile::decodeName(path.c_str())), kScreenshotNoteMs);
  return true;
}

bool EngineWindow::SaveStateTo(const std::string& path) {
  std::string why;
  if (!travel_ || !travel_->SaveState(path, &why)) {
    ShowNote(PlayerText("The state was not saved: %1").arg(FromBytes(why)), kTravelNoteMs);
    return false;
  }
  ShowNote(PlayerText("Saved %1").arg(QFile::decodeName(path.c_str())), kScreenshotNoteMs);
  return true;
}

bool EngineWindow::LoadStateFrom(const std::string& path) {
  std::string why;
  // The text doubles as a flag: once it is filled here, the load below is skipped and the note at
  // the end gives this reason.
  if (!travel_ || !travel_->active()) why = "no presentation is playing";
  // With -1 a state file resumes at its saved moment and a session is replayed from its start.
  if (why.empty() && travel_->LoadStateOrSession(path, -1, &why)) {
    if (control_bar_) control_bar_->WithdrawResume();
    // Removes a note left from before, such as an earlier failure, so that it does not seem to be
    // about this load.
    if (!note_.isEmpty()) ShowNote({}, 0);
    UpdateTimes();
    return true;
  }
  const QString name = QFileInfo(QFile::decodeName(path.c_str())).fileName();
  ShowNote(PlayerText("%1 was not loaded: %2").arg(name, FromBytes(why)), kTravelNoteMs);
  return false;
}

int EngineWindow::StartAt(std::int64_t at_us, const std::string& keys, std::string* reason) {
  if (!travel_ || !travel_->active()) {
    if (reason) *reason = "no presentation is playing";
    return 0;
  }
  // Paused first, so that the moment reached is the one shown.
  const bool was_paused = paused();
  // A negative time means that no moment was asked for, and the player is then left playing.
  if (at_us >= 0 && !was_paused) TogglePause();
  std::string why;
  // Without a key file this is a plain seek. With one, the file is loaded and its keys come along;
  // the time is raised to at least 0, so a session starts from its beginning.
  const bool done = keys.empty()
                        ? travel_->Seek(at_us, &why)
                        : travel_->LoadStateOrSession(keys, std::max<std::int64_t>(at_us, 0), &why);
  if (!done) {
    // Undoes the pause made above, and only that one: a player that was paused before the call
    // stays paused.
    if (paused() != was_paused) TogglePause();
    if (reason) *reason = (keys.empty() ? std::string() : keys + ": ") + why;
    return 0;
  }
  if (control_bar_) control_bar_->WithdrawResume();
  // The moment opened at is shown on the bar.
  if (at_us >= 0 && control_bar_) control_bar_->Poke();
  UpdateTimes();
  return 1;
}

bool EngineWindow::ResumeWhereLeft() {
  std::string why;
  // Resume() uses up the kept state whatever the outcome, so calling this again after a refusal
  // reports that there is nothing to resume.
  if (!travel_ || !travel_->Resume(&why)) {
    ShowNote(PlayerText("Cannot resume: %1").arg(FromBytes(why)), kTravelNoteMs);
    return false;
  }
  UpdateTimes();
  return true;
}

void EngineWindow::AddTimeTravelItems(QMenu& menu) {
  const bool playing = travel_ && travel_->active();
  // The file name without its folder and last extension, suggested when saving. It stays empty
  // when nothing is playing, where playback_ is not touched.
  const QString base =
      playing ? QFileInfo(QFile::decodeName(playback_->file_name().c_str())).completeBaseName()
              : QString();
  TravelMenuActions actions;
  // `base` is captured by value because the action runs after this function has returned. A file
  // is written only when the dialog gives a name.
  actions.save_session = [this, base] {
    std::string path;
    if (AskTravelFileName(this, true, PlayerText("Save session"), SessionFileFilter(),
                          base + QStringLiteral(".json"), path))
      SaveSessionTo(path);
  };
  actions.save_state = [this, base] {
    std::string path;
    if (AskTravelFileName(this, true, PlayerText("Save state"), StateFileFilter(),
                          base + QStringLiteral(".tolpstate"), path))
      SaveStateTo(path);
  };
  actions.load_state = [this] {
    std::string path;
    if (AskTravelFileName(this, false, PlayerText("Load state"), StateOrSessionFilter(), {}, path))
      LoadStateFrom(path);
  };
  // `playing` is passed along so that the menu can take account of whether a presentation is open.
  AddTravelItems(menu, playing, std::move(actions));
}

}  // namespace tolp::window
