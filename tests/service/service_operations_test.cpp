// ardo-service as an operator runs it: other processes reading, backing up
// and writing the SQLite store while the service runs, then a kill -9;
// users from the command line; a store that is missing or goes away; a stop
// in the middle of a long removal of expired rows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/keychain/test_ca.h"
#include "tests/service/host_pages.h"
#include "tests/service/service_process.h"
#include "tests/service/service_start.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error
};

// A command of a table, and the exit status it should end with.
struct CommandCase {
  const char* what;
  std::string command;
  int status;
};

// The redirection is added at the end, so in a pipeline such as `printf ... | ardo-service users
// add` it covers the last command, the one whose output the tests examine.
CommandResult Shell(const std::string& command) {
  CommandResult result;
  result.output = RunCommand(command + " 2>&1", &result.status);
  return result;
}

// Returns an empty string when the answer's object has no `salt`.
std::string Salt(ServiceProcess& service) {
  return service.Post("/api/salt", json::object()).json.value("salt", "");
}

// A login as `user` with envelope form 1: the salt it spent and the session.
struct Login {
  std::string salt;
  std::string envelope;
  std::string session;
};
// The salt and the envelope are returned along with the session, so that a caller can send exactly
// the same login again. The key index 3 appears twice because the envelope is made for the key
// that the request names. A refused login is reported as a failure here, but the function still
// returns.
Login LogIn(ServiceProcess& service, PasswordPage& page, const std::string& user) {
  Login login;
  login.salt = Salt(service);
  login.envelope = page.Envelope(1, login.salt, 3);
  const auto reply = service.Post("/api/login/envelope", json{{"user", user},
                                                              {"salt", login.salt},
                                                              {"form", 1},
                                                              {"key_index", 3},
                                                              {"envelope", login.envelope}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  login.session = reply.json.value("session", "");
  return login;
}

// Unlike `LogIn` this returns the status without judging it, since some callers expect a refusal.
// Every call fetches its own salt, so a 403 does not come from reusing one.
int DigestLogin(ServiceProcess& service, PasswordPage& page, const std::string& user, int form) {
  const std::string salt = Salt(service);
  return service
      .Post(
          "/api/login/digest",
          json{{"user", user}, {"salt", salt}, {"form", form}, {"digest", page.Digest(form, salt)}})
      .status;
}

// Each round logs in before and after another process has used the store, then kills the service
// without warning. Both logins must have lasted: their salts stay spent and their sessions still
// work. A login from before the command and one from after it tell whether the other process
// disturbed writes already made or those that followed.
TEST(ServiceOperations, OtherProcessesOnTheStoreWhileItRunsLoseNothingAcrossAKill) {
  ServiceProcess service;
  PasswordPage page(service.DemoPassword());
  const std::string store = Quoted(service.folder() + "/service.db");
  const std::string program = Quoted(ServiceProgramPath());
  const std::string settings = " --settings " + Quoted(service.SettingsPath());
  const std::string backup = service.folder() + "/backup.db";
  // In the backup command the quotes from `Quoted` close and reopen the shell's own, so sqlite3
  // gets `.backup` and the path as one argument. VACUUM INTO is wrapped in double quotes instead,
  // since its single quotes have to reach SQL. The serial 12345 was never added here, hence the
  // status 1.
  const CommandCase others[] = {
      {"a read-only query", "sqlite3 " + store + " 'select count(*) from users'", 0},
      {"an online backup", "sqlite3 " + store + " '.backup " + Quoted(backup) + "'", 0},
      {"VACUUM INTO", "sqlite3 " + store + " \"VACUUM INTO '" + backup + "-vacuum'\"", 0},
      {"--revoke", program + settings + " --revoke 12345", 1},
      {"users list", program + " users list" + settings, 0},
      {"users add",
       "printf 'Carl 3rd\\n' | " + program + " users add carl --password-stdin" + settings, 0},
  };
  for (const CommandCase& other : others) {
    SCOPED_TRACE(other.what);
    const Login before = LogIn(service, page, "demo");
    const CommandResult ran = Shell(other.command);
    EXPECT_EQ(ran.status, other.status) << ran.output;
    const Login after = LogIn(service, page, "demo");
    service.KillAndRestart();
    for (const Login& login : {before, after}) {
      // The request repeats a login that succeeded, byte for byte, so the spent salt is what the
      // service has to refuse it for.
      const auto replayed = service.Post("/api/login/envelope", json{{"user", "demo"},
                                                                     {"salt", login.salt},
                                                                     {"form", 1},
                                                                     {"key_index", 3},
                                                                     {"envelope", login.envelope}});
      EXPECT_EQ(replayed.json.value("error", ""), "salt refused") << "a spent salt stays spent";
      EXPECT_EQ(service.Post("/api/enrolment/code", json{{"session", login.session}}).status, 200)
          << "the session survived";
    }
  }
  PasswordPage carl_page("Carl 3rd");
  EXPECT_FALSE(LogIn(service, carl_page, "carl").session.empty())
      << "the user another process added";
  // Both copies were made before the last command of the table added carl, so they hold demo
  // alone.
  for (const std::string& copy : {backup, backup + "-vacuum"}) {
    const CommandResult users = Shell("sqlite3 " + Quoted(copy) + " 'select name from users'");
    EXPECT_EQ(users.output, "demo\n") << "the copy is a whole store: " << copy;
  }
}

TEST(ServiceOperations, UsersFromTheCommandLineReachTheRunningService) {
  ServiceProcess service;
  const std::string users = Quoted(ServiceProgramPath()) + " users ";
  const std::string settings = " --settings " + Quoted(service.SettingsPath());
  const std::string password_file = service.folder() + "/new-password";
  std::ofstream(password_file) << "Second 2nd\n";

  // All the commands here run as separate processes while the service stays up, and it is never
  // restarted in this test. Every change must therefore reach it through the store.
  const CommandResult added = Shell("printf 'First 1st\\n' | " + users +
                                    "add ann --password-stdin --digest-form 3" + settings);
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_NE(added.output.find("whoever has both can log in as this user"), std::string::npos)
      << "a digest form warns that the store keeps a password-equivalent";
  EXPECT_EQ(Shell("printf 'x\\n' | " + users + "add ann --password-stdin" + settings).status, 1)
      << "add does not replace";
  // bob gets no digest form, which the list further down shows as `none`.
  EXPECT_EQ(Shell("printf 'x\\n' | " + users + "add bob --password-stdin" + settings).status, 0);

  PasswordPage page("First 1st");
  EXPECT_EQ(DigestLogin(service, page, "ann", 3), 200) << "seen without a restart";
  LogIn(service, page, "ann");

  // No digest form is given with the new password. The login with form 3 after `Retype` shows that
  // the old choice was kept and its digest renewed.
  EXPECT_EQ(Shell(users + "passwd ann --password-file " + Quoted(password_file) + settings).status,
            0);
  EXPECT_EQ(DigestLogin(service, page, "ann", 3), 403) << "the old password";
  page.Retype("Second 2nd");
  EXPECT_EQ(DigestLogin(service, page, "ann", 3), 200) << "the new one, the form kept";

  const CommandResult listed = Shell(users + "list" + settings);
  EXPECT_EQ(listed.status, 0);
  // demo was there before the other two and yet comes last, so the list follows the names and not
  // the order of adding. A tab separates the name from the form.
  EXPECT_EQ(listed.output, "ann\tdigest form 3\nbob\tdigest form none\ndemo\tdigest form 2\n");

  // In this table status 2 goes with a command line that is wrong in itself, such as form 4 or a
  // password as an argument, and 1 with a well-formed command that is refused. The list at the end
  // of the test shows that none of them left a carl behind.
  const CommandCase refused[] = {
      {"passwd of no one", "printf 'x\\n' | " + users + "passwd nobody --password-stdin", 1},
      {"a name over 64 bytes",
       "printf 'x\\n' | " + users + "add " + std::string(65, 'n') + " --password-stdin", 1},
      {"an empty password", "printf '\\n' | " + users + "add carl --password-stdin", 1},
      {"a password as an argument", users + "add carl --password secret", 2},
      {"a digest form out of range", "printf 'x\\n' | " + users + "add carl --digest-form 4", 2},
      {"no terminal to ask", users + "add carl </dev/null", 1},
      {"remove of no one", users + "remove nobody", 1},
  };
  for (const CommandCase& r : refused) {
    // `setsid` starts the command in a session without a controlling terminal. The case with
    // `/dev/null` as its input needs this: run from a developer's shell, the program could
    // otherwise ask there for a password and wait.
    EXPECT_EQ(Shell("setsid " + r.command + settings).status, r.status) << r.what;
  }
  EXPECT_EQ(Shell(users + "remove ann" + settings).status, 0);
  EXPECT_EQ(DigestLogin(service, page, "ann", 3), 403) << "removed";
  EXPECT_EQ(Shell(users + "list" + settings).output,
            "bob\tdigest form none\ndemo\tdigest form 2\n");
}

TEST(ServiceOperations, AMissingStoreIsAnErrorAndOneThatGoesAwayIsUnavailable) {
  ServiceProcess service;
  PasswordPage page(service.DemoPassword());
  const std::string program = Quoted(ServiceProgramPath());
  // Port 0 lets the system pick a free port, so the extra processes do not compete with the
  // running service for its own.
  const std::string settings = " --settings " + Quoted(service.SettingsPath()) + " --port 0";
  const std::string other_store = service.folder() + "/typo.db";
  const CommandResult missing = Shell(program + settings + " --store " + Quoted(other_store));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot open the store"), std::string::npos) << missing.output;
  EXPECT_FALSE(std::filesystem::exists(other_store)) << "no empty store made in its place";
  {
    // The same path that was just refused works once `--create-store` is given, so it was the
    // missing file that stopped the first attempt.
    const StartedService created =
        StartService({ServiceProgramPath(), "--settings", service.SettingsPath(), "--port", "0",
                      "--store", other_store, "--create-store"},
                     service.folder() + "/created.log");
    kill(created.pid, SIGTERM);
    waitpid(created.pid, nullptr, 0);
    // The mask keeps only the nine permission bits for owner, group and others; they must come to
    // 0600, which keeps other accounts from reading the store.
    EXPECT_EQ(std::filesystem::status(other_store).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // The session is opened while the store is still in place, so the 503 answers below are due to
  // the store and not to a missing login.
  const Login login = LogIn(service, page, "demo");
  EXPECT_EQ(service.Get("/api/ready").status, 200);
  const std::string store = service.folder() + "/service.db";
  struct Change {
    const char* what;
    std::string command;
  };
  // Moved away, then a copy put in its place: the service's file is no
  // longer the one at the path either way.
  const Change changes[] = {
      {"moved away", "mv " + Quoted(store) + " " + Quoted(store + ".moved")},
      {"replaced", "cp " + Quoted(store + ".moved") + " " + Quoted(store)},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_EQ(Shell(change.command).status, 0);
    const auto ready = service.Get("/api/ready");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.json.value("error", ""), "the store file was removed or replaced");
    EXPECT_EQ(service.Post("/api/enrolment/code", json{{"session", login.session}}).status, 503);
  }
  EXPECT_NE(service.LogText().find("store unavailable: the store file was removed or replaced"),
            std::string::npos)
      << service.LogText();
}

TEST(ServiceOperations, AStopInTheMiddleOfALongRemovalEndsAtTheNextBatch) {
  ServiceProcess service;
  const std::string store = service.folder() + "/flooded.db";
  const std::vector<std::string> flooded = {
      ServiceProgramPath(), "--settings", service.SettingsPath(), "--port", "0", "--store", store};
  {
    // One short run with `--create-store` makes the tables, and it has ended before sqlite3 fills
    // them. The later start uses `flooded` without the flag, on the store that now exists.
    std::vector<std::string> create = flooded;
    create.emplace_back("--create-store");
    const StartedService created = StartService(create, service.folder() + "/created.log");
    kill(created.pid, SIGTERM);
    waitpid(created.pid, nullptr, 0);
  }
  // What a flood of spent salts leaves: 300,000 expired rows, which take
  // housekeeping's batches (1,000 rows and a 25 ms pause each) some seconds.
  constexpr int kRows = 300000;
  // The recursive query counts from 1 to 300,000 and inserts everything in one statement, much
  // faster than single inserts. The names `spent1` to `spent300000` keep the rows distinct.
  ASSERT_EQ(Shell("sqlite3 " + Quoted(store) +
                  " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kRows) +
                  ") INSERT INTO issued_items SELECT 1, 'spent' || i, '', x'', 1 FROM n\"")
                .status,
            0);
  const StartedService started = StartService(flooded, service.folder() + "/flooded.log");
  auto rows_left = [&] {
    return std::atoi(
        Shell("sqlite3 " + Quoted(store) + " 'select count(*) from issued_items'").output.c_str());
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The stop must fall into the removal, so the test waits until the first rows have gone.
  // Counting runs in a process of its own and sees only what the service has committed.
  while (rows_left() == kRows && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_LT(rows_left(), kRows) << "the removal began";

  // 300,000 rows in batches of 1,000 are 300 batches, whose 25 ms pauses add up to 7.5 seconds.
  // Ending within 4 seconds is thus out of reach for a service that first finishes the work.
  const auto stop = std::chrono::steady_clock::now();
  kill(started.pid, SIGTERM);
  int status = 0;
  waitpid(started.pid, &status, 0);
  const auto took = std::chrono::steady_clock::now() - stop;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The rest of the removal would take seconds more (its pauses alone, 7.5).
  EXPECT_LT(took, std::chrono::seconds(4)) << "the stop waited for the removal";
  // Without this check a removal that was already complete when the signal came would pass as a
  // quick stop.
  EXPECT_GT(rows_left(), 0) << "the rest is left for another round";
}

}  // namespace
}  // namespace ardo::testing
