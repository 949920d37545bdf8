// A real running ardo-service, fed by pages played through ardo-host: the
// whole road over HTTP, every bad request answered with a 4xx and a reason,
// and a log without secrets.
#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "service/bytes.h"
#include "service/sqlite_store.h"
#include "tests/service/host_pages.h"
#include "tests/service/service_process.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

// Asks the running service for a fresh salt. A bad status only records a failure, so the caller
// goes on; a reply object without the field gives an empty string.
std::string Salt(ServiceProcess& service) {
  const auto reply = service.Post("/api/salt", json::object());
  EXPECT_EQ(reply.status, 200);
  return reply.json.value("salt", "");
}

// The body of an envelope login. The form, salt and key named here are what the service is told,
// while the envelope was made apart from them by the page. The accepted logins pass the same
// values to both, and the refused ones make a single part disagree.
json Envelope(const std::string& user, const std::string& salt, int form, int key,
              const std::string& envelope) {
  return {
      {"user", user}, {"salt", salt}, {"form", form}, {"key_index", key}, {"envelope", envelope}};
}

TEST(ServiceServer, LoginsOverHttpAndOneAnswerForEveryRefusal) {
  ServiceProcess service;
  const std::string password = service.DemoPassword();
  PasswordPage page(password);
  // Gathers each text that must not turn up in the log. The check runs at the end, once the log
  // holds the refused requests as well as the accepted ones.
  std::vector<std::string> secrets = {password};
  for (int form = 1; form <= 3; ++form) {
    const std::string salt = Salt(service);
    // Forms 1, 2 and 3 go under keys 5, 6 and 7, so the key number never equals the form number
    // and a mix-up of the two would show.
    const std::string envelope = page.Envelope(form, salt, form + 4);
    const auto accepted =
        service.Post("/api/login/envelope", Envelope("demo", salt, form, form + 4, envelope));
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    // Form 1 comes first and reports no new machine, form 2 reports one, and form 3 then names the
    // machine form 2 recorded. An absent field reads as null, which equals neither true nor false,
    // so the field must be present in all three replies.
    EXPECT_EQ(accepted.json.value("new_machine", json()), form == 2)
        << "form 2 sees the machine first";
    // The accepted login used up the salt, so the very same body is now turned away for its salt,
    // with an error text other than the one for a wrong password.
    const auto replayed =
        service.Post("/api/login/envelope", Envelope("demo", salt, form, form + 4, envelope));
    EXPECT_EQ(replayed.status, 403);
    EXPECT_EQ(replayed.json.value("error", json()), "salt refused");
    // A reply without a session would add an empty string here. Since find("") matches at position
    // 0 of any log, the last loop would then fail rather than pass unnoticed.
    secrets.insert(secrets.end(), {salt, envelope, accepted.json.value("session", "")});
  }
  std::string salt = Salt(service);
  const std::string digest = page.Digest(2, salt);
  const auto digest_login = service.Post(
      "/api/login/digest", json{{"user", "demo"}, {"salt", salt}, {"form", 2}, {"digest", digest}});
  EXPECT_EQ(digest_login.status, 200) << digest_login.body;
  secrets.push_back(digest);

  // Wrong password, tampered envelope, wrong layout, unknown user: one answer.
  std::vector<ServiceProcess::Reply> refusals;
  salt = Salt(service);
  std::string tampered = page.Envelope(1, salt, 0);
  // Changes the character whatever it was: 'A' becomes 'B', and anything else becomes 'A'.
  tampered[7] = tampered[7] == 'A' ? 'B' : 'A';
  refusals.push_back(service.Post("/api/login/envelope", Envelope("demo", salt, 1, 0, tampered)));
  salt = Salt(service);
  // The envelope is laid out as form 1 but announced as form 3, with the right password, salt and
  // key.
  refusals.push_back(
      service.Post("/api/login/envelope", Envelope("demo", salt, 3, 0, page.Envelope(1, salt, 0))));
  salt = Salt(service);
  refusals.push_back(service.Post("/api/login/envelope",
                                  Envelope("nobody", salt, 1, 0, page.Envelope(1, salt, 0))));
  // From here on the page types the wrong password, so the refusals that need the right one have
  // to be gathered above this line.
  page.Retype(password + "x");
  salt = Salt(service);
  refusals.push_back(
      service.Post("/api/login/envelope", Envelope("demo", salt, 1, 0, page.Envelope(1, salt, 0))));
  salt = Salt(service);
  refusals.push_back(service.Post(
      "/api/login/digest",
      json{{"user", "demo"}, {"salt", salt}, {"form", 2}, {"digest", page.Digest(2, salt)}}));
  for (const auto& refusal : refusals) {
    EXPECT_EQ(refusal.status, 403);
    // Compares the raw body and not just the error field, so an extra field hinting at the cause
    // would fail too.
    EXPECT_EQ(refusal.body, R"({"error":"login refused"})");
  }

  const std::string log = service.LogText();
  EXPECT_NE(log.find("login/envelope user=\"demo\" form=2 outcome=\"accepted\" new_machine"),
            std::string::npos)
      << log;
  for (const std::string& secret : secrets)
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(ServiceServer, GuessesPastTheFreeFailuresAreAnswered429WithRetryAfter) {
  ServiceProcess service;
  // Draws a new salt for each guess, so that a guess is refused for its digest and not for a salt
  // already spent.
  const auto guess = [&] {
    return service.Post("/api/login/digest", json{{"user", "demo"},
                                                  {"salt", Salt(service)},
                                                  {"form", 2},
                                                  {"digest", std::string(40, '0')}});
  };
  // Five failures are free and get the ordinary 403. The sixth guess is the first to be held back,
  // and its wait of one second stands both in the header and in the body.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(guess().status, 403) << i;
  const auto held = guess();
  EXPECT_EQ(held.status, 429) << held.body;
  EXPECT_EQ(held.retry_after, "1");
  EXPECT_EQ(held.json["error"], "too many failed logins");
  EXPECT_EQ(held.json["retry_after_s"], 1);
}

// The session of an envelope login of form 1 as `user`; empty when refused.
std::string SessionOf(ServiceProcess& service, PasswordPage& page, const std::string& user) {
  const std::string salt = Salt(service);
  return service.Post("/api/login/envelope", Envelope(user, salt, 1, 2, page.Envelope(1, salt, 2)))
      .json.value("session", "");
}

TEST(ServiceServer, EnrolConfirmAndRevokeOverHttp) {
  ServiceProcess service;
  PasswordPage password_page(service.DemoPassword());
  const std::string session = SessionOf(service, password_page, "demo");
  ASSERT_FALSE(session.empty());

  // A session the service does not know gives 401, unlike the 403 for a code that was refused.
  EXPECT_EQ(service.Post("/api/enrolment/code", json{{"session", "0123"}}).status, 401);
  const auto code = service.Post("/api/enrolment/code", json{{"session", session}});
  ASSERT_EQ(code.status, 200);
  CertificatePage page;
  // The common name has to be that of the user whose session drew the code, here demo; the code
  // itself travels inside the signed request.
  const std::string request = page.Request("C=DE, O=Ardo, CN=demo", code.json.value("code", ""));
  const auto issued = service.Post("/api/enrolment/request", json{{"request", request}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  const auto reused = service.Post("/api/enrolment/request", json{{"request", request}});
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(reused.json.value("error", json()), "enrolment code unknown, used or expired");
  // The certificate goes into the page's own store here, because page.Sign below picks it by its
  // serial.
  EXPECT_EQ(page.Call("ImportCert", json::array({issued.json.value("certificate", "")})), 1);
  const std::string serial = issued.json.value("serial", "");

  // Opens a payment for the demo session. Of the reply, the message is what the page signs, and
  // the nonce is what verify uses to find the payment again, so the two must come from the same
  // challenge.
  auto challenge = [&](const std::string& payment) {
    const auto reply = service.Post("/api/confirmation/challenge",
                                    json{{"session", session}, {"payment", payment}});
    EXPECT_EQ(reply.status, 200);
    return reply.json;
  };
  json first = challenge("EUR 120.00 to Example Shop");
  const std::string signature = page.Sign(serial, first["message"]);
  const auto confirmed = service.Post("/api/confirmation/verify",
                                      json{{"nonce", first["nonce"]}, {"signature", signature}});
  EXPECT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(confirmed.json.value("payment", json()), "EUR 120.00 to Example Shop");
  EXPECT_EQ(service
                .Post("/api/confirmation/verify",
                      json{{"nonce", first["nonce"]}, {"signature", signature}})
                .json.value("error", json()),
            "nonce unknown, used or expired");

  EXPECT_EQ(
      service.Post("/api/certificate/revoke", json{{"session", session}, {"serial", "1"}}).status,
      404);
  // Another user may not revoke it: 404, and it still confirms.
  ASSERT_EQ(std::system(("printf 'Bob 2nd\\n' | " + Quoted(ServiceProgramPath()) +
                         " users add bob --password-stdin --settings " +
                         Quoted(service.SettingsPath()) + " 2>/dev/null")
                            .c_str()),
            0);
  // Bob was added by a separate run of the program on the same settings file. His login therefore
  // also shows that the running server sees a user added behind its back, without a restart.
  PasswordPage bob_page("Bob 2nd");
  const std::string bob_session = SessionOf(service, bob_page, "bob");
  ASSERT_FALSE(bob_session.empty());
  // Bob's session is good, yet he gets the same 404 as for serial 1 above, so the status does not
  // tell him that the certificate exists.
  EXPECT_EQ(
      service.Post("/api/certificate/revoke", json{{"session", bob_session}, {"serial", serial}})
          .status,
      404);
  json still = challenge("EUR 1.00");
  EXPECT_EQ(
      service
          .Post("/api/confirmation/verify",
                json{{"nonce", still["nonce"]}, {"signature", page.Sign(serial, still["message"])}})
          .status,
      200)
      << "still valid after another user's attempt";
  EXPECT_EQ(service.Post("/api/certificate/revoke", json{{"session", session}, {"serial", serial}})
                .status,
            200);
  // A challenge is still handed out after the revocation; the refusal comes at verify, where the
  // signature names the certificate.
  json late = challenge("EUR 9.99");
  const auto revoked = service.Post(
      "/api/confirmation/verify",
      json{{"nonce", late["nonce"]}, {"signature", page.Sign(serial, late["message"])}});
  EXPECT_EQ(revoked.status, 403);
  EXPECT_EQ(revoked.json.value("error", json()), "certificate revoked");
  const std::string log = service.LogText();
  EXPECT_EQ(log.find(code.json.value("code", "")), std::string::npos);
  EXPECT_EQ(log.find(session), std::string::npos);
}

TEST(ServiceServer, EveryBadRequestGetsA4xxWithAReasonAndTheServerStaysUp) {
  ServiceProcess service;
  struct Case {
    const char* path;
    std::string body;
    int status;
  };
  const std::string long_text(70000, 'a');
  // The statuses follow one scheme: 400 for a body of the wrong shape, type or range (form 4,
  // key_index 20 or -1, form 1.5 or "1"), 401 for an unknown session, 403 for a well-formed
  // request that is refused, 404 for an unknown path and 413 for a body that is too long.
  const Case cases[] = {
      {"/api/salt", "not json", 400},
      {"/api/salt", "[]", 400},
      {"/api/login/envelope", "not json", 400},
      {"/api/login/envelope", "[1,2]", 400},
      {"/api/login/envelope", R"({"user":"demo"})", 400},
      {"/api/login/envelope", R"({"user":"demo","salt":"00","form":4,"key_index":0,"envelope":""})",
       400},
      {"/api/login/envelope",
       R"({"user":"demo","salt":"00","form":1,"key_index":20,"envelope":""})", 400},
      {"/api/login/envelope",
       R"({"user":"demo","salt":"00","form":1,"key_index":-1,"envelope":""})", 400},
      {"/api/login/envelope",
       R"({"user":"demo","salt":"00","form":"1","key_index":0,"envelope":""})", 400},
      {"/api/login/envelope",
       R"({"user":"demo","salt":"00","form":1.5,"key_index":0,"envelope":""})", 400},
      {"/api/login/digest",
       R"({"user":")" + std::string(65, 'u') + R"(","salt":"","form":1,"digest":""})", 400},
      {"/api/login/digest", R"({"user":"demo","salt":"","form":1,"digest":""})", 403},
      {"/api/login/envelope", "{\"user\":\"" + long_text + "\"}", 413},
      {"/api/enrolment/request", R"({"request":"garbage"})", 400},
      {"/api/enrolment/request", R"({"request":7})", 400},
      {"/api/enrolment/code", R"({})", 400},
      {"/api/enrolment/code", R"({"session":""})", 401},
      {"/api/confirmation/verify", R"({"nonce":"00","signature":"AAAA"})", 403},
      {"/api/confirmation/challenge", R"({"session":"x","payment":"y"})", 401},
      {"/api/certificate/revoke", R"({"session":"x","serial":"y"})", 401},
      {"/api/nothing", "{}", 404},
      {"/api/login/envelope",
       "{\"user\":\"\\u0000\\n\",\"salt\":\"00\",\"form\":1,\"key_index\":0,\"envelope\":\"\"}",
       403},
  };
  for (const Case& c : cases) {
    const auto reply = service.Post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body.substr(0, 80) << " " << reply.body;
    // The reply to an oversized body need not carry a JSON reason, so only its status is checked.
    if (reply.status != 413) {
      // is_object() has to come first: value() throws on JSON of another type, which would end the
      // test instead of reporting the case.
      EXPECT_TRUE(reply.json.is_object() && reply.json.value("error", json()).is_string())
          << reply.body;
    }
  }
  // Many clients at once, some hostile, then an ordinary request still works.
  std::vector<std::thread> clients;
  // Eight threads send 20 cut-off bodies each, 160 in all. Their replies are not looked at; what
  // counts is that the salt request after them is still answered.
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&service] {
      ServiceProcess::Reply reply;
      for (int i = 0; i < 20; ++i)
        reply = service.Post("/api/login/digest", std::string("{\"x\":"));
    });
  }
  // Joined before anything else because the threads hold a reference to the service, and
  // destroying a std::thread that was not joined ends the program.
  for (auto& client : clients) client.join();
  EXPECT_EQ(service.Post("/api/salt", json::object()).status, 200);
  // This looks for the last case of the table. Its user name is a zero byte and a line feed,
  // written to the log as \x00\x0a, so a name can neither cut a log line short nor start a new
  // one.
  EXPECT_NE(service.LogText().find("user=\"\\x00\\x0a\""), std::string::npos)
      << "control characters of a user name are escaped";
}

}  // namespace
}  // namespace ardo::testing

