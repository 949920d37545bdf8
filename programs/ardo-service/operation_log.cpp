#include "programs/ardo-service/operation_log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ardo::service_program {
namespace {

void AppendEscaped(std::string& line, std::string_view text, std::size_t longest = 64) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      line += '\\';
      line += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      line += "\\x";
      line += kDigits[byte >> 4];
      line += kDigits[byte & 15];
    } else {
      line += static_cast<char>(byte);
    }
  }
  if (text.size() > longest) line += "...";
}

// Writes all of `text` to standard error, however long that waits.
void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // closed or failing: nothing more can be said
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The queue and its writer. Never destroyed: the writer may be stuck in a
// write to a stalled reader when the process ends.
class Writer {
 public:
  static Writer& Get() {
    static Writer* const writer = new Writer;
    return *writer;
  }

  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kCapacity) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
    // The writer sleeps only on an empty queue: the first line wakes it, and
    // the lines after it join that line's batch without a wake-up each.
    if (queue_.size() == 1) wake_.notify_one();
  }

  void Flush(std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, longest, [this] { return queue_.empty() && !writing_ && dropped_ == 0; });
  }

 private:
  static constexpr std::size_t kCapacity = 1024;
  // How long the writer, once woken, lets lines gather before it writes them
  // with one system call: a busy service writes in batches, not a line each.
  static constexpr std::chrono::milliseconds kGathering{2};

  Writer() : thread_([this] { Run(); }) { thread_.detach(); }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty() || dropped_ != 0; });
      lock.unlock();
      std::this_thread::sleep_for(kGathering);
      lock.lock();
      std::deque<std::string> lines;
      lines.swap(queue_);
      std::uint64_t dropped = 0;
      // The count of dropped lines is told once the queue is caught up.
      if (lines.empty()) std::swap(dropped, dropped_);
      writing_ = true;
      lock.unlock();
      std::string batch;
      for (const std::string& line : lines) batch += line;
      if (dropped != 0) {
        batch += "ardo-service: log dropped=" + std::to_string(dropped) +
                 " lines while standard error was not read\n";
      }
      WriteToStandardError(batch);
      lock.lock();
      writing_ = false;
      if (queue_.empty() && dropped_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::uint64_t dropped_ = 0;
  bool writing_ = false;
  std::thread thread_;
};

}  // namespace

LogLine::LogLine(std::string_view operation) : line_("ardo-service: ") {
  AppendEscaped(line_, operation);
}

LogLine& LogLine::Text(std::string_view name, std::string_view value, std::size_t longest) {
  line_ += ' ';
  AppendEscaped(line_, name);
  line_ += "=\"";
  AppendEscaped(line_, value, longest);
  line_ += '"';
  return *this;
}

LogLine& LogLine::Number(std::string_view name, std::uint64_t value) {
  line_ += ' ';
  AppendEscaped(line_, name);
  line_ += '=';
  line_ += std::to_string(value);
  return *this;
}

LogLine& LogLine::Word(std::string_view word) {
  line_ += ' ';
  AppendEscaped(line_, word);
  return *this;
}

void LogLine::Write() {
  line_ += '\n';
  Writer::Get().Add(std::move(line_));
  line_.clear();
}

void FlushOperationLog(std::chrono::milliseconds longest) { Writer::Get().Flush(longest); }

}  // namespace ardo::service_program
