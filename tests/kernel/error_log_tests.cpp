// The error log: messages appended to "tolp.err" in the current directory, unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"
#include "tests/support/current_dir.h"
#include "tests/support/presentation_builder.h"

namespace tolp::kernel {
namespace {

TEST(ErrorLog, AppendsMessagesInOrderAndKeepsEarlierContent) {
  testing::TempDir dir;
  testing::CurrentDir in_dir(dir.path());
  {
    std::ofstream earlier(kErrorLogName, std::ios::binary);
    earlier << "earlier\n";
  }
  LogError(kMsgDrawThreadFailed);
  LogError(kMsgAudioThreadFailed);
  EXPECT_EQ(tolp::testing::FileText(dir.File(kErrorLogName)),
            std::string("earlier\n") + kMsgDrawThreadFailed + kMsgAudioThreadFailed);
}

TEST(ErrorLog, CreatesTheFileWithShiftJisBytes) {
  testing::TempDir dir;
  testing::CurrentDir in_dir(dir.path());
  LogError(kMsgAudioThreadFailed);
  // "サウンド用スレッドの作成に失敗しました" and a line feed, code page 932, no full stop.
  EXPECT_EQ(
      tolp::testing::FileText(dir.File(kErrorLogName)),
      "\x83T\x83"
      "E\x83\x93\x83h\x97p\x83X\x83\x8c\x83"
      "b\x83h\x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n");
}

TEST(ErrorLog, ALogThatCannotBeOpenedIsSkipped) {
  testing::TempDir dir;
  testing::CurrentDir in_dir(dir.path());
  std::filesystem::create_directory(dir.File(kErrorLogName));  // a directory cannot be opened
  LogError(kMsgAudioThreadFailed);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File(kErrorLogName)));
}

}  // namespace
}  // namespace tolp::kernel
