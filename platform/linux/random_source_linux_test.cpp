/*
 * Drives GetrandomSource with a scripted replacement for the system call, then with the kernel
 * itself. A test fills the queue of steps, Fill consumes one step per call, and an empty queue
 * afterwards shows that Fill made as many calls as expected. The queue and byte counter are
 * globals because the replacement is a plain function pointer and can carry no state.
 */
#include "platform/linux/random_source_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

namespace ardo::platform_linux {
namespace {

// What the stand-in system call does on each call: return this many bytes
// (each the running count of bytes handed out), or fail with an errno.
struct Step {
  ssize_t result;
  int error = 0;
};
std::deque<Step> steps;
unsigned char next_byte = 0;

ssize_t ScriptedGetrandom(void* buffer, std::size_t length, unsigned int flags) {
  EXPECT_EQ(flags, 0u);
  if (steps.empty()) {
    ADD_FAILURE() << "unexpected call";
    // EIO is not retried, so Fill stops here instead of looping on an exhausted script.
    errno = EIO;
    return -1;
  }
  const Step step = steps.front();
  steps.pop_front();
  if (step.result < 0) {
    errno = step.error;
    return -1;
  }
  // A step may offer more than was asked for, but no more than the buffer holds is written.
  const std::size_t count = std::min(length, static_cast<std::size_t>(step.result));
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = ++next_byte;
  return static_cast<ssize_t>(count);
}

TEST(GetrandomSourceTest, ResumesAfterInterruptionsAndShortReads) {
  // The 16 bytes arrive as 5, then 1, then 10 of the 100 offered, with an interruption before each
  // resumption.
  steps = {{5}, {-1, EINTR}, {1}, {-1, EINTR}, {100}};
  next_byte = 0;
  std::array<unsigned char, 16> output{};
  GetrandomSource source(&ScriptedGetrandom);
  ASSERT_TRUE(source.Fill(output));
  // The running count shows that each read continued where the last one stopped, with no gap or
  // overwrite.
  for (std::size_t i = 0; i < output.size(); ++i) EXPECT_EQ(output[i], i + 1);
  EXPECT_TRUE(steps.empty());
}

TEST(GetrandomSourceTest, ReportsFailureAndLeavesNoPartialBytes) {
  for (const Step failure : {Step{-1, ENOSYS}, Step{-1, EFAULT}, Step{0}}) {
    // Three nonzero bytes are delivered before the failure, so the zero check below proves that
    // they were wiped.
    steps = {{3}, failure};
    std::array<unsigned char, 16> output{};
    GetrandomSource source(&ScriptedGetrandom);
    EXPECT_FALSE(source.Fill(output));
    EXPECT_TRUE(std::ranges::all_of(output, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(steps.empty());
  }
}

TEST(GetrandomSourceTest, TheKernelSourceFillsLargeRequestsThatDiffer) {
  GetrandomSource source;
  std::array<unsigned char, 4096> first{};
  std::array<unsigned char, 4096> second{};
  ASSERT_TRUE(source.Fill(first));
  ASSERT_TRUE(source.Fill(second));
  EXPECT_NE(first, second);
  // An empty request succeeds without calling the kernel.
  EXPECT_TRUE(source.Fill(std::span<unsigned char>()));
}

}  // namespace
}  // namespace ardo::platform_linux
