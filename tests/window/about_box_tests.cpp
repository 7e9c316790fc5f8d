// The About box: version, commit, licence and homepage lines, the licence's whole text behind its
// button, and the Japanese texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTranslator>

#include "engine/window/about_box.h"
#include "tests/window/qt_test_app.h"

namespace tolp::window {
namespace {

using testing::ProcessEventsUntil;
using testing::TestApp;

// The fields are version, commit, licence and homepage, in that order. All four are set here, so
// the text holds its optional lines too; the bare case below leaves the second and fourth empty.
const AboutFacts kFull{QStringLiteral("1.0.0"), QStringLiteral("0123456789ab"),
                       QStringLiteral("MIT"), QStringLiteral("https://tolp.example/")};

/// Saves what a widget shows under the build folder, for a person to look at.
void KeepPicture(QWidget* widget, const QString& name) {
  const QString dir = QStringLiteral(TOLP_BUILD_DIR "/test-output");
  // Succeeds when the folder is already there, so repeated runs need no check. A folder that could
  // not be made shows up as a failed save.
  QDir().mkpath(dir);
  EXPECT_TRUE(widget->grab().save(dir + QStringLiteral("/") + name));
}

TEST(AboutBox, SaysVersionCommitLicenceAndHomepage) {
  TestApp();
  const QString text = AboutText(kFull);
  for (const char* part :
       {"Tolp 1.0.0", "Built from commit 0123456789ab.", "Copyright (c) 2026 The Tolp authors",
        "Licence: MIT", "Homepage: <a href=\"https://tolp.example/\">"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
  }
  // Without a commit or a homepage their lines are left out.
  const QString bare = AboutText({QStringLiteral("1.0.0"), {}, QStringLiteral("MIT"), {}});
  EXPECT_FALSE(bare.contains(QStringLiteral("commit")));
  EXPECT_FALSE(bare.contains(QStringLiteral("Homepage")));
  EXPECT_TRUE(bare.contains(QStringLiteral("Licence: MIT")));
  // This build's own facts.
  const AboutFacts built = BuildAboutFacts();
  // The version changes from build to build, so it only has to be non-empty, while the licence is
  // fixed.
  EXPECT_EQ(built.licence, QStringLiteral("MIT"));
  EXPECT_FALSE(built.version.isEmpty());
}

TEST(AboutBox, TheLicenceButtonShowsTheWholeText) {
  TestApp();
  QWidget parent;
  parent.show();
  QDialog* about = OpenAboutBox(&parent, kFull);
  ASSERT_TRUE(ProcessEventsUntil([&] { return about->isVisible(); }));
  KeepPicture(about, QStringLiteral("about_box.png"));
  // Looked up by object name, which stays the same in every language; the Japanese test finds the
  // same button by it.
  auto* button = about->findChild<QPushButton*>(QStringLiteral("licence"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Licence"));
  button->click();
  QDialog* licence = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    // Searched afresh on each poll, because the text dialog becomes a child of the box only after
    // the click. The pointer is kept outside the lambda for the checks that follow.
    licence = about->findChild<QDialog*>(QStringLiteral("licence-text"));
    return licence && licence->isVisible();
  }));
  auto* text = licence->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  // Equality alone would also hold if both sides were empty or cut short, so the next three checks
  // look for wording from the licence itself.
  EXPECT_EQ(text->toPlainText(), LicenceText());
  EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("MIT License")));
  EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Copyright (c) 2026 The Tolp authors")));
  EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Permission is hereby granted")));
  about->close();
}

TEST(AboutBox, SpeaksJapanese) {
  TestApp();
  QTranslator japanese;
  ASSERT_TRUE(japanese.load(QStringLiteral(":/i18n/tolp_ja.qm")));
  // Must come before AboutText and OpenAboutBox: texts are translated when they are built, so a
  // translator installed later would leave these strings in English.
  QCoreApplication::installTranslator(&japanese);
  const QString text = AboutText(kFull);
  QWidget parent;
  parent.show();
  QDialog* about = OpenAboutBox(&parent, kFull);
  ASSERT_TRUE(ProcessEventsUntil([&] { return about->isVisible(); }));
  KeepPicture(about, QStringLiteral("about_box_ja.png"));
  // Title and button text are copied while the box is open, since the box is closed and the
  // translator removed before they are compared. Removing it first keeps Japanese out of the tests
  // that run afterwards in this process.
  const QString title = about->windowTitle();
  const QString button = about->findChild<QPushButton*>(QStringLiteral("licence"))->text();
  about->close();
  QCoreApplication::removeTranslator(&japanese);
  for (const char* part :
       {".tlp プレゼンテーションのプレーヤーです。", "コミット 0123456789ab からビルドしました。",
        "ライセンス: MIT", "ホームページ: "}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
  }
  EXPECT_EQ(title, QString::fromUtf8("Tolp について"));
  EXPECT_EQ(button, QString::fromUtf8("ライセンス"));
}

}  // namespace
}  // namespace tolp::window
