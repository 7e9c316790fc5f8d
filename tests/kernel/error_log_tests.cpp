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
  LogError(kMsgInterpreterThreadFailed);
  LogError(kMsgKillThreadFailed);
  EXPECT_EQ(tolp::testing::FileText(dir.File(kErrorLogName)),
            std::string("earlier\n") + kMsgInterpreterThreadFailed + kMsgKillThreadFailed);
}

TEST(ErrorLog, CreatesTheFileWithShiftJisBytes) {
  testing::TempDir dir;
  testing::CurrentDir in_dir(dir.path());
  LogError(kMsgKillThreadFailed);
  // "DosKillThreadでエラーが発生しました" and a line feed, code page 932, no full stop.
  EXPECT_EQ(tolp::testing::FileText(dir.File(kErrorLogName)),
            "DosKillThread\x82\xc5\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82"
            "\xb5\x82\xbd\n");
}

TEST(ErrorLog, ALogThatCannotBeOpenedIsSkipped) {
  testing::TempDir dir;
  testing::CurrentDir in_dir(dir.path());
  std::filesystem::create_directory(dir.File(kErrorLogName));  // a directory cannot be opened
  LogError(kMsgKillThreadFailed);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File(kErrorLogName)));
}

}  // namespace
}  // namespace tolp::kernel
