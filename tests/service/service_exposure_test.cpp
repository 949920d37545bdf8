// ardo-service facing hostile clients on loopback: slow and idle
// connections, bursts of connects, oversized and ambiguous requests,
// pipelining, a log nobody reads. Every wait has a generous time-out and
// ends on an event; the attacks are small enough to cost little CPU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/sqlite_store.h"
#include "tests/keychain/temporary_directory.h"
#include "tests/service/host_pages.h"
#include "tests/service/raw_connection.h"
#include "tests/service/service_process.h"

namespace ardo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Long enough for a loaded machine under a sanitizer, far shorter than the
// ten seconds a thread-per-connection server holds a silent connection.
constexpr auto kPrompt = 5s;
constexpr auto kGenerous = 20s;

// Builds a complete request whose two-byte body `{}` matches its Content-Length. `extra_fields`
// lands just before the blank line, so every field in it has to bring its own `\r\n`; without one
// the blank line would be used up and the header would never end.
std::string PostSalt(const std::string& extra_fields = "") {
  return "POST /api/salt HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n" + extra_fields + "\r\n{}";
}

// 127.0.0.2, 127.0.0.3, ...: attackers other than the honest client.
std::string Attacker(int n) { return "127.0.0." + std::to_string(2 + n % 8); }

TEST(ServiceExposure, SlowAndIdleConnectionsLeaveTheHonestClientItsAnswers) {
  ServiceProcess service;
  std::vector<std::unique_ptr<RawConnection>> attackers;
  for (int i = 0; i < 24; ++i) {
    attackers.push_back(std::make_unique<RawConnection>(service.port(), Attacker(i)));
    if (i % 3 == 0) attackers.back()->Send("POST /api/salt HTTP/1.1\r\nHost: t\r\nX-Slow: ");
    if (i % 3 == 1) {
      attackers.back()->Send(
          "POST /api/salt HTTP/1.1\r\nHost: t\r\nContent-Length: 60000\r\n\r\n{");
    }
  }
  for (int round = 0; round < 3; ++round) {
    RawConnection honest(service.port());
    ASSERT_TRUE(honest.Send(PostSalt()));
    EXPECT_EQ(StatusOf(honest.ReadAnswer(kPrompt)), 200) << "round " << round;
  }
}

// With both deadlines at one second, a service that timed each read separately would never cut
// these clients off, since some byte always arrives in time. Only a deadline over the whole header
// or body ends the loop.
TEST(ServiceExposure, HeadersAndBodiesHaveWholeDeadlinesHoweverTheyTrickle) {
  ServiceProcess service({"--header-deadline-s", "1", "--body-deadline-s", "1"});
  struct Case {
    const char* what;
    std::string start;
  };
  const Case cases[] = {
      {"headers", "POST /api/salt HTTP/1.1\r\nHost: t\r\nX-Slow: "},
      {"body", "POST /api/salt HTTP/1.1\r\nHost: t\r\nContent-Length: 60000\r\n\r\n{"},
  };
  for (const Case& c : cases) {
    RawConnection slow(service.port());
    ASSERT_TRUE(slow.Send(c.start));
    // A byte every 50 ms: each read is prompt, the whole is not.
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - start < kGenerous) {
      bool closed = false;
      // The read also sets the pace: with nothing to read it returns after 50 ms, which makes
      // about 20 bytes a second. In 20 seconds that is some 400 bytes, far from the 60,000
      // promised, so the body cannot simply complete. The cut shows either here as a close or
      // below as a failed send.
      slow.ReadUntilClosed(50ms, &closed);
      cut = closed || !slow.Send("a");
    }
    EXPECT_TRUE(cut) << c.what << " trickled on for " << kGenerous.count() << " s";
  }
}