namespace ardo::testing {
namespace {

// The command's own exit code, as the shell passes it on: exit(2) gives 2. Anything but a normal
// exit gives -1, which matches none of the codes compared for equality below.
int ExitStatusOf(const std::string& command) {
  const int status = std::system((command + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceCommandLine, InitMakesOnlyNewFoldersAndRevokeNamesAnIssuedSerial) {
  ServiceProcess service;
  const std::string program = Quoted(ServiceProgramPath());
  EXPECT_NE(ExitStatusOf(program + " --init " + Quoted(service.folder())), 0)
      << "an existing folder";
  EXPECT_NE(ExitStatusOf(program + " --init"), 0);
  // In turn: not a power of two, not a number, negative, 2^32 (which would become 0 if cut to 32
  // bits) and 1, which scrypt does not allow. Each must be caught before the folder is made.
  for (const char* scrypt_n : {"1000", "abc", "-4", "4294967296", "1"}) {
    const std::string folder = service.folder() + "-new";
    EXPECT_EQ(ExitStatusOf(program + " --init " + Quoted(folder) + " --scrypt-n " + scrypt_n), 2)
        << scrypt_n;
    EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing made for --scrypt-n " << scrypt_n;
  }
  const std::string settings = " --settings " + Quoted(service.folder() + "/ardo-service.json");
  {
    // The inner block closes this store before the commands below open the same database from
    // their own processes.
    auto store = service::SqliteStore::Open(service.folder() + "/service.db");
    ASSERT_TRUE(store->AddCertificate({77, "demo", "PEM", service::CertificateState::kValid, 1}));
  }
  EXPECT_EQ(ExitStatusOf(program + settings + " --revoke 78"), 1);
  // Twenty nines exceed 2^64 - 1, which is 18446744073709551615. The number must be refused and
  // not wrapped round to some other serial.
  EXPECT_EQ(ExitStatusOf(program + settings + " --revoke 99999999999999999999"), 1)
      << "beyond 64 bits";
  EXPECT_EQ(ExitStatusOf(program + settings + " --revoke 77"), 0);
  // Reads the state back from the database, since the exit code 0 alone does not prove that the
  // certificate was changed.
  EXPECT_EQ(
      service::SqliteStore::Open(service.folder() + "/service.db")->FindCertificate(77)->state,
      service::CertificateState::kRevoked);
  // The running service's own port is taken.
  EXPECT_EQ(ExitStatusOf(program + settings + " --port " + std::to_string(service.port())), 1)
      << "a port already taken";
}

}  // namespace
}  // namespace ardo::testing
