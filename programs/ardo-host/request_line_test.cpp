/*
 * Runs the line reader over small in-memory files and one bad descriptor, checking the length
 * limit, dropped and empty lines, a missing last newline and a read error. InputFd closes its
 * descriptor on destruction, so it has to live as long as the reader uses it.
 */
#include "programs/ardo-host/request_line.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace ardo::programs {
namespace {

// A file descriptor that reads the given bytes.
class InputFd {
 public:
  explicit InputFd(const std::string& content) : fd_(memfd_create("request-lines", 0)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The write left the offset at the end; without the rewind the first read would report end of
    // input.
    EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
  }
  ~InputFd() { close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(RequestLine, ReadsBoundedLinesAndDropsLongerOnesWhole) {
  // With a limit of 16, the 17 x's are one byte too many, the next line fits exactly and the 40
  // z's are dropped.
  InputFd in("first\n" + std::string(17, 'x') + "\nexact-16-bytes!!\n" + std::string(40, 'z') +
             "\nlast");
  RequestLineReader reader(in.get(), 16);
  std::string line;
  ASSERT_EQ(reader.Read(&line), RequestLine::kLine);
  EXPECT_EQ(line, "first");
  // Taken after the first Read, which reserves the storage; a later reallocation would show as a
  // different pointer.
  const char* storage = line.data();
  ASSERT_EQ(reader.Read(&line), RequestLine::kTooLong) << "one byte over the limit";
  EXPECT_EQ(line, "") << "nothing of a dropped line is kept";
  ASSERT_EQ(reader.Read(&line), RequestLine::kLine);
  EXPECT_EQ(line, "exact-16-bytes!!");
  ASSERT_EQ(reader.Read(&line), RequestLine::kTooLong);
  ASSERT_EQ(reader.Read(&line), RequestLine::kLine);
  EXPECT_EQ(line, "last") << "the last line needs no newline";
  EXPECT_EQ(line.data(), storage) << "the line's storage never moved";
  EXPECT_EQ(reader.Read(&line), RequestLine::kEnd);
}

TEST(RequestLine, AnEndlessLineNeverGrowsTheBuffer) {
  // Far more than the limit, without a newline.
  InputFd in(std::string(1 << 20, 'y'));
  RequestLineReader reader(in.get(), 1024);
  std::string line;
  EXPECT_EQ(reader.Read(&line), RequestLine::kTooLong);
  // Leaves the string library room to round up the 1024-byte reservation, yet rules out growth
  // towards the 1 MiB input.
  EXPECT_LT(line.capacity(), size_t{4096});
  EXPECT_EQ(reader.Read(&line), RequestLine::kEnd);
}

TEST(RequestLine, EmptyLinesAreLines) {
  InputFd in("\n\n");
  RequestLineReader reader(in.get(), 16);
  // The old content shows that Read clears the string even when the line is empty.
  std::string line = "old";
  EXPECT_EQ(reader.Read(&line), RequestLine::kLine);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.Read(&line), RequestLine::kLine);
  EXPECT_EQ(reader.Read(&line), RequestLine::kEnd);
}

TEST(RequestLine, AReadErrorEndsTheInput) {
  // Reading descriptor -1 fails with EBADF, which is not retried as EINTR is.
  RequestLineReader reader(-1, 16);
  std::string line;
  EXPECT_EQ(reader.Read(&line), RequestLine::kEnd);
}

}  // namespace
}  // namespace ardo::programs