TEST(ServiceExposure, ABurstOfConnectsWaitsInTheBacklogAndIsServed) {
  ServiceProcess service;
  // While the service takes no connection at all, the kernel queues them.
  ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
  // The connects are begun without waiting, so that all 100 are under way together and one that
  // hangs does not hold up the rest.
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<RawConnection>(service.port(), Attacker(i), false));
  }
  int connected = 0;
  // One deadline covers all the clients: each waits only for what is left of the five seconds, and
  // `std::max` keeps that from turning negative for the later ones.
  const auto end = std::chrono::steady_clock::now() + kPrompt;
  for (auto& client : clients) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    connected += client->WaitConnected(std::max(left, 0ms)) ? 1 : 0;
  }
  // The service is resumed before the count is checked. A stopped process does not act on SIGTERM,
  // so the destructor of `service` would wait for it in vain.
  ASSERT_EQ(kill(service.pid(), SIGCONT), 0);
  EXPECT_EQ(connected, 100);
  int answered = 0;
  for (auto& client : clients) {
    // The check of `connected` skips the requests when a connect has failed; otherwise each of 100
    // clients might wait its full 20 seconds.
    if (connected == 100 && client->Send("GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n") &&
        StatusOf(client->ReadAnswer(kGenerous)) == 200) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, 100);
}

