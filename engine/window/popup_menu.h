// The engine window's pop-up menu and the file dialog.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QWidget;

namespace tolp::window {

inline constexpr int kCommandLoad = 10;
inline constexpr int kCommandRerun = 11;
inline constexpr int kCommandExit = 12;

/// Builds the menu: items 10 "読み込み...", 11 "再実行", 12 "終了", each carrying its id as data;
/// `on_command` is called with the id of the item chosen.
std::unique_ptr<QMenu> BuildPopupMenu(QWidget* owner, std::function<void(int)> on_command);

/// The menu item with the given id, or null.
QAction* MenuItem(QMenu& menu, int id);

/// Asks for a presentation file with a modal open dialog: filter "*.tlp", the given title.
/// Returns true with the chosen file's full path (the file system's bytes) in `path`; false
/// with `path` empty when nothing was chosen.
bool AskFileName(QWidget* owner, const QString& title, std::string& path);

/// The dialog's replacement, for tests: answers instead of the dialog (same contract).
using FileNameAsker = std::function<bool(QWidget* owner, const QString& title, std::string& path)>;

/// Installs a replacement for the dialog; an empty function restores the dialog.
void SetFileNameAsker(FileNameAsker asker);

/// What the settings menu's time-travel items do.
struct TravelMenuActions {
  std::function<void()> save_session;  // "Save session..."
  std::function<void()> save_state;    // "Save state..."
  std::function<void()> load_state;    // "Load state..." (a state file or a session)
};

/// Adds "Save session...", "Save state..." and "Load state..." to `menu`, enabled while a
/// presentation plays (`enabled`); each action's data names it ("travel:save-session",
/// "travel:save-state", "travel:load-state").
void AddTravelItems(QMenu& menu, bool enabled, TravelMenuActions actions);

/// The file filters of the time-travel dialogs.
QString SessionFileFilter();     // "Tolp sessions (*.json)"
QString StateFileFilter();       // "Tolp states (*.tolpstate)"
QString StateOrSessionFilter();  // both
/// Asks for a file with a modal dialog: to save (`save`, starting with `suggested`, the
/// filter's extension added when the name has none) or to open. Returns true with the path (the
/// file system's bytes); false with `path` empty when nothing was chosen.
bool AskTravelFileName(QWidget* owner, bool save, const QString& title, const QString& filter,
                       const QString& suggested, std::string& path);
/// The time-travel dialogs' replacement, for tests (same contract); empty: the dialogs.
using TravelFileAsker = std::function<bool(bool save, const QString& title, std::string& path)>;
void SetTravelFileAsker(TravelFileAsker asker);

/// The directory the dialog opens in (empty: the current one).
void SetDialogDirectory(const QString& directory);
QString& DialogDirectory();

}  // namespace tolp::window
