// Lines handed out as views of the reader's buffer are the lines a copy gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_file.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tagmend {
namespace {

using testing::SystemPlatform;
using testing::TempDir;

std::vector<std::string> LinesOf(const std::string& path) {
  TextLineReader reader(SystemPlatform());
  EXPECT_TRUE(reader.Open(path).ok());
  std::vector<std::string> lines;
  std::string line;
  while (reader.NextLine(&line)) lines.push_back(line);
  EXPECT_TRUE(reader.error().ok());
  return lines;
}

std::vector<std::string> ViewsOf(const std::string& path) {
  TextLineReader reader(SystemPlatform());
  EXPECT_TRUE(reader.Open(path).ok());
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.NextLineView(&line)) lines.emplace_back(line);
  EXPECT_TRUE(reader.error().ok());
  return lines;
}

// Views give the very lines NextLine gives, also where a line or its CR LF
// runs across the reader's pieces (64 KiB) or is longer than one.
TEST(TextLineReaderTest, ViewsGiveTheSameLinesAsCopies) {
  const std::string piece(65536 - 1, 'x');
  const std::vector<std::string> files = {
      "",
      "one\r\ntwo\nthree\rfour",
      "\xEF\xBB\xBF"
      "first\r\nsecond\r\n\x1a tail\r\n",
      piece + "\r\nnext\r\n",            // CR LF split across two pieces
      std::string(200000, 'y') + "\nz",  // a line of several pieces
      "a\r\n\r\n\n\rb\x1a",
  };
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.At("F" + std::to_string(i) + ".TXT");
    testing::WriteWholeFile(path, files[i]);
    EXPECT_EQ(ViewsOf(path), LinesOf(path)) << "file " << i;
  }
  EXPECT_EQ(LinesOf(dir.At("F1.TXT")), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(LinesOf(dir.At("F3.TXT")), (std::vector<std::string>{piece, "next"}));
}

}  // namespace
}  // namespace tagmend
