// ardo-service under load on loopback. Starts its own service (a fresh
// --init folder with the development keys and root), logs in with a digest,
// enrols a certificate whose key it holds, then:
//   1. latency at a fixed rate (default 500 requests/s) of salt requests and
//      of confirmation requests (verify of a challenge signed here), p50/p99,
//      measured from each request's scheduled time;
//   2. a bounded load test: 8 clients at once, each enrolling and confirming
//      in a loop; every answer must be right, and every certificate issued
//      must be in the store afterwards (no lost write).
//   service_load [--rate N] [--seconds S] [--clients C] [--rounds R]
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "service/bytes.h"
#include "service/openssl_handles.h"
#include "service/sqlite_store.h"
#include "tests/service/service_start.h"

namespace {

using ardo::service::Bytes;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "service_load: %s\n", why.c_str());
  std::exit(1);
}

// An HTTP error status is handed back through status for the caller to judge; only a request
// without any answer ends the program.
json PostJson(httplib::Client& client, const char* path, const json& body, int* status = nullptr) {
  auto result = client.Post(path, body.dump(), "application/json");
  if (!result) Die(std::string("no answer from ") + path);
  if (status) *status = result->status;
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
  // throw.
  return json::parse(result->body, nullptr, false);
}

// A running ardo-service in a folder of its own, stopped at the end.
struct Service {
  std::string work;
  // -1 means that no process is left to stop.
  pid_t pid = -1;
  int port = 0;

  explicit Service(const std::string& program) {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/ardo-service-load-XXXXXX";
    if (!mkdtemp(pattern)) Die("mkdtemp");
    work = pattern;
    const std::string init = "'" + program + "' --init '" + work + "/service' --ca-certificate '" +
                             kFixtures + "/development-root/root_ca.pem' --ca-key '" + kFixtures +
                             "/development-root/root_ca_key.pem' --rsa-key-dir '" + kFixtures +
                             "/development-keys' 2>/dev/null";
    if (std::system(init.c_str()) != 0) Die("ardo-service --init failed");
    try {
      // Port 0 lets the system choose a free port; the one actually in use comes back in
      // started.port.
      const auto started = ardo::testing::StartService(
          {program, "--settings", work + "/service/ardo-service.json", "--port", "0"},
          work + "/service.log");
      pid = started.pid;
      port = started.port;
    } catch (const std::exception& error) {
      Die(error.what());
    }
  }
  // Waits until the process has really ended. Resetting pid makes a second call do nothing, which
  // matters because main stops the service before reading its database and the destructor calls
  // this again.
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Service() {
    // The service must be gone before its folder is removed, or it could still be writing there.
    Stop();
    std::system(("rm -rf '" + work + "'").c_str());
  }
  std::string DemoPassword() const {
    std::ifstream file(work + "/service/demo-password");
    std::string password;
    std::getline(file, password);
    return password;
  }
};

// Logs in as demo with a form 2 digest, SHA-1 over the salt followed by the MD5 of the password,
// and returns the session that later requests carry.
std::string Session(httplib::Client& client, const std::string& password) {
  const std::string salt = PostJson(client, "/api/salt", json::object())["salt"];
  // The salt is hashed as decoded bytes but sent back below in the hex form it arrived in.
  Bytes message = *ardo::service::FromHex(salt);
  unsigned char md5[MD5_DIGEST_LENGTH];
  unsigned int md5_length = 0;
  EVP_Digest(password.data(), password.size(), md5, &md5_length, EVP_md5(), nullptr);
  // The 16 raw MD5 bytes are appended, not their hex text.
  message.insert(message.end(), md5, md5 + 16);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(message.data(), message.size(), digest);
  int status = 0;
  json answer = PostJson(client, "/api/login/digest",
                         {{"user", "demo"},
                          {"salt", salt},
                          {"form", 2},
                          {"digest", ardo::service::ToHex(digest, sizeof digest)}},
                         &status);
  if (status != 200) Die("digest login refused: " + answer.dump());
  return answer["session"];
}

// A client key and its certificate from the service, as the plug-in would have.
struct Enrolled {
  ardo::service::PrivateKeyHandle key;
  // Sign puts this number in front of each signature.
  std::uint64_t serial = 0;
};

