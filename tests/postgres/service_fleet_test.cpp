// Three ardo-service instances on one PostgreSQL database under load from 8
// clients each: salts, logins, enrolments and confirmations begun at one
// instance, finished at a second and replayed at the third; the same salt,
// code and nonce sent to all three at once; and the database restarted in
// the middle of a run. Every single-use item is accepted exactly once, no
// issued certificate is lost, and no answer is other than expected (503,
// "store unavailable", only while the database is down).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "service/postgres/postgres_store.h"
#include "tests/postgres/postgres_server.h"
#include "tests/postgres/service_fleet.h"

namespace ardo::testing {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// Round uses offsets 0, 1 and 2 for begin, finish and replay, so three instances are the fewest
// that keep those steps apart.
constexpr int kInstances = 3;
constexpr int kClientsPerInstance = 8;
// Every client keeps a connection to every instance, and each connection
// holds a request thread: enough threads for all clients at every instance.
constexpr int kThreadsPerInstance = kInstances * kClientsPerInstance + 4;

// What the clients saw, across threads.
struct Tally {
  // Guards the two vectors while client threads run; the counters are atomic and need no lock. The
  // checks read the vectors without it, after the threads have been joined.
  std::mutex mutex;
  std::vector<std::string> unexpected;  // status, path and answer
  // Added as soon as a certificate is issued, even if its round fails later, so the loss check
  // covers unfinished rounds too.
  std::vector<std::uint64_t> serials;   // certificates issued
  std::atomic<int> requests{0};
  std::atomic<int> unavailable{0};     // 503s
  std::atomic<int> accepted_twice{0};  // a replay that was accepted
  // Counts only rounds in which every step and every replay was answered as expected.
  std::atomic<int> rounds{0};
};

// One client thread's round: each step at instance `first`, finished at the
// next and replayed at the one after. False when a step was refused for the
// store being unavailable (allowed only when `database_may_be_down`).
class Round {
 public:
  // Keeps references to the clients and the tally, so both must outlive the round.
  Round(std::vector<ServiceClient>& clients, int first, Tally& tally, bool database_may_be_down)
      : clients_(clients), first_(first), tally_(tally), may_be_down_(database_may_be_down) {}

  // Sends nine requests when all goes well: six steps that must succeed and three replays that
  // must be refused. Each step needs a value from an earlier answer, so the first failure ends the
  // round.
  bool Run(const ClientKey& key, const std::string& password) {
    const auto salt = Step(0, "/api/salt", json::object(), 200);
    if (!salt) return false;
    const json login = {{"user", "demo"},
                        {"salt", (*salt)["salt"]},
                        {"form", 2},
                        {"digest", DigestForm2((*salt)["salt"], password)}};
    const auto session = Step(1, "/api/login/digest", login, 200);
    // The replay sends the very same body, so a 403 can only come from the salt having been used
    // at another instance, which this one must learn through the shared database.
    if (!session || !Replay(2, "/api/login/digest", login)) return false;
    const json with_session = {{"session", (*session)["session"]}};
    const auto code = Step(0, "/api/enrolment/code", with_session, 200);
    if (!code) return false;
    const json request = {{"request", key.Request("demo", (*code)["code"])}};
    const auto certificate = Step(1, "/api/enrolment/request", request, 200);
    if (!certificate) return false;
    // The serial arrives as decimal text and is needed as a number, both for the tally and for the
    // signature's first 8 bytes.
    const std::uint64_t serial = std::stoull((*certificate)["serial"].get<std::string>());
    {
      std::lock_guard lock(tally_.mutex);
      tally_.serials.push_back(serial);
    }
    if (!Replay(2, "/api/enrolment/request", request)) return false;
    const auto challenge = Step(0, "/api/confirmation/challenge",
                                {{"session", (*session)["session"]}, {"payment", "EUR 10"}}, 200);
    if (!challenge) return false;
    // Signed with the key that was certified above, and under that certificate's serial, which
    // ties the two flows together.
    const json verify = {{"nonce", (*challenge)["nonce"]},
                         {"signature", key.Sign(serial, (*challenge)["message"])}};
    if (!Step(1, "/api/confirmation/verify", verify, 200) ||
        !Replay(2, "/api/confirmation/verify", verify)) {
      return false;
    }
    ++tally_.rounds;
    return true;
  }

