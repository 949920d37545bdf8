// The service's confirmation verify route handler (the route table's answer
// to POST /api/confirmation/verify: JSON, the nonce spent, the certificate's
// record, its kept parse, the SHA-1/RSA check, the log line) beside a small C
// program doing the same steps on the same store (confirmation_peer.c), in
// alternating turns of one run, one thread, no HTTP in between. Each turn
// issues and signs its challenges first (not timed), then verifies them all.
// Prints microseconds per verify of each, median and range over the turns,
// and the ratio of the rates.
//   ardo_confirmation_verify_bench [--turns N] [--verifies N]
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "confirmation_peer.h"
#include "programs/ardo-service/route_table.h"
#include "programs/ardo-service/routes.h"
#include "programs/ardo-service/service_core.h"
#include "service/bytes.h"
#include "service/openssl_handles.h"

namespace {

using ardo::service::Bytes;
using Clock = std::chrono::steady_clock;

const std::string kFixtures = std::string(ARDO_SOURCE_DIR) + "/tests/fixtures";

// The run's folder under /tmp, removed at the end, also by Die.
std::string work_folder;

void RemoveWorkFolder() {
  if (!work_folder.empty()) std::filesystem::remove_all(work_folder);
  work_folder.clear();
}

[[noreturn]] void Die(const std::string& why) {
  std::printf("confirmation_verify_bench: %s\n", why.c_str());
  RemoveWorkFolder();
  std::exit(1);
}

struct WorkFolder {
  std::string path;
  WorkFolder() {
    char pattern[] = "/tmp/ardo-confirmation-bench-XXXXXX";
    if (!mkdtemp(pattern)) Die("mkdtemp");
    path = work_folder = pattern;
  }
  ~WorkFolder() { RemoveWorkFolder(); }
};

// A PKCS #10 request for CN=ann under `key`, with `code` as its challenge password.
std::string Request(EVP_PKEY* key, const std::string& code) {
  ardo::service::RequestHandle request(X509_REQ_new());
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("ann"), -1, -1, 0);
  X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_ASC,
                            reinterpret_cast<const unsigned char*>(code.data()),
                            static_cast<int>(code.size()));
  X509_REQ_set_pubkey(request.get(), key);
  X509_REQ_sign(request.get(), key, EVP_sha1());
  ardo::service::BioHandle bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), request.get());
  return ardo::service::MemoryBioText(bio.get());
}

// CertSign's text for a challenge: the serial, then the SHA-1/RSA signature.
std::string Sign(EVP_PKEY* key, std::uint64_t serial, const std::string& message_base64) {
  const Bytes message = *ardo::service::FromBase64(message_base64);
  Bytes signed_bytes(8 + 128);
  for (int i = 0; i < 8; ++i) {
    signed_bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(serial >> (56 - 8 * i));
  }
  ardo::service::DigestContextHandle context(EVP_MD_CTX_new());
  std::size_t length = 128;
  EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key);
  EVP_DigestSign(context.get(), signed_bytes.data() + 8, &length, message.data(), message.size());
  return ardo::service::ToBase64(signed_bytes);
}

struct Signed {
  std::string nonce;
  std::string signature;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int turns = 7;
  int verifies = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--turns") {
      turns = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--verifies") {
      verifies = std::max(1, std::atoi(argv[i + 1]));
    } else {
      Die("usage: ardo_confirmation_verify_bench [--turns N] [--verifies N]");
    }
  }
  WorkFolder work;
  const std::string program = std::string(ARDO_BINARY_DIR) + "/bin/ardo-service";
  const std::string init = "'" + program + "' --init '" + work.path +
                           "/service' --ca-certificate '" + kFixtures +
                           "/development-root/root_ca.pem' --ca-key '" + kFixtures +
                           "/development-root/root_ca_key.pem' --rsa-key-dir '" + kFixtures +
                           "/development-keys' --scrypt-n 1024 >/dev/null 2>&1";
  if (std::system(init.c_str()) != 0) Die("ardo-service --init failed");
  std::string error;
  const auto settings = ardo::service_program::ReadSettings(
      {"--settings", work.path + "/service/ardo-service.json"}, &error);
  if (!settings) Die(error);
  auto core = ardo::service_program::ServiceCore::Open(*settings, &error);
  if (!core) Die(error);
  core->StartHousekeeping();  // the log's checkpoints off this thread, as in the server
  ardo::service_program::RouteTable routes;
  ardo::service_program::InstallRoutes(routes, *core);

  ardo::service::PrivateKeyHandle key(EVP_RSA_gen(1024));
  const auto enrolled =
      core->enrolment->Enrol(Request(key.get(), core->enrolment->IssueCode("ann")));
  if (enrolled.outcome != ardo::service::EnrolmentOutcome::kIssued) Die("enrolment failed");

  ConfirmationPeer* peer = confirmation_peer_open(
      settings->store_path.c_str(), (kFixtures + "/development-root/root_ca.pem").c_str());
  if (peer == nullptr) Die("the peer cannot open the store or the root");

  // The log lines of the route go to the operation log's writer (standard
  // error): out of the way of the figures.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);

  auto challenges = [&] {
    std::vector<Signed> all;
    for (int i = 0; i < verifies; ++i) {
      const auto challenge = core->confirmation->IssueChallenge("ann", "EUR 1.00");
      all.push_back(
          {challenge->nonce, Sign(key.get(), enrolled.serial, challenge->message_base64)});
    }
    return all;
  };
  auto microseconds_per_verify = [&](const Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / verifies;
  };
  std::vector<double> ours, library, theirs;
  for (int turn = 0; turn < turns; ++turn) {
    std::vector<ardo::service_program::HttpRequest> requests;
    for (const Signed& item : challenges()) {
      requests.push_back(
          {"POST", "/api/confirmation/verify",
           nlohmann::json{{"nonce", item.nonce}, {"signature", item.signature}}.dump(),
           "127.0.0.1"});
    }
    const auto service_start = Clock::now();
    for (const auto& request : requests) {
      if (routes.Answer(request).status != 200) Die("the service refused a good confirmation");
    }
    ours.push_back(microseconds_per_verify(service_start));

    const std::vector<Signed> for_library = challenges();
    const auto library_start = Clock::now();
    for (const Signed& item : for_library) {
      if (core->confirmation->Confirm(item.nonce, item.signature).outcome !=
          ardo::service::ConfirmationOutcome::kConfirmed) {
        Die("the library refused a good confirmation");
      }
    }
    library.push_back(microseconds_per_verify(library_start));

    const std::vector<Signed> for_peer = challenges();
    const std::int64_t now = core->clock();
    const auto peer_start = Clock::now();
    for (const Signed& item : for_peer) {
      if (confirmation_peer_confirm(peer, item.nonce.c_str(), item.signature.c_str(), now) != 1) {
        Die("the peer refused a good confirmation");
      }
    }
    theirs.push_back(microseconds_per_verify(peer_start));
  }
  confirmation_peer_close(peer);
  for (const auto& [name, figures] :
       {std::pair{"ardo-service route", &ours}, {"Confirm alone", &library}, {"C peer", &theirs}}) {
    std::printf("%-19s confirmation verify: median %.1f us (%.1f to %.1f over %d turns of %d)\n",
                name, Median(*figures), *std::min_element(figures->begin(), figures->end()),
                *std::max_element(figures->begin(), figures->end()), turns, verifies);
  }
  std::printf("ratio ardo-service / C peer, verifies per second: %.2fx (target >= 0.8x)\n",
              Median(theirs) / Median(ours));
  return 0;
}