// Fetches an enrolment code for the session, makes a new key, and sends a certificate request that
// carries the code as its challenge password. The certificate's serial comes back in the answer.
Enrolled Enrol(httplib::Client& client, const std::string& session) {
  Enrolled enrolled;
  const std::string code = PostJson(client, "/api/enrolment/code", {{"session", session}})["code"];
  // Each call makes its own key, so in the load test every round enrols a different one.
  enrolled.key.reset(EVP_RSA_gen(1024));
  ardo::service::RequestHandle request(X509_REQ_new());
  X509_NAME* name = X509_REQ_get_subject_name(request.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("demo"), -1, -1, 0);
  X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                            reinterpret_cast<const unsigned char*>(code.data()),
                            static_cast<int>(code.size()));
  X509_REQ_set_pubkey(request.get(), enrolled.key.get());
  // Signing comes last because the signature covers the subject, the attributes and the public
  // key; a change after it would invalidate the request.
  X509_REQ_sign(request.get(), enrolled.key.get(), EVP_sha1());
  ardo::service::BioHandle bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), request.get());
  int status = 0;
  json answer = PostJson(client, "/api/enrolment/request",
                         {{"request", ardo::service::MemoryBioText(bio.get())}}, &status);
  if (status != 200) Die("enrolment refused: " + answer.dump());
  // The serial arrives as decimal text, and stoull covers the full unsigned 64-bit range.
  enrolled.serial = std::stoull(answer["serial"].get<std::string>());
  return enrolled;
}

// CertSign's text for a challenge message.
std::string Sign(const Enrolled& enrolled, const std::string& message_base64) {
  const Bytes message = *ardo::service::FromBase64(message_base64);
  Bytes signed_bytes(8);
  // Writes the serial as eight bytes, highest first: the shift runs from 56 down to 0, so serial
  // 0x0102 becomes six zero bytes, then 01 and 02.
  for (int i = 0; i < 8; ++i)
    signed_bytes[static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(enrolled.serial >> (56 - 8 * i));
  ardo::service::DigestContextHandle context(EVP_MD_CTX_new());
  std::size_t length = 128;
  // Growing the vector keeps the eight serial bytes and makes room after them for the 128-byte
  // signature of a 1024-bit key.
  signed_bytes.resize(8 + 128);
  EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, enrolled.key.get());
  // Only the message is signed; the serial in front is not part of the signed data.
  EVP_DigestSign(context.get(), signed_bytes.data() + 8, &length, message.data(), message.size());
  return ardo::service::ToBase64(signed_bytes);
}

struct Latencies {
  std::vector<double> ms;
  int errors = 0;
  void Report(const char* what, double rate) {
    // The percentiles and the maximum below rely on this order.
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
      // The index is rounded down: with 2000 samples, p50 reads index 999 and p99 index 1979.
      return ms.empty() ? 0.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))];
    };
    std::printf("%-28s %6zu requests at %.0f/s: p50 %.2f ms, p99 %.2f ms, max %.2f ms, errors %d\n",
                what, ms.size(), rate, at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back(), errors);
  }
};

