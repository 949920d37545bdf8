#include "programs/ardo-host/request_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ardo::programs {
namespace {

TEST(RequestLine, ReadsBoundedLinesAndDropsLongerOnesWhole) {
  std::istringstream in("first\n" + std::string(40, 'x') + "\nexact-16-bytes!!\nlast");
  std::string line;
  ASSERT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kLine);
  EXPECT_EQ(line, "first");
  const char* storage = line.data();
  ASSERT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kTooLong);
  EXPECT_EQ(line, "") << "nothing of a dropped line is kept";
  ASSERT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kLine);
  EXPECT_EQ(line, "exact-16-bytes!!");
  ASSERT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kLine);
  EXPECT_EQ(line, "last") << "the last line needs no newline";
  EXPECT_EQ(line.data(), storage) << "the line's storage never moved";
  EXPECT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kEnd);
}

TEST(RequestLine, AnEndlessLineNeverGrowsTheBuffer) {
  // Far more than the limit, without a newline.
  std::istringstream in(std::string(1 << 20, 'y'));
  std::string line;
  EXPECT_EQ(ReadRequestLine(in, &line, 1024), RequestLine::kTooLong);
  EXPECT_LT(line.capacity(), size_t{4096});
  EXPECT_EQ(ReadRequestLine(in, &line, 1024), RequestLine::kEnd);
}

TEST(RequestLine, EmptyLinesAreLines) {
  std::istringstream in("\n\n");
  std::string line = "old";
  EXPECT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kLine);
  EXPECT_EQ(line, "");
  EXPECT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kLine);
  EXPECT_EQ(ReadRequestLine(in, &line, 16), RequestLine::kEnd);
}

}  // namespace
}  // namespace ardo::programs
