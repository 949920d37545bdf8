/*
 * Runs the "users" subcommands, which list, add, change and remove users in the service's store.
 * RunUsers keeps the password and digest-form flags for itself and hands the rest to ReadSettings,
 * so even "list" needs complete settings. For add and passwd it then checks the user, reads the
 * at-rest key, obtains a password and ends in WriteUser. The exit code is 0 for success, 1 for a
 * failed operation and 2 for wrong usage or settings.
 */
#include "programs/ardo-service/users_command.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

#include "programs/ardo-service/service_core.h"
#include "programs/ardo-service/settings.h"
#include "programs/ardo-service/store_choice.h"
#include "service/users.h"

namespace ardo::service_program {
namespace {

constexpr const char* kUsersUsage =
    "usage: ardo-service users add|passwd NAME (--settings FILE | --config FILE)\n"
    "                          [--digest-form none|1|2|3] [--password-file FILE | "
    "--password-stdin]\n"
    "       ardo-service users remove NAME (--settings FILE | --config FILE)\n"
    "       ardo-service users list (--settings FILE | --config FILE)\n";

int Usage() {
  std::cerr << kUsersUsage;
  return 2;
}

// getline has already taken the "\n", but a CRLF file leaves "\r" and fgets keeps the "\n". Blanks
// stay, as they may belong to the password.
std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The terminal's echo, off while a password is typed and back on every path.
class EchoOff {
 public:
  explicit EchoOff(int terminal) : terminal_(terminal) {
    // When this is not a terminal nothing is changed, and restore_ stays false so that the
    // destructor does not write back settings that were never read.
    if (tcgetattr(terminal_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH drops input not yet read, so keys typed before the echo went off are not taken as
    // part of the password.
    restore_ = tcsetattr(terminal_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (restore_) tcsetattr(terminal_, TCSAFLUSH, &saved_);
  }
  // A copy would restore the terminal a second time, possibly while another prompt has the echo
  // off.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int terminal_;
  termios saved_{};
  bool restore_ = false;
};

std::optional<std::string> PromptTwice() {
  // Opening the terminal itself lets the prompt work while standard input or output is redirected.
  std::FILE* terminal = std::fopen("/dev/tty", "r+");
  if (terminal == nullptr) {
    std::cerr << "ardo-service: no terminal to ask for the password: use --password-file FILE "
                 "or --password-stdin\n";
    return std::nullopt;
  }
  auto ask = [terminal](const char* prompt) -> std::optional<std::string> {
    std::fputs(prompt, terminal);
    // The prompt has no line end, so without the flush it could stay in the buffer while the
    // program already waits for input.
    std::fflush(terminal);
    char line[1024];
    bool read = false;
    {
      // The inner block ends the EchoOff right after the read, so the echo is back before anything
      // else happens.
      EchoOff quiet(fileno(terminal));
      read = std::fgets(line, sizeof line, terminal) != nullptr;
    }
    // The user's Enter was not echoed, so the line has to be ended here.
    std::fputs("\n", terminal);
    if (!read) return std::nullopt;
    std::string password = WithoutLineEnd(line);
    std::fill(std::begin(line), std::end(line), '\0');
    return password;
  };
  auto first = ask("Password: ");
  // The second question is skipped when the first got no answer.
  auto second = first ? ask("Password again: ") : std::nullopt;
  std::fclose(terminal);
  if (!first || !second || *first != *second) {
    std::cerr << "ardo-service: the passwords differ\n";
    return std::nullopt;
  }
  return first;
}

// A file comes before standard input, and the terminal is asked when neither is given. Only the
// first line is read from a file or standard input. An empty line is returned as an empty
// password, which RunUsers refuses.
std::optional<std::string> ReadPassword(const std::string& file, bool from_stdin) {
  std::string line;
  if (!file.empty()) {
    std::ifstream stream(file);
    if (!stream || !std::getline(stream, line)) {
      std::cerr << "ardo-service: cannot read a password from " << file << "\n";
      return std::nullopt;
    }
  } else if (from_stdin) {
    if (!std::getline(std::cin, line)) {
      std::cerr << "ardo-service: no password on standard input\n";
      return std::nullopt;
    }
  } else {
    return PromptTwice();
  }
  return WithoutLineEnd(line);
}

// Form 0 stands for "none", so null is left to mean text that is not a form at all. For "2" the
// character difference '2' - '0' gives 2.
std::optional<int> ParseDigestForm(const std::string& text) {
  if (text == "none") return 0;
  if (text == "1" || text == "2" || text == "3") return text[0] - '0';
  return std::nullopt;
}

std::string FormText(int form) { return form == 0 ? "none" : std::to_string(form); }

}  // namespace

// Returns false only for a bad name, before anything is stored. A StoreError is not caught here;
// RunUsers turns it into exit code 1.
bool WriteUser(service::Store& store, const std::string& name, const std::string& password,
               int digest_form, const service::SealingKey& sealing_key,
               const service::ScryptCost& cost) {
  bool printable = true;
  // The unsigned type matters: as signed char, the bytes of a UTF-8 name from 0x80 up would be
  // negative and fail the 0x20 test. Refusing control characters also keeps tabs out of names, and
  // "list" separates its columns with a tab.
  for (unsigned char c : name) printable = printable && c >= 0x20 && c != 0x7F;
  if (name.empty() || name.size() > service::kLongestUserName || !printable) {
    std::cerr << "ardo-service: a user name is 1 to " << service::kLongestUserName
              << " bytes without control characters\n";
    return false;
  }
  // The warning is printed before the record is stored and does not stop it.
  if (digest_form != 0) {
    std::cerr << "ardo-service: user \"" << name << "\" may log in with digest form " << digest_form
              << ": the store keeps " << (digest_form == 2 ? "the password's MD5" : "the password")
              << ", sealed with the at-rest key; whoever has both can log in as this user\n";
  }
  store.PutUser(service::MakeUserRecord(name, password, digest_form, &sealing_key, cost));
  return true;
}

int RunUsers(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Usage();
  const std::string& action = arguments[0];
  const bool named = action == "add" || action == "passwd" || action == "remove";
  if (!named && action != "list") return Usage();
  // Something starting with "--" in the name's place is taken for a forgotten name, so "users add
  // --config FILE" shows the usage.
  if (named && (arguments.size() < 2 || arguments[1].starts_with("--"))) return Usage();
  const std::string name = named ? arguments[1] : "";

  std::vector<std::string> settings_arguments;
  std::string password_file;
  bool password_stdin = false;
  std::optional<int> digest_form;
  // Starts after the action, and after the name if there is one.
  for (std::size_t i = named ? 2 : 1; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    const bool takes_password = action == "add" || action == "passwd";
    if (takes_password && flag == "--password-stdin") {
      password_stdin = true;
    } else if (takes_password && flag == "--password-file" && i + 1 < arguments.size()) {
      password_file = arguments[++i];
    } else if (takes_password && flag == "--digest-form" && i + 1 < arguments.size()) {
      digest_form = ParseDigestForm(arguments[++i]);
      if (!digest_form) return Usage();
    } else {
      // Flags and their values are passed on one by one in their order, so the pairs stay
      // together. A password flag given to list or remove, or one lacking its value, also lands
      // here and is refused by ReadSettings.
      settings_arguments.push_back(flag);
    }
  }
  if (password_stdin && !password_file.empty()) return Usage();

  std::string error;
  const auto settings = ReadSettings(settings_arguments, &error);
  if (!settings) {
    std::cerr << "ardo-service: " << error << "\n" << kUsersUsage;
    return 2;
  }
  try {
    // One command needs no pool, so it opens the store the way housekeeping does, with one
    // connection on PostgreSQL.
    const auto store = OpenStore(*settings, StoreUse::kHousekeeping);
    if (action == "list") {
      for (const service::UserRecord& user : store->ListUsers()) {
        std::cout << user.name << "\tdigest form " << FormText(user.digest_form) << "\n";
      }
      return 0;
    }
    if (action == "remove") {
      if (!store->RemoveUser(name)) {
        std::cerr << "ardo-service: no user \"" << name << "\"\n";
        return 1;
      }
      return 0;
    }
    // Looked up before the key and the password are read, so nobody types a password for a command
    // that must fail.
    const auto existing = store->FindUser(name);
    if (action == "add" && existing) {
      std::cerr << "ardo-service: user \"" << name << "\" exists (passwd changes the password)\n";
      return 1;
    }
    if (action == "passwd" && !existing) {
      std::cerr << "ardo-service: no user \"" << name << "\"\n";
      return 1;
    }
    const auto sealing_key = ReadSealingKeyFile(settings->at_rest_key_file);
    if (!sealing_key) {
      std::cerr << "ardo-service: the at-rest key file does not hold 64 hexadecimal digits: "
                << settings->at_rest_key_file << "\n";
      return 1;
    }
    const auto password = ReadPassword(password_file, password_stdin);
    if (!password) return 1;
    if (password->empty()) {
      std::cerr << "ardo-service: the password is empty\n";
      return 1;
    }
    // Without --digest-form, passwd keeps the form the user has, and add starts with 0, none.
    const int form = digest_form.value_or(existing ? existing->digest_form : 0);
    return WriteUser(*store, name, *password, form, *sealing_key, settings->login.scrypt_cost) ? 0
                                                                                               : 1;
  } catch (const service::StoreError& failure) {
    std::cerr << "ardo-service: " << failure.what() << "\n";
    return 1;
  }
}

}  // namespace ardo::service_program