// Sends `count` requests at `rate` per second from `clients` threads; each
// latency runs from the request's scheduled time to its answer.
template <typename Request>
Latencies Paced(int port, double rate, int count, int clients, Request request) {
  Latencies result;
  std::mutex mutex;
  // The 50 ms lead gives the threads time to start and connect their loops to the schedule before
  // the first request is due.
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  // The shared counter gives each request index to exactly one thread, whichever is free next.
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      for (int i = next++; i < count; i = next++) {
        // At 500 requests per second, request 250 is due 0.5 s after start.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(i / rate));
        std::this_thread::sleep_until(due);
        const bool good = request(client, i);
        // When all threads are busy a request goes out late, and sleep_until returns at once.
        // Counting from the due time keeps that delay in the latency, so a slow service cannot
        // improve its figures by holding the senders back.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
        // Taken after the time is measured, so waiting for the lock does not count towards this
        // request.
        std::lock_guard lock(mutex);
        result.ms.push_back(ms);
        if (!good) ++result.errors;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return result;
}

// Returns the value after the first match of name. A name standing last has no value and is not
// looked at; text that is not a number gives 0 through atoi.
int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // Kept as a double so that i / rate in Paced is not an integer division.
  const double rate = Option(argc, argv, "--rate", 500);
  const int seconds = Option(argc, argv, "--seconds", 4);
  const int clients = Option(argc, argv, "--clients", 8);
  const int rounds = Option(argc, argv, "--rounds", 50);
  // Looks for ardo-service beside this program: "build/service_load" gives "build/ardo-service".
  // Without a slash, rfind returns npos, npos + 1 wraps to 0, and the prefix is empty.
  const std::string program =
      std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/') + 1) + "ardo-service";
  Service service(program);
  httplib::Client client("127.0.0.1", service.port);
  const std::string session = Session(client, service.DemoPassword());
  const Enrolled enrolled = Enrol(client, session);
  // The defaults give 500 * 4 = 2000 requests for each of the two paced runs.
  const int count = static_cast<int>(rate) * seconds;

  Latencies salts = Paced(service.port, rate, count, clients, [](httplib::Client& c, int) {
    auto result = c.Post("/api/salt", "{}", "application/json");
    return result && result->status == 200;
  });
  salts.Report("salt", rate);

  // Challenges are issued and signed beforehand; the paced requests verify.
  std::vector<std::pair<std::string, std::string>> signed_challenges;
  // One challenge for each paced request, because a nonce is accepted only once.
  for (int i = 0; i < count; ++i) {
    json challenge = PostJson(client, "/api/confirmation/challenge",
                              {{"session", session}, {"payment", "EUR " + std::to_string(i)}});
    signed_challenges.emplace_back(challenge["nonce"], Sign(enrolled, challenge["message"]));
  }
  Latencies confirmations =
      Paced(service.port, rate, count, clients, [&](httplib::Client& c, int i) {
        // Paced hands out each index once, so no two threads send the same nonce.
        const auto& [nonce, signature] = signed_challenges[static_cast<std::size_t>(i)];
        auto result =
            c.Post("/api/confirmation/verify",
                   json{{"nonce", nonce}, {"signature", signature}}.dump(), "application/json");
        return result && result->status == 200;
      });
  confirmations.Report("confirmation/verify", rate);

  // The load test: every client enrols and confirms `rounds` times at once.
  std::atomic<int> errors{0};
  std::mutex mutex;
  std::vector<std::uint64_t> serials;
  const auto load_start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      // Each thread has a connection of its own, but they all share the one session.
      httplib::Client own("127.0.0.1", service.port);
      for (int round = 0; round < rounds; ++round) {
        const Enrolled mine = Enrol(own, session);
        {
          // Guards only the shared list; no request is made while the lock is held.
          std::lock_guard lock(mutex);
          serials.push_back(mine.serial);
        }
        json challenge = PostJson(own, "/api/confirmation/challenge",
                                  {{"session", session}, {"payment", "load"}});
        const json verify = {{"nonce", challenge["nonce"]},
                             {"signature", Sign(mine, challenge["message"])}};
        int status = 0;
        PostJson(own, "/api/confirmation/verify", verify, &status);
        if (status != 200) ++errors;
        // The same nonce and signature are sent a second time on purpose.
        PostJson(own, "/api/confirmation/verify", verify, &status);
        if (status != 403) ++errors;  // a replay must be refused
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double load_s = std::chrono::duration<double>(Clock::now() - load_start).count();
  // The service has to have exited before its database is opened here, so that the check sees the
  // final contents with no other writer.
  service.Stop();
  auto store = ardo::service::SqliteStore::Open(service.work + "/service/service.db");
  int lost = 0;
  // Every serial handed out to a client must be found in the store.
  for (std::uint64_t serial : serials) lost += store->FindCertificate(serial) ? 0 : 1;
  // adjacent_find compares neighbours only, so equal serials must first be brought together.
  std::sort(serials.begin(), serials.end());
  const bool unique = std::adjacent_find(serials.begin(), serials.end()) == serials.end();
  std::printf(
      "load: %d clients x %d rounds (enrol, confirm, replay) in %.1f s: errors %d, "
      "certificates %zu, lost %d, serials %s\n",
      clients, rounds, load_s, errors.load(), serials.size(), lost, unique ? "unique" : "REPEATED");
  // The exit status depends on correct answers and stored certificates; the latency figures are
  // reported but not judged.
  const bool good =
      salts.errors == 0 && confirmations.errors == 0 && errors == 0 && lost == 0 && unique;
  return good ? 0 : 1;
}
