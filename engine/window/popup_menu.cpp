// The pop-up menu built in code, and the file-open dialog.
#include "engine/window/popup_menu.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QStringList>

#include "engine/kernel/messages.h"
#include "engine/window/shift_jis_text.h"

namespace tolp::window {
namespace {

// Builds the engine window's pop-up menu and asks the user for a file to load. The question goes
// to an installed replacement function if there is one, otherwise to a modal Qt dialog. The
// replacement and the dialog's start directory are function-local statics shared by the whole
// process and not locked.
FileNameAsker& Asker() {
  static FileNameAsker asker;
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

void SetFileNameAsker(FileNameAsker asker) { Asker() = std::move(asker); }

void SetDialogDirectory(const QString& directory) { DialogDirectory() = directory; }

}  // namespace tolp::window
