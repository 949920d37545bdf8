#include "programs/ardo-service/routes.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "programs/ardo-service/operation_log.h"
#include "service/sessions.h"

namespace ardo::service_program {
namespace {

using nlohmann::json;

// A request the service refuses to read: 400 with this reason.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Answer(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& reason) {
  Answer(response, status, {{"error", reason}});
}

json Body(const httplib::Request& request) {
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
  if (text.size() > longest) throw BadRequest(std::string("\"") + name + "\" is too long");
  return text;
}

int Number(const json& body, const char* name, int lowest, int highest) {
  const auto field = body.find(name);
  if (field == body.end() || !field->is_number_integer() || field->get<std::int64_t>() < lowest ||
      field->get<std::int64_t>() > highest) {
    throw BadRequest(std::string("\"") + name + "\" must be a whole number from " +
                     std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return field->get<int>();
}

constexpr std::size_t kLongestUser = 64;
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
  return "login refused";
}

void AnswerLogin(httplib::Response& response, const char* operation, const std::string& user,
                 int form, const service::LoginResult& result) {
  LogOperation(operation, "user=" + LogText(user) + " form=" + std::to_string(form) +
                              " outcome=\"" + LoginOutcomeText(result.outcome) + "\"" +
                              (result.new_machine ? " new_machine" : ""));
  if (result.outcome == service::LoginOutcome::kThrottled) {
    response.set_header("Retry-After", std::to_string(result.retry_after_s));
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
std::optional<std::string> SessionUser(ServiceCore& core, const json& body,
                                       httplib::Response& response) {
  auto user = service::SessionUser(*core.store, Text(body, "session", 128), core.clock());
  if (!user) Refuse(response, 401, "not logged in");
  return user;
}

// A handler of a JSON body that also takes the client's address.
using ClientJsonHandler =
    std::function<void(const json&, const std::string& client, httplib::Response&)>;
using JsonHandler = std::function<void(const json&, httplib::Response&)>;

httplib::Server::Handler Post(ClientJsonHandler handler) {
  return
      [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        try {
          handler(Body(request), request.remote_addr, response);
        } catch (const BadRequest& bad) {
          LogOperation(request.path, std::string("bad request: ") + bad.what());
          Refuse(response, 400, bad.what());
        }
      };
}

httplib::Server::Handler Post(JsonHandler handler) {
  return Post(
      [handler = std::move(handler)](const json& body, const std::string&,
                                     httplib::Response& response) { handler(body, response); });
}

}  // namespace

void InstallRoutes(httplib::Server& server, ServiceCore& core) {
  server.Get("/api/health", [](const httplib::Request&, httplib::Response& response) {
    Answer(response, 200, {{"ok", true}});
  });

  server.Post("/api/salt", [&core](const httplib::Request&, httplib::Response& response) {
    const std::string salt = core.salts->Issue();
    LogOperation("salt", "issued");
    Answer(response, 200, {{"salt", salt}, {"expires_in_s", core.settings.login.salt_lifetime_s}});
  });

  server.Post("/api/login/envelope",
              Post(ClientJsonHandler([&core](const json& body, const std::string& client,
                                             httplib::Response& response) {
                const std::string user = Text(body, "user", kLongestUser);
                const int form = Number(body, "form", 1, 3);
                const auto result = core.envelope_login->LogIn(
                    user, client, Text(body, "salt", kLongestHex),
                    static_cast<service::EnvelopeForm>(form), Number(body, "key_index", 0, 19),
                    Text(body, "envelope", kLongestHex));
                AnswerLogin(response, "login/envelope", user, form, result);
              })));

  server.Post("/api/login/digest",
              Post(ClientJsonHandler([&core](const json& body, const std::string& client,
                                             httplib::Response& response) {
                const std::string user = Text(body, "user", kLongestUser);
                const int form = Number(body, "form", 1, 3);
                const auto result = core.digest_login->LogIn(
                    user, client, Text(body, "salt", kLongestHex), *service::DigestFormOf(form),
                    Text(body, "digest", kLongestHex));
                AnswerLogin(response, "login/digest", user, form, result);
              })));

  server.Post("/api/enrolment/code", Post([&core](const json& body, httplib::Response& response) {
                const auto user = SessionUser(core, body, response);
                if (!user) return;
                const std::string code = core.enrolment->IssueCode(*user);
                LogOperation("enrolment/code", "user=" + LogText(*user) + " issued");
                Answer(response, 200,
                       {{"code", code}, {"expires_in_s", core.settings.enrolment_code_lifetime_s}});
              }));

  server.Post(
      "/api/enrolment/request", Post([&core](const json& body, httplib::Response& response) {
        const auto result = core.enrolment->Enrol(Text(body, "request", kLongestPem));
        const char* outcome = service::EnrolmentOutcomeText(result.outcome);
        LogOperation("enrolment/request",
                     "user=" + LogText(result.user) + " outcome=\"" + outcome + "\"" +
                         (result.serial ? " serial=" + std::to_string(result.serial) : ""));
        if (result.outcome == service::EnrolmentOutcome::kFailed) {
          Refuse(response, 500, outcome);
        } else if (result.outcome != service::EnrolmentOutcome::kIssued) {
          Refuse(response, result.outcome == service::EnrolmentOutcome::kCodeRefused ? 403 : 400,
                 outcome);
        } else {
          Answer(
              response, 200,
              {{"certificate", result.certificate_pem}, {"serial", std::to_string(result.serial)}});
        }
      }));

  server.Post("/api/confirmation/challenge",
              Post([&core](const json& body, httplib::Response& response) {
                const auto user = SessionUser(core, body, response);
                if (!user) return;
                const auto challenge = core.confirmation->IssueChallenge(
                    *user, Text(body, "payment", service::Confirmation::kLongestPaymentText));
                if (!challenge) throw BadRequest("\"payment\" holds a zero byte");
                LogOperation("confirmation/challenge", "user=" + LogText(*user) + " issued");
                Answer(response, 200,
                       {{"nonce", challenge->nonce}, {"message", challenge->message_base64}});
              }));

  server.Post(
      "/api/confirmation/verify", Post([&core](const json& body, httplib::Response& response) {
        const auto result = core.confirmation->Confirm(Text(body, "nonce", 64),
                                                       Text(body, "signature", kLongestHex));
        const char* outcome = service::ConfirmationOutcomeText(result.outcome);
        LogOperation("confirmation/verify", "user=" + LogText(result.user) +
                                                " serial=" + std::to_string(result.serial) +
                                                " outcome=\"" + outcome + "\"");
        if (result.outcome != service::ConfirmationOutcome::kConfirmed) {
          Refuse(response, result.outcome == service::ConfirmationOutcome::kMalformed ? 400 : 403,
                 outcome);
          return;
        }
        Answer(response, 200,
               {{"confirmed", true},
                {"serial", std::to_string(result.serial)},
                {"payment", result.payment}});
      }));

  server.Post(
      "/api/certificate/revoke", Post([&core](const json& body, httplib::Response& response) {
        const auto user = SessionUser(core, body, response);
        if (!user) return;
        const std::string serial_text = Text(body, "serial", 20);
        const auto serial = service::ParseSerial(serial_text);
        if (!serial) throw BadRequest("\"serial\" must be a decimal serial number");
        const auto record = core.store->FindCertificate(*serial);
        // Only the certificate's own user may revoke it through the service.
        const bool revoked =
            record && record->user == *user && core.store->RevokeCertificate(*serial);
        LogOperation("certificate/revoke", "user=" + LogText(*user) + " serial=" + serial_text +
                                               (revoked ? " revoked" : " refused"));
        if (!revoked) {
          Refuse(response, 404, "no such certificate of this user");
          return;
        }
        Answer(response, 200, {{"revoked", true}});
      }));
}

}  // namespace ardo::service_program
