// The pop-up menu built in code, and the file-open dialog.
#include "engine/window/popup_menu.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QStringList>

#include "engine/kernel/messages.h"
#include "engine/window/player_texts.h"
#include "engine/window/shift_jis_text.h"

namespace tolp::window {
namespace {

// The stand-ins for the modal file dialogs (SetFileNameAsker, SetTravelFileAsker), and the
// directory the dialog opens in: these belong to the application, not to one window. A modal
// dialog is the application's (it blocks every window), a test or host replaces it for all of
// them, and the dialog opens in the directory the player's settings remember (the window sets
// it before each dialog). All are touched on the GUI thread only.
FileNameAsker& Asker() {
  static FileNameAsker asker;
  return asker;
}

TravelFileAsker& TravelAsker() {
  static TravelFileAsker asker;
  return asker;
}

}  // namespace

std::unique_ptr<QMenu> BuildPopupMenu(QWidget* owner, std::function<void(int)> on_command) {
  // The owner is the menu's Qt parent and deletes its children, so the returned pointer must be
  // destroyed or released before the owner goes.
  auto menu = std::make_unique<QMenu>(owner);
  const struct {
    int id;
    const char* text;
  } items[] = {{kCommandLoad, kernel::kTextMenuLoad},
               {kCommandRerun, kernel::kTextMenuRerun},
               {kCommandExit, kernel::kTextMenuExit}};
  for (const auto& item : items) {
    QAction* action = menu->addAction(FromShiftJis(item.text));
    action->setData(item.id);
    // The handler runs after the local item array is gone, so it captures a copy of the id.
    const int id = item.id;
    QObject::connect(action, &QAction::triggered, menu.get(), [on_command, id] {
      if (on_command) on_command(id);
    });
  }
  return menu;
}

QAction* MenuItem(QMenu& menu, int id) {
  for (QAction* action : menu.actions()) {
    // An action without data reads as 0 here, so 0 would not do as an id.
    if (action->data().toInt() == id) return action;
  }
  return nullptr;
}

QString& DialogDirectory() {
  static QString directory;
  return directory;
}

bool AskFileName(QWidget* owner, const QString& title, std::string& path) {
  path.clear();
  if (Asker()) {
    const bool chosen = Asker()(owner, title, path);
    // A replacement may have written a path before declining; clearing it keeps the promise that
    // false comes with an empty path.
    if (!chosen) path.clear();
    return chosen && !path.empty();
  }
  QFileDialog dialog(owner, title, DialogDirectory(), QStringLiteral("*.tlp"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  path = QFile::encodeName(files.first()).toStdString();
  return !path.empty();
}

void AddTravelItems(QMenu& menu, bool enabled, TravelMenuActions actions) {
  const struct {
    const char* text;
    const char* data;
    std::function<void()> action;
  } items[] = {{QT_TRANSLATE_NOOP("Player", "Save session..."), "travel:save-session",
                std::move(actions.save_session)},
               {QT_TRANSLATE_NOOP("Player", "Save state..."), "travel:save-state",
                std::move(actions.save_state)},
               {QT_TRANSLATE_NOOP("Player", "Load state..."), "travel:load-state",
                std::move(actions.load_state)}};
  for (const auto& item : items) {
    QAction* a = menu.addAction(PlayerText(item.text));
    a->setData(QString::fromLatin1(item.data));
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, &menu, [action = item.action] {
      if (action) action();
    });
  }
}

QString SessionFileFilter() { return PlayerText("Tolp sessions (*.json)"); }
QString StateFileFilter() { return PlayerText("Tolp states (*.tolpstate)"); }
QString StateOrSessionFilter() {
  return PlayerText("Tolp states and sessions (*.tolpstate *.json)");
}

bool AskTravelFileName(QWidget* owner, bool save, const QString& title, const QString& filter,
                       const QString& suggested, std::string& path) {
  path.clear();
  if (TravelAsker()) {
    const bool chosen = TravelAsker()(save, title, path);
    if (!chosen) path.clear();
    return chosen && !path.empty();
  }
  QFileDialog dialog(owner, title, DialogDirectory(), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save) {
    // The extension of the filter's first pattern, "*.json" giving "json".
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    if (star >= 0) {
      const qsizetype end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), star);
      dialog.setDefaultSuffix(filter.mid(star + 2, end < 0 ? -1 : end - star - 2));
    }
    dialog.selectFile(suggested);
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  path = QFile::encodeName(files.first()).toStdString();
  return !path.empty();
}

void SetTravelFileAsker(TravelFileAsker asker) { TravelAsker() = std::move(asker); }

void SetFileNameAsker(FileNameAsker asker) { Asker() = std::move(asker); }

void SetDialogDirectory(const QString& directory) { DialogDirectory() = directory; }

}  // namespace tolp::window
