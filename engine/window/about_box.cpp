// The player's About box and the dialog with the licence's whole text.
#include "engine/window/about_box.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/window/player_texts.h"

#ifndef TOLP_PLAYER_VERSION
#define TOLP_PLAYER_VERSION "1.0.0"
#endif
#ifndef TOLP_COMMIT
#define TOLP_COMMIT ""
#endif
#ifndef TOLP_LICENSE_SPDX
#define TOLP_LICENSE_SPDX "MIT"
#endif
#ifndef TOLP_HOMEPAGE
#define TOLP_HOMEPAGE ""
#endif

namespace tolp::window {

// Gathers the version, commit, licence and homepage set at build time, turns them into rich text
// and shows them in a dialog that does not block its caller. The facts travel as a plain struct,
// so AboutText and OpenAboutBox work as well with values other than the build's. A button in the
// box opens a second dialog with the licence text read from the Qt resources. Both dialogs delete
// themselves when closed.
AboutFacts BuildAboutFacts() {
  return {QStringLiteral(TOLP_PLAYER_VERSION), QStringLiteral(TOLP_COMMIT),
          QStringLiteral(TOLP_LICENSE_SPDX), QStringLiteral(TOLP_HOMEPAGE)};
}

QString AboutText(const AboutFacts& facts) {
  QString text = QStringLiteral("<p><b>") +
                 PlayerText("Tolp %1").arg(facts.version.toHtmlEscaped()) +
                 QStringLiteral("</b></p><p>") + PlayerText("A player of .tlp presentations.") +
                 QStringLiteral("</p><p>");
  if (!facts.commit.isEmpty()) {
    text += PlayerText("Built from commit %1.").arg(facts.commit.toHtmlEscaped()) +
            QStringLiteral("<br>");
  }
  text += QStringLiteral("Copyright (c) 2026 The Tolp authors<br>") +
          PlayerText("Licence: %1").arg(facts.licence.toHtmlEscaped()) + QStringLiteral("</p>");
  if (!facts.homepage.isEmpty()) {
    // Escaped once for both uses. toHtmlEscaped also replaces double quotes, so the address cannot
    // end the href attribute early.
    const QString address = facts.homepage.toHtmlEscaped();
    text += QStringLiteral("<p>") +
            PlayerText("Homepage: %1")
                .arg(QStringLiteral("<a href=\"") + address + QStringLiteral("\">") + address +
                     QStringLiteral("</a>")) +
            QStringLiteral("</p>");
  }
  return text;
}

QString LicenceText() {
  QFile file(QStringLiteral(":/LICENSE"));
  // Without the resource the result is an empty string, and the licence dialog still opens, with
  // an empty text field.
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

namespace {

void OpenLicenceText(QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("licence-text"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(PlayerText("Licence"));
  auto* layout = new QVBoxLayout(dialog);
  auto* text = new QPlainTextEdit(LicenceText(), dialog);
  text->setReadOnly(true);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setMinimumSize(560, 360);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // QDialogButtonBox reports its Close button through rejected(), so this connection is what
  // closes the dialog.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  dialog->show();
}

}  // namespace

QDialog* OpenAboutBox(QWidget* parent, const AboutFacts& facts) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("about"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(PlayerText("About Tolp"));
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(AboutText(facts), dialog);
  label->setObjectName(QStringLiteral("about-text"));
  label->setTextFormat(Qt::RichText);
  label->setOpenExternalLinks(true);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // A button with ActionRole emits neither accepted() nor rejected(), so the About box stays open
  // behind the licence text.
  QPushButton* licence = buttons->addButton(PlayerText("Licence"), QDialogButtonBox::ActionRole);
  licence->setObjectName(QStringLiteral("licence"));
  // The licence dialog becomes a child of the About box, so closing the box deletes it too.
  QObject::connect(licence, &QPushButton::clicked, dialog, [dialog] { OpenLicenceText(dialog); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  dialog->show();
  // The pointer is valid until the user closes the box, as WA_DeleteOnClose then deletes it; a
  // caller that keeps it needs a QPointer or the destroyed() signal.
  return dialog;
}

}  // namespace tolp::window
