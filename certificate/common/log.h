// The certificate plug-in's diagnostic log: one plain line per event appended
// to ardocert.log in the build-time log directory. Lines that cannot be
// written are dropped silently; nothing depends on the log.
#pragma once

#include <string>

class Log {
 public:
  // The process's one log, at ARDO_LOG_DIR "/ardocert.log"; created on first
  // use and never destroyed, so it may be written to during process exit.
  static Log* GetInstance();

  // A log at another path (tests).
  explicit Log(std::string logFilePath);

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Formats one line (cut at 4095 characters), escapes its control characters
  // and backslashes (\n, \r, \t, \xHH, \\; cut again at 4095 characters,
  // never inside an escape), appends it and a line feed, and closes the file
  // again. Text without control characters or backslashes is written as it
  // stands. Because the directory may be shared with other
  // users, it never follows a symbolic link, creates the file with mode 0600,
  // and drops the line unless the path is a regular file with one link that
  // the effective user owns.
  void WriteLine(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

 private:
  static Log* m_logInstance;
  std::string m_logFilePath;
};
