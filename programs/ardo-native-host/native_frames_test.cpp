/*
 * Runs the frame reader and writer against real pipes. Each test writes its bytes, closes the
 * write end so that the reader can meet the end of the stream, and then reads. Writing and reading
 * share one thread, so what a test sends has to fit into the pipe's buffer.
 */
#include "programs/ardo-native-host/native_frames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace ardo::native_host {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWrite();
    close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The -1 makes a second call do nothing: tests close this end early, and the destructor closes
  // it again.
  void CloseWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::string Header(uint32_t length) {
  std::string header(sizeof length, '\0');
  std::memcpy(header.data(), &length, sizeof length);
  return header;
}

TEST(NativeFrames, WrittenFramesReadBackAndAnOversizedOneIsSkippedWhole) {
  Pipe pipe;
  ASSERT_TRUE(WriteFrame(pipe.write_end(), R"({"op":"a"})"));
  pipe.Write(Header(40) + std::string(40, 'x'));  // over the reader's limit of 32
  // A header of zero with no body is still a message and must not look like the end.
  ASSERT_TRUE(WriteFrame(pipe.write_end(), ""));
  ASSERT_TRUE(WriteFrame(pipe.write_end(), R"({"op":"b"})"));
  pipe.CloseWrite();

  FrameReader reader(pipe.read_end(), 32);
  std::string message;
  ASSERT_EQ(reader.Read(&message), FrameRead::kMessage);
  EXPECT_EQ(message, R"({"op":"a"})");
  ASSERT_EQ(reader.Read(&message), FrameRead::kTooLarge);
  EXPECT_EQ(reader.skipped_length(), 40u);
  EXPECT_TRUE(message.empty());
  ASSERT_EQ(reader.Read(&message), FrameRead::kMessage);
  EXPECT_EQ(message, "");
  ASSERT_EQ(reader.Read(&message), FrameRead::kMessage);
  EXPECT_EQ(message, R"({"op":"b"})");
  EXPECT_EQ(reader.Read(&message), FrameRead::kEnd);
}

TEST(NativeFrames, AConnectionThatEndsMidFrameEndsTheSession) {
  // The first case announces 10 bytes and delivers 3; the second stops after 2 of the header's 4
  // bytes, its explicit size keeping the zero byte.
  for (const std::string& partial : {Header(10) + "abc", std::string("\x05\x00", 2)}) {
    Pipe pipe;
    pipe.Write(partial);
    pipe.CloseWrite();
    FrameReader reader(pipe.read_end());
    std::string message;
    EXPECT_EQ(reader.Read(&message), FrameRead::kEnd);
    EXPECT_TRUE(message.empty());
  }
}

TEST(NativeFrames, AnAnswerOverTheBrowsersLimitIsNotWritten) {
  Pipe pipe;
  EXPECT_FALSE(WriteFrame(pipe.write_end(), std::string(kMaxOutgoingFrameBytes + 1, 'x')));
  // Reading this frame back shows that the refused one left no bytes in the pipe.
  ASSERT_TRUE(WriteFrame(pipe.write_end(), "after"));
  pipe.CloseWrite();
  FrameReader reader(pipe.read_end());
  std::string message;
  ASSERT_EQ(reader.Read(&message), FrameRead::kMessage);
  EXPECT_EQ(message, "after");
}

}  // namespace
}  // namespace ardo::native_host
