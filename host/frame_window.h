// The host's frame window around one engine window, and the run of the application.
#pragma once

#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "engine/window/exports.h"

namespace tolp::host {

inline constexpr char kFrameTitle[] = "Tolp Version 1.00.03";
inline constexpr char kClientClassName[] = "TolpVersion1.00.01";
inline constexpr int kClientWidth = 640;
inline constexpr int kClientHeight = 400;

/// The three entry points of the engine library.
struct EngineEntries {
  window::RegisterClassFn register_class = nullptr;
  window::CreateWindowFn create_window = nullptr;
  window::SetParamFn set_param = nullptr;
};

/// The program's 40 x 40 icon, drawn in code.
QIcon MakeIcon();

/// The frame's client: creates the engine window as its child when it is created and gives it
/// its own size whenever that changes.
class ClientWindow final : public QWidget {
 public:
  ClientWindow(const EngineEntries& entries, QWidget* parent);
  /// The engine window's handle; 0 when the engine could not create it.
  std::intptr_t engine_window() const { return engine_window_; }

 protected:
  void resizeEvent(class QResizeEvent* event) override;

 private:
  std::intptr_t engine_window_ = 0;
};

/// The frame: title, icon, the client of 640 x 400, and full screen on Alt+Home when asked for.
class FrameWindow final : public QWidget {
 public:
  FrameWindow(const EngineEntries& entries, bool full_screen_available);
  ~FrameWindow() override;
  ClientWindow* client() const { return client_; }
  bool full_screen() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ClientWindow* client_;
  bool full_screen_available_;
};

/// RunFrame's result when the shown hook refused to go on (the player's file did not load).
inline constexpr int kPlayLoadFailed = 2;

/// Called once the frame is shown, with the engine window's handle; false ends the run with
/// kPlayLoadFailed.
using ShownHook = std::function<bool(std::intptr_t engine_window)>;

/// Everything after the library is bound: the application (-1 when no display can be opened),
/// REGISTERCLASS, SETPARAM with `options` unless null, the frame with its engine window, and the
/// event loop until the frame is closed (0).
int RunFrame(int& argc, char** argv, const EngineEntries& entries, const std::intptr_t* options,
             const ShownHook& on_shown = {});

}  // namespace tolp::host
