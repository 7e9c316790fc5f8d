// The player's About box: version, commit, licence (with its whole text) and homepage.
#pragma once

#include <QDialog>
#include <QString>

namespace tolp::window {

/// What the About box says, as the build gave it; an empty commit or homepage leaves its line out.
struct AboutFacts {
  QString version;
  QString commit;
  QString licence;  // an SPDX identifier
  QString homepage;
};

/// The facts of this build.
AboutFacts BuildAboutFacts();

/// The box's text for `facts`, in the language of the locale (rich text).
QString AboutText(const AboutFacts& facts);

/// The licence's whole text, from the library's resources.
QString LicenceText();

/// Opens the About box over `parent` (not modal; it deletes itself when closed) and returns it.
/// Its "Licence" button (object name "licence") opens the whole licence text in a second
/// dialog (object name "licence-text").
QDialog* OpenAboutBox(QWidget* parent, const AboutFacts& facts = BuildAboutFacts());

}  // namespace tolp::window
