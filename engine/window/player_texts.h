// The player's own texts, English, translated under other locales (Qt translation files).
#pragma once

#include <QCoreApplication>
#include <QString>

namespace tolp::window {

/// The text in the language of the locale (English when no translation is installed).
inline QString PlayerText(const char* english) {
  return QCoreApplication::translate("Player", english);
}

/// Installs the translation of the player's texts for the system locale, once per process.
void InstallPlayerTranslation();

}  // namespace tolp::window