 private:
  // Wraps round the instances: with `first` 2, offsets 0, 1 and 2 reach instances 2, 0 and 1.
  ServiceClient& At(int offset) {
    return clients_[static_cast<std::size_t>((first_ + offset) % kInstances)];
  }
  // Returns the answer's JSON when the status is the expected one, else nothing. A 503 is
  // tolerated only if the round allows it and the error text matches; everything else is recorded
  // as unexpected, including status 0 from a broken connection.
  std::optional<json> Step(int offset, const std::string& path, const json& body, int expected) {
    const Reply reply = At(offset).Post(path, body);
    ++tally_.requests;
    if (reply.status == expected) return reply.json;
    if (reply.status == 503 && may_be_down_ &&
        reply.json.value("error", "") == "store unavailable") {
      ++tally_.unavailable;
      return std::nullopt;
    }
    // An accepted replay is counted here and also listed as unexpected below, so the failure
    // message shows its path and answer.
    if (expected == 403 && reply.status == 200) ++tally_.accepted_twice;
    std::lock_guard lock(tally_.mutex);
    tally_.unexpected.push_back(std::to_string(reply.status) + " " + path + " " +
                                reply.json.dump());
    return std::nullopt;
  }
  // True means the replay was refused with 403. False covers both an accepted replay and a
  // tolerated 503; the tally tells them apart.
  bool Replay(int offset, const std::string& path, const json& body) {
    return Step(offset, path, body, 403).has_value();
  }

  std::vector<ServiceClient>& clients_;
  int first_;
  Tally& tally_;
  bool may_be_down_;
};

class ServiceFleetTest : public ::testing::Test {
 protected:
  ServiceFleetTest()
      : database_(server_.CreateDatabase("fleet")),
        fleet_(kInstances, database_, kThreadsPerInstance) {}

  // These clients keep their connections alive, so each occupies a request thread at its instance
  // for as long as it lives.
  std::vector<ServiceClient> ClientsOfEveryInstance() {
    std::vector<ServiceClient> clients;
    for (int i = 0; i < kInstances; ++i) clients.emplace_back(fleet_.port(i), true);
    return clients;
  }

  // Runs `body(thread, clients, key)` on 8 client threads per instance.
  template <typename Body>
  void OnEveryClient(Body body) {
    // Each thread has its own clients and its own key, so nothing but the tally and what `body`
    // captures is shared. `body` is captured by reference, which holds because all threads are
    // joined before returning.
    std::vector<std::thread> threads;
    for (int t = 0; t < kInstances * kClientsPerInstance; ++t) {
      threads.emplace_back([this, t, &body] {
        std::vector<ServiceClient> clients = ClientsOfEveryInstance();
        const ClientKey key;
        body(t, clients, key);
      });
    }
    for (auto& thread : threads) thread.join();
  }

  // Looks the serials up directly in the database, not through an instance, so an instance's own
  // memory cannot hide a lost row. Call it only after the client threads have ended.
  void ExpectNoCertificateLost() {
    auto store = service::PostgresStore::Open(database_, 1);
    int lost = 0;
    for (const std::uint64_t serial : tally_.serials)
      lost += store->FindCertificate(serial) ? 0 : 1;
    EXPECT_EQ(lost, 0) << "of " << tally_.serials.size() << " certificates issued";
    // adjacent_find sees only neighbours, so the list is sorted first: 7, 9, 7 becomes 7, 7, 9 and
    // the repeat is found.
    std::sort(tally_.serials.begin(), tally_.serials.end());
    EXPECT_EQ(std::adjacent_find(tally_.serials.begin(), tally_.serials.end()),
              tally_.serials.end())
        << "a serial number issued twice";
  }

  void ExpectOnlyExpectedAnswers() {
    EXPECT_EQ(tally_.accepted_twice, 0);
    // The message is built only when the expectation fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(tally_.unexpected.empty())
        << tally_.unexpected.size() << " unexpected answers, first: " << tally_.unexpected.front();
  }

  // Stops the fleet here because the destructor discards the result of Stop(). The summary is
  // printed only if rounds ran; requests sent straight through a client are not counted.
  void TearDown() override {
    if (tally_.requests > 0) {
      std::printf("requests %d, whole rounds %d, certificates %zu, answered 503 %d\n",
                  tally_.requests.load(), tally_.rounds.load(), tally_.serials.size(),
                  tally_.unavailable.load());
    }
    EXPECT_TRUE(fleet_.Stop()) << "an instance ended badly:\n" << fleet_.LogText(0);
  }