// Each of the four connections gets an answer before the next is opened, so the service has surely
// accepted and counted them when the fifth arrives. `held` keeps them open until the end of the
// test.
TEST(ServiceExposure, ConnectionsAreLimitedPerClientAddress) {
  ServiceProcess service({"--connections-per-address", "4"});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.2"));
    ASSERT_TRUE(held.back()->Send("GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(StatusOf(held.back()->ReadAnswer(kGenerous)), 200);
  }
  RawConnection fifth(service.port(), "127.0.0.2");
  // The result of this send is ignored on purpose, since the service may close the connection
  // before or after the bytes go out. What counts is that nothing is answered and the connection
  // is closed.
  fifth.Send("GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(fifth.ReadUntilClosed(kGenerous, &closed), "");
  EXPECT_TRUE(closed);
  RawConnection other(service.port(), "127.0.0.3");
  ASSERT_TRUE(other.Send("GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(other.ReadAnswer(kGenerous)), 200) << "another address is not limited";
}

TEST(ServiceExposure, OversizedHeadersAndBodiesAreRefusedBeforeTheyAreReadWhole) {
  ServiceProcess service;
  // This is a high-water mark, so memory taken for a moment and given back still shows in the
  // difference at the end. One service handles all the cases, and together they may add less than
  // 16 MiB.
  const long peak_before = PeakResidentKiB(service.pid());
  // A chunk's size is written in hexadecimal: 10000 is 65,536, the length of the string that
  // follows. With its size line and closing `\r\n` the chunk is 65,545 bytes on the wire.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string start;
    std::string repeated;  // sent up to `total` bytes after `start`
    std::size_t total;
    // 0 means that the status is not checked, only that the service stops reading and closes.
    int status;
  };
  const Case cases[] = {
      {"a 64 MiB header line",
       "POST /api/salt HTTP/1.1\r\nHost: t\r\nX-Long: ", std::string(0x10000, 'a'), 64u << 20, 431},
      {"a million header lines", "POST /api/salt HTTP/1.1\r\nHost: t\r\n",
       [] {
         std::string lines;
         // 4,096 lines of six bytes make a block of 24,576 bytes; the 6,000,000 bytes allowed are
         // thus a million lines.
         for (int i = 0; i < 4096; ++i) lines += "a: b\r\n";
         return lines;
       }(),
       6'000'000, 431},
      {"a 16 MiB chunked body",
       "POST /api/salt HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 16u << 20,
       0},
  };
  for (const Case& c : cases) {
    RawConnection client(service.port());
    ASSERT_TRUE(client.Send(c.start));
    // A count below the total means that the service stopped taking bytes midway. A service that
    // read everything and only then refused would fail here, even with the right status.
    const std::size_t sent = client.SendRepeated(c.repeated, c.total);
    EXPECT_LT(sent, c.total) << c.what << ": the service took all of it";
    bool closed = false;
    const std::string answer = client.ReadUntilClosed(kGenerous, &closed);
    EXPECT_TRUE(closed) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    }
  }
  // A chunked body just over the limit, ended: 413 at its end.
  RawConnection chunked(service.port());
  // The body is 65,536 + 2 = 65,538 bytes once decoded, and the zero-size chunk ends it properly.
  ASSERT_TRUE(
      chunked.Send("POST /api/salt HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   chunk + "2\r\n{}\r\n0\r\n\r\n"));
  EXPECT_EQ(StatusOf(chunked.ReadAnswer(kGenerous)), 413);
  // Headers just over 16 KiB, within what a connection may hold: 431 in JSON.
  RawConnection headers(service.port());
  ASSERT_TRUE(headers.Send(PostSalt("X-Long: " + std::string(16 * 1024, 'a') + "\r\n")));
  const std::string refusal = headers.ReadAnswer(kGenerous);
  EXPECT_EQ(StatusOf(refusal), 431);
  EXPECT_NE(refusal.find(R"({"error":"bad request"})"), std::string::npos) << refusal;

  const long peak_after = PeakResidentKiB(service.pid());
  EXPECT_LT(peak_after - peak_before, 16 * 1024) << "KiB more resident at the peak";
  RawConnection honest(service.port());
  ASSERT_TRUE(honest.Send(PostSalt()));
  EXPECT_EQ(StatusOf(honest.ReadAnswer(kGenerous)), 200);
}

// Each case leaves room for two readings of where the body ends, which could make a later request
// start at different places for different readers. Even two equal lengths are refused, and so is
// `+2`, because a length may consist of digits only.
TEST(ServiceExposure, AmbiguousBodyLengthsAreRefused) {
  ServiceProcess service;
  const std::string start = "POST /api/salt HTTP/1.1\r\nHost: t\r\n";
  const std::string cases[] = {
      "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
      "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}",
      "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
      "Transfer-Encoding: gzip\r\n\r\n{}",
      "Content-Length: +2\r\n\r\n{}",
  };
  for (const std::string& fields : cases) {
    RawConnection client(service.port());
    ASSERT_TRUE(client.Send(start + fields));
    EXPECT_EQ(StatusOf(client.ReadUntilClosed(kGenerous)), 400) << fields;
  }
}

TEST(ServiceExposure, OneConnectionServesManyRequestsAndPipelinedOnesInOrder) {
  ServiceProcess service;
  RawConnection client(service.port());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(client.Send(PostSalt())) << "request " << i;
    ASSERT_EQ(StatusOf(client.ReadAnswer(kGenerous)), 200) << "request " << i;
  }
  std::string pipelined;
  for (int i = 0; i < 9; ++i) pipelined += PostSalt();
  pipelined += "GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_TRUE(client.Send(pipelined));
  // Only the last of the ten requests asks for the health page, so `{"ok":true}` has to end the
  // answer with i = 9 and no other. A health answer that overtook a salt answer would fail at both
  // places.
  for (int i = 0; i < 10; ++i) {
    const std::string answer = client.ReadAnswer(kGenerous);
    ASSERT_EQ(StatusOf(answer), 200) << "pipelined request " << i;
    EXPECT_EQ(answer.ends_with(R"({"ok":true})"), i == 9) << answer;
  }
}

TEST(ServiceExposure, ALogNobodyReadsNeverHoldsARequest) {
  TemporaryDirectory folder;
  const std::string fifo = folder.path() + "/stderr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK the open returns at once although nobody writes yet; a blocking one would wait
  // here for a writer that starts only later. It also comes first so that the service finds a
  // reader when it opens its log.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);  // full after a few dozen lines
  {
    // The inner block ends the service while `reader` is still open. Were the reader closed first,
    // the service's last log lines would go to a pipe without a reader.
    ServiceProcess service({}, fifo);
    ServiceProcess::Reply reply;
    int answered = 0;
    // `answered == i` ends the loop at the first request that fails, so a service stuck on its log
    // costs one client time-out rather than 1,500.
    for (int i = 0; i < 1500 && answered == i; ++i) {
      reply = service.Post("/api/salt", json::object());
      answered += reply.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 1500);
    // Read at last: the writer catches up and says how many lines it dropped.
    fcntl(reader, F_SETFL, 0);
    std::string log;
    char buffer[4096];
    // The loop also waits for the line's end, so that the line is not judged half read.
    // `log.back()` is reached only once `dropped=` was found, hence never on an empty string.
    while (log.find("dropped=") == std::string::npos || log.back() != '\n') {
      pollfd entry{reader, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kGenerous).count())) != 1)
        break;
      const ssize_t got = read(reader, buffer, sizeof buffer);
      if (got <= 0) break;
      log.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(log.find("ardo-service: log dropped="), std::string::npos) << log.substr(0, 400);
  }
  close(reader);
}

TEST(ServiceExposure, LoggedFieldsCannotBeForgedAndSerialsAreDigitsOnly) {
  ServiceProcess service;
  {
    auto store = service::SqliteStore::Open(service.folder() + "/service.db");
    // The certificate is put straight into the store as valid, so the requests below have a real
    // serial 77 that a lenient parser could hit.
    ASSERT_TRUE(store->AddCertificate({77, "demo", "PEM", service::CertificateState::kValid, 1}));
  }
  PasswordPage page(service.DemoPassword());
  const std::string salt = service.Post("/api/salt", json::object()).json.value("salt", "");
  const std::string session =
      service
          .Post("/api/login/envelope", json{{"user", "demo"},
                                            {"salt", salt},
                                            {"form", 1},
                                            {"key_index", 0},
                                            {"envelope", page.Envelope(1, salt, 0)}})
          .json.value("session", "");
  ASSERT_FALSE(session.empty());
  // A parser like `strtol`, which skips leading blanks, takes a plus sign and stops at the first
  // odd character, would read most of these as 77. Each must get 400, and the certificate must
  // still be valid afterwards.
  for (const char* serial : {"\n77", " 77", "+77", "77 ", "077\n", "-77", ""}) {
    EXPECT_EQ(
        service.Post("/api/certificate/revoke", json{{"session", session}, {"serial", serial}})
            .status,
        400)
        << json(serial).dump();
  }
  EXPECT_EQ(
      service::SqliteStore::Open(service.folder() + "/service.db")->FindCertificate(77)->state,
      service::CertificateState::kValid);
  // The user name closes its own quote and adds an accepted outcome. Logged unescaped it would
  // look like a field of its own; the log must show the quotes with backslashes instead.
  service.Post(
      "/api/login/digest",
      json{{"user", "demo\" outcome=\"accepted"}, {"salt", "00"}, {"form", 1}, {"digest", "00"}});
  const std::string log = service.LogText();
  // The positions are equal when the first accepted outcome in the log stands at the end of its
  // line, where the search with `\n` finds it too.
  EXPECT_EQ(log.find("outcome=\"accepted\"\n"), log.find("outcome=\"accepted\"")) << log;
  EXPECT_NE(log.find(R"(user="demo\" outcome=\"accepted")"), std::string::npos) << log;
  std::size_t line_start = 0;
  while (line_start < log.size()) {
    EXPECT_EQ(log.compare(line_start, 14, "ardo-service: "), 0) << log.substr(line_start, 80);
    // Each turn checks one line for the 14 characters of the prefix, so a line break smuggled into
    // a field would show. For a last line without `\n`, `npos + 1` wraps round to 0, which ends
    // the loop.
    line_start = log.find('\n', line_start) + 1;
    if (line_start == 0) break;
  }
}

}  // namespace
}  // namespace ardo::testing
