// Installing the translation of the player's texts (compiled into the library's resources).
#include "engine/window/player_texts.h"

#include <QLocale>
#include <QTranslator>
#include <mutex>

namespace tolp::window {

// Once per process: a QTranslator serves the whole application (QCoreApplication holds the
// installed ones), so every window shares it and none could own it; it is the application's
// child and goes with it.
void InstallPlayerTranslation() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // ":/i18n/tolp_ja.qm" and the like; English needs none.
    if (translator->load(QLocale(), QStringLiteral("tolp"), QStringLiteral("_"),
                         QStringLiteral(":/i18n"))) {
      QCoreApplication::installTranslator(translator);
    } else {
      delete translator;
    }
  });
}

}  // namespace tolp::window