  // The order of these members matters. The server must exist before the database is created and
  // the fleet started on it, and destruction runs in reverse, so the instances end before their
  // database does.
  PostgresServer server_;
  std::string database_;
  ServiceFleet fleet_;
  Tally tally_;
};

// 24 clients with 12 rounds each make 288 rounds. At nine requests a round that is 2592, above the
// 2000 demanded below, which shows that the load really took place.
TEST_F(ServiceFleetTest, SingleUseHoldsAcrossInstancesUnderLoad) {
  constexpr int kRounds = 12;
  OnEveryClient([&](int t, std::vector<ServiceClient>& clients, const ClientKey& key) {
    for (int round = 0; round < kRounds; ++round) {
      // The starting instance moves on with each round: client 4 begins at 1, then 2, then 0. All
      // instances thus take every role, and the clients are spread evenly.
      Round(clients, (t + round) % kInstances, tally_, false).Run(key, fleet_.password());
    }
  });
  ExpectOnlyExpectedAnswers();
  EXPECT_EQ(tally_.rounds, kInstances * kClientsPerInstance * kRounds);
  EXPECT_GE(tally_.requests, 2000);
  ExpectNoCertificateLost();
}

// The same salt (with its digest), enrolment request and signed nonce sent
// to all three instances at the same moment: one is accepted, two refused.
TEST_F(ServiceFleetTest, TheSameItemAtAllThreeAtOnceIsAcceptedOnce) {
  std::vector<ServiceClient> clients = ClientsOfEveryInstance();
  const ClientKey key;
  const std::string password = fleet_.password();
  // Fetches a new salt on every call, so each body built from it is a login not yet used.
  auto login = [&](ServiceClient& client) {
    const std::string salt = client.Post("/api/salt", json::object()).json["salt"];
    return json{
        {"user", "demo"}, {"salt", salt}, {"form", 2}, {"digest", DigestForm2(salt, password)}};
  };
  const json session = {
      {"session", clients[0].Post("/api/login/digest", login(clients[0])).json["session"]}};
  // One enrolment up front supplies the serial that the confirmation case signs under; the
  // enrolment case makes further requests with the same key.
  const std::string enrolled_serial =
      clients[0]
          .Post(
              "/api/enrolment/request",
              {{"request",
                key.Request("demo", clients[0].Post("/api/enrolment/code", session).json["code"])}})
          .json["serial"];
  const std::uint64_t serial = std::stoull(enrolled_serial);

  struct Case {
    const char* path;
    // Builds a fresh single-use item for each call; the captured clients are used only between
    // bursts, on the test's own thread.
    std::function<json()> make;
  };
  const Case cases[] = {
      {"/api/login/digest", [&] { return login(clients[1]); }},
      {"/api/enrolment/request",
       [&] {
         return json{
             {"request",
              key.Request("demo", clients[2].Post("/api/enrolment/code", session).json["code"])}};
       }},
      {"/api/confirmation/verify",
       [&] {
         const json challenge = clients[1]
                                    .Post("/api/confirmation/challenge",
                                          {{"session", session["session"]}, {"payment", "EUR 1"}})
                                    .json;
         return json{{"nonce", challenge["nonce"]},
                     {"signature", key.Sign(serial, challenge["message"])}};
       }},
  };
  // 25 items in each of the three cases, sent to three instances, make 225 competing requests.
  constexpr int kItems = 25;
  for (const Case& item_case : cases) {
    for (int item = 0; item < kItems; ++item) {
      const json body = item_case.make();
      std::atomic<int> accepted{0};
      std::atomic<int> refused{0};
      // Holds every sender until all three are ready, so that the requests overlap instead of
      // arriving one by one.
      std::barrier start(kInstances);
      std::vector<std::thread> senders;
      for (int i = 0; i < kInstances; ++i) {
        senders.emplace_back([&, i] {
          ServiceClient own(fleet_.port(i));
          start.arrive_and_wait();
          // A status that is neither 200 nor 403 leaves `accepted` and `refused` together short of
          // 3, so one of the asserts below fails.
          const int status = own.Post(item_case.path, body).status;
          (status == 200 ? accepted : status == 403 ? refused : tally_.accepted_twice)++;
        });
      }
      for (auto& sender : senders) sender.join();
      ASSERT_EQ(accepted, 1) << item_case.path << " item " << item;
      ASSERT_EQ(refused, 2) << item_case.path << " item " << item;
    }
  }
}

// Rounds run without pause while the database goes away and returns. A step may fail with 503
// during that time, but replays must still be refused and issued certificates must survive.
TEST_F(ServiceFleetTest, InstancesRecoverFromADatabaseRestartAndAcceptNothingTwice) {
  std::atomic<bool> stopping{false};
  std::atomic<bool> restarted{false};
  // Sized once, since atomics can be neither copied nor moved, and indexed by the instance at
  // which a round began.
  std::vector<std::atomic<int>> rounds_after_restart(kInstances);
  // The database stops after 1 second, stays down for at least half a second, and the clients go
  // on for 2 seconds after its return. This gives time before, during and after the outage.
  std::thread restarter([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server_.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server_.Start();
    restarted = true;
    // Bounded: the clients stop two seconds after the database is back.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopping = true;
  });
  OnEveryClient([&](int t, std::vector<ServiceClient>& clients, const ClientKey& key) {
    // The limit of 400 rounds ends a fast client even if `stopping` is not yet set.
    for (int round = 0; !stopping && round < 400; ++round) {
      const int first = (t + round) % kInstances;
      // Read before the round starts, so a round that began before the restart was complete does
      // not count as proof of recovery.
      const bool after = restarted;
      if (!Round(clients, first, tally_, true).Run(key, fleet_.password())) {
        // As a page would: not at once again while the store is unavailable.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (after) {
        ++rounds_after_restart[static_cast<std::size_t>(first)];
      }
    }
  });
  restarter.join();
  ExpectOnlyExpectedAnswers();
  EXPECT_GT(tally_.unavailable, 0) << "the restart went unnoticed: the test proves nothing";
  // Checked for each instance, since a total could hide one that never reconnected.
  for (int i = 0; i < kInstances; ++i) {
    EXPECT_GT(rounds_after_restart[static_cast<std::size_t>(i)], 0)
        << "no whole round begun at instance " << i << " after the restart";
  }
  ExpectNoCertificateLost();
}

// Runs one instance through an operator's steps: a user added by command while it serves, a
// database that stops answering without closing its connections, and a return to normal.
TEST(ServiceOnPostgres, UsersFromTheCommandLineReadinessAndAFrozenDatabaseAnswered503) {
  PostgresServer server;
  ServiceFleet fleet(1, server.CreateDatabase("operations"), 4);
  ServiceClient client(fleet.port(0));
  EXPECT_EQ(client.Get("/api/ready").status, 200);

  // The file ends in a newline, but the login below digests the password without it, so the login
  // succeeds only if the command leaves the newline out.
  std::ofstream(fleet.FolderFile("ann-password")) << "Ann's 1st\n";
  ASSERT_EQ(fleet.RunProgram({"users", "add", "ann", "--digest-form", "2", "--password-file",
                              fleet.FolderFile("ann-password")}),
            0);
  const std::string salt = client.Post("/api/salt", json::object()).json.value("salt", "");
  const Reply login = client.Post(
      "/api/login/digest",
      {{"user", "ann"}, {"salt", salt}, {"form", 2}, {"digest", DigestForm2(salt, "Ann's 1st")}});
  ASSERT_EQ(login.status, 200) << "a user the command wrote, seen by the running instance";
  const json session = {{"session", login.json["session"]}};

  // The session is obtained before the freeze, so the request below has a valid one and fails for
  // the database alone.
  server.Freeze();
  // Both requests run on another thread, in the order written, so that this one can limit the
  // wait. A request without an answer for 30 seconds would come back as status 0 and fail the 503
  // checks.
  auto asked = std::async(std::launch::async, [&] {
    return std::pair{client.Post("/api/enrolment/code", session), client.Get("/api/ready")};
  });
  const bool answered = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Thaw before asserting: a failed assert leaves the test, and the future's destructor then waits
  // for the requests, which may need the database to finish.
  server.Thaw();
  ASSERT_TRUE(answered) << "a request waited for the frozen database";
  const auto [code, ready] = asked.get();
  EXPECT_EQ(code.status, 503) << code.json.dump();
  EXPECT_EQ(code.json.value("error", ""), "store unavailable");
  EXPECT_EQ(ready.status, 503) << ready.json.dump();

  // The session from before the freeze is used again, so the outage must not have cost the user
  // the login.
  EXPECT_EQ(client.Post("/api/enrolment/code", session).status, 200) << "back once it thaws";
  EXPECT_EQ(client.Get("/api/ready").status, 200);
  EXPECT_EQ(fleet.RunProgram({"users", "remove", "ann"}), 0);
  EXPECT_TRUE(fleet.Stop());
}

}  // namespace
}  // namespace ardo::testing
