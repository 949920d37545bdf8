/*
 * Binds the JSON operations for login, enrolment, confirmation and revocation to the parts of
 * ServiceCore that carry them out. Post wraps each POST handler: it parses the body, and a
 * BadRequest thrown while fields are read becomes a logged 400. A store failure is not caught
 * there, so it passes on to RouteTable::Answer and becomes 503. Login yields the session that
 * requests for an enrolment code, a challenge or a revocation must carry.
 */
#include "programs/ardo-service/routes.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "programs/ardo-service/operation_log.h"
#include "service/sessions.h"
#include "service/users.h"

namespace ardo::service_program {
namespace {

using nlohmann::json;

// A request the service refuses to read: 400 with this reason.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Answer(HttpAnswer& response, int status, const json& body) {
  response.status = status;
  response.body = body.dump();
}

void Refuse(HttpAnswer& response, int status, const std::string& reason) {
  Answer(response, status, {{"error", reason}});
}

json Body(const HttpRequest& request) {
  // With exceptions turned off, parse returns a discarded value for malformed text. That is not an
  // object, so broken JSON, an empty body and a valid array such as [1] all end in the same 400.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) throw BadRequest("the body is not a JSON object");
  return body;
}

std::string Text(const json& body, const char* name, std::size_t longest) {
  const auto field = body.find(name);
  if (field == body.end() || !field->is_string()) {
    throw BadRequest(std::string("\"") + name + "\" must be a string");
  }
  std::string text = field->get<std::string>();
  // Counts bytes of UTF-8, not characters; exactly `longest` bytes still pass.
  if (text.size() > longest) throw BadRequest(std::string("\"") + name + "\" is too long");
  return text;
}

int Number(const json& body, const char* name, int lowest, int highest) {
  const auto field = body.find(name);
  // Compared as 64 bits before the narrowing to int: 4294967297 would become 1 as an int and pass
  // for a form. Numbers from 2^63 to 2^64 - 1 turn negative here and fail `lowest`, which is 0 or
  // 1 in every call. 2.0 is not an integer to the parser and is refused too.
  if (field == body.end() || !field->is_number_integer() || field->get<std::int64_t>() < lowest ||
      field->get<std::int64_t>() > highest) {
    throw BadRequest(std::string("\"") + name + "\" must be a whole number from " +
                     std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return field->get<int>();
}

constexpr std::size_t kLongestUser = service::kLongestUserName;
constexpr std::size_t kLongestHex = 512;
constexpr std::size_t kLongestPem = 16 * 1024;

const char* LoginOutcomeText(service::LoginOutcome outcome) {
  switch (outcome) {
    case service::LoginOutcome::kAccepted:
      return "accepted";
    case service::LoginOutcome::kSaltRefused:
      return "salt refused";
    case service::LoginOutcome::kRefused:
      return "login refused";
    case service::LoginOutcome::kNewMachineRefused:
      return "new machine refused";
    case service::LoginOutcome::kThrottled:
      return "too many failed logins";
  }
  // Reached only by a value with no case above, which then reads as a refusal.
  return "login refused";
}

// Shared end of both login routes. The line is logged before the outcome is sorted out, so
// refusals and throttling leave a trace as well as successes; the session goes only into the
// answer. Every outcome but kAccepted returns before the last statement, so one added later is
// refused unless it gets its own branch.
void AnswerLogin(HttpAnswer& response, const char* operation, const std::string& user, int form,
                 const service::LoginResult& result) {
  LogLine line(operation);
  line.Text("user", user).Number("form", form).Text("outcome", LoginOutcomeText(result.outcome));
  if (result.new_machine) line.Word("new_machine");
  line.Write();
  if (result.outcome == service::LoginOutcome::kThrottled) {
    response.headers.emplace_back("Retry-After", std::to_string(result.retry_after_s));
    Answer(response, 429,
           {{"error", LoginOutcomeText(result.outcome)}, {"retry_after_s", result.retry_after_s}});
    return;
  }
  if (result.outcome != service::LoginOutcome::kAccepted) {
    Refuse(response, 403, LoginOutcomeText(result.outcome));
    return;
  }
  Answer(response, 200, {{"session", result.session}, {"new_machine", result.new_machine}});
}

// The logged-in user of the request's "session", or a 401.
std::optional<std::string> SessionUser(ServiceCore& core, const json& body, HttpAnswer& response) {
  // On an empty result the response already holds the 401, so the caller must return and leave it
  // alone. A missing or overlong "session" is a 400 instead, thrown by Text.
  auto user = service::SessionUser(*core.store, Text(body, "session", 128), core.clock());
  if (!user) Refuse(response, 401, "not logged in");
  return user;
}

// A handler of a JSON body that also takes the client's address.
using ClientJsonHandler = std::function<void(const json&, const std::string& client, HttpAnswer&)>;
using JsonHandler = std::function<void(const json&, HttpAnswer&)>;

// A POST route of a JSON object; `operation` names it in the log.
RouteTable::Handler Post(const char* operation, ClientJsonHandler handler) {
  // `operation` is kept as a bare pointer for as long as the route exists, so it must be a string
  // literal or live as long.
  return
      [operation, handler = std::move(handler)](const HttpRequest& request, HttpAnswer& response) {
        try {
          handler(Body(request), request.client_address, response);
        } catch (const BadRequest& bad) {
          LogLine(operation).Text("bad_request", bad.what()).Write();
          Refuse(response, 400, bad.what());
        }
      };
}

// Adapts handlers with no use for the address to the other overload, so parsing and the 400 stay
// in one place. std::function accepts only what it can call, so a lambda's parameter count picks
// the overload.
RouteTable::Handler Post(const char* operation, JsonHandler handler) {
  return Post(operation, ClientJsonHandler([handler = std::move(handler)](
                                               const json& body, const std::string&,
                                               HttpAnswer& response) { handler(body, response); }));
}

}  // namespace

// The handlers keep a reference to `core`, so it must outlive `routes`, as it does in Serve.
void InstallRoutes(RouteTable& routes, ServiceCore& core) {
  // Says only that the process answers: it touches no store, so it stays 200 while /api/ready
  // reports 503.
  routes.Get(
      "/api/health",
      [](const HttpRequest&, HttpAnswer& response) {
        Answer(response, 200, {{"ok", true}});
      },
      RouteTable::Runs::kInEventLoop);

  // Readiness, for a load balancer: the store answers and takes writes.
  routes.Get("/api/ready", [&core](const HttpRequest&, HttpAnswer& response) {
    try {
      core.store->CheckWritable();
    } catch (const service::StoreError& failure) {
      LogLine("ready")
          .Text("error", std::string("store unavailable: ") + failure.what(), kLongestReason)
          .Write();
      Refuse(response, 503, failure.what());
      return;
    }
    Answer(response, 200, {{"ready", true}});
  });

  // A salt is random bytes and a MAC, and its log line only joins the log's
  // queue: nothing to wait for, so it costs no hand-over to a request thread.
  routes.Post("/api/salt",
              Post("salt",
                   [&core](const json&, HttpAnswer& response) {
                     // The body is ignored, but Post still asks for a JSON object, so a client
                     // sends at least {}.
                     const std::string salt = core.salts->Issue();
                     LogLine("salt").Word("issued").Write();
                     Answer(
                         response, 200,
                         {{"salt", salt}, {"expires_in_s", core.settings.login.salt_lifetime_s}});
                   }),
              RouteTable::Runs::kInEventLoop);

  routes.Post(
      "/api/login/envelope",
      Post("login/envelope", ClientJsonHandler([&core](const json& body, const std::string& client,
                                                       HttpAnswer& response) {
             // Read into locals first because the log line needs them too. The fields inside the
             // call below are read in no fixed order, so with several bad ones the client may be
             // told of any of them.
             const std::string user = Text(body, "user", kLongestUser);
             const int form = Number(body, "form", 1, 3);
             const auto result = core.envelope_login->LogIn(
                 user, client, Text(body, "salt", kLongestHex),
                 static_cast<service::EnvelopeForm>(form), Number(body, "key_index", 0, 19),
                 Text(body, "envelope", kLongestHex));
             AnswerLogin(response, "login/envelope", user, form, result);
           })));

  routes.Post(
      "/api/login/digest",
      Post("login/digest", ClientJsonHandler([&core](const json& body, const std::string& client,
                                                     HttpAnswer& response) {
             const std::string user = Text(body, "user", kLongestUser);
             const int form = Number(body, "form", 1, 3);
             // The result of DigestFormOf is dereferenced without a test, so the range 1 to 3
             // above must stay within the forms it knows.
             const auto result = core.digest_login->LogIn(
                 user, client, Text(body, "salt", kLongestHex), *service::DigestFormOf(form),
                 Text(body, "digest", kLongestHex));
             AnswerLogin(response, "login/digest", user, form, result);
           })));

  routes.Post("/api/enrolment/code",
              Post("enrolment/code", [&core](const json& body, HttpAnswer& response) {
                // The code is issued for the session's user; a "user" field in the body has no
                // effect.
                const auto user = SessionUser(core, body, response);
                if (!user) return;
                const std::string code = core.enrolment->IssueCode(*user);
                LogLine("enrolment/code").Text("user", *user).Word("issued").Write();
                Answer(response, 200,
                       {{"code", code}, {"expires_in_s", core.settings.enrolment_code_lifetime_s}});
              }));

  routes.Post(
      "/api/enrolment/request",
      Post("enrolment/request", [&core](const json& body, HttpAnswer& response) {
        const auto result = core.enrolment->Enrol(Text(body, "request", kLongestPem));
        const char* outcome = service::EnrolmentOutcomeText(result.outcome);
        LogLine line("enrolment/request");
        line.Text("user", result.user).Text("outcome", outcome);
        if (result.serial) line.Number("serial", result.serial);
        line.Write();
        // 500 is for a failure on the service's side and 403 for a refused code; any other outcome
        // without a certificate is a 400, including one added later.
        if (result.outcome == service::EnrolmentOutcome::kFailed) {
          Refuse(response, 500, outcome);
        } else if (result.outcome != service::EnrolmentOutcome::kIssued) {
          Refuse(response, result.outcome == service::EnrolmentOutcome::kCodeRefused ? 403 : 400,
                 outcome);
        } else {
          // The serial travels as a string because JavaScript numbers are exact only up to 2^53:
          // 9007199254740993 would arrive as 9007199254740992.
          Answer(
              response, 200,
              {{"certificate", result.certificate_pem}, {"serial", std::to_string(result.serial)}});
        }
      }));

  routes.Post("/api/confirmation/challenge",
              Post("confirmation/challenge", [&core](const json& body, HttpAnswer& response) {
                const auto user = SessionUser(core, body, response);
                if (!user) return;
                const auto challenge = core.confirmation->IssueChallenge(
                    *user, Text(body, "payment", service::Confirmation::kLongestPaymentText));
                if (!challenge) throw BadRequest("\"payment\" holds a zero byte");
                LogLine("confirmation/challenge").Text("user", *user).Word("issued").Write();
                Answer(response, 200,
                       {{"nonce", challenge->nonce}, {"message", challenge->message_base64}});
              }));

  routes.Post("/api/confirmation/verify",
              Post("confirmation/verify", [&core](const json& body, HttpAnswer& response) {
                // The client sends only the nonce and the signature. User, serial and payment come
                // from Confirm's result, so the caller learns the payment from the service.
                const auto result = core.confirmation->Confirm(
                    Text(body, "nonce", 64), Text(body, "signature", kLongestHex));
                const char* outcome = service::ConfirmationOutcomeText(result.outcome);
                LogLine("confirmation/verify")
                    .Text("user", result.user)
                    .Number("serial", result.serial)
                    .Text("outcome", outcome)
                    .Write();
                if (result.outcome != service::ConfirmationOutcome::kConfirmed) {
                  Refuse(response,
                         result.outcome == service::ConfirmationOutcome::kMalformed ? 400 : 403,
                         outcome);
                  return;
                }
                Answer(response, 200,
                       {{"confirmed", true},
                        {"serial", std::to_string(result.serial)},
                        {"payment", result.payment}});
              }));

  routes.Post("/api/certificate/revoke",
              Post("certificate/revoke", [&core](const json& body, HttpAnswer& response) {
                const auto user = SessionUser(core, body, response);
                if (!user) return;
                // 20 characters hold the largest 64-bit serial, 18446744073709551615.
                const std::string serial_text = Text(body, "serial", 20);
                const auto serial = service::ParseSerial(serial_text);
                if (!serial) throw BadRequest("\"serial\" must be a decimal serial number");
                // The && chain below stops at the first failure, so RevokeCertificate is not
                // called for an unknown serial or another user's certificate.
                const auto record = core.store->FindCertificate(*serial);
                // Only the certificate's own user may revoke it through the service.
                const bool revoked =
                    record && record->user == *user && core.store->RevokeCertificate(*serial);
                LogLine("certificate/revoke")
                    .Text("user", *user)
                    .Number("serial", *serial)
                    .Word(revoked ? "revoked" : "refused")
                    .Write();
                // An unknown serial, another user's certificate and a failed revocation get one
                // answer, so it does not tell which serials exist.
                if (!revoked) {
                  Refuse(response, 404, "no such certificate of this user");
                  return;
                }
                Answer(response, 200, {{"revoked", true}});
              }));
}

}  // namespace ardo::service_program
