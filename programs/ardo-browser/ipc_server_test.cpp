// The UI end of the socket against a real client and against a peer that
// misbehaves: neither may hang or crash the UI's main loop.
#include "programs/ardo-browser/ipc_server.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "programs/ardo-browser/ipc_client.h"

namespace ardo::browser {
namespace {

class IpcServerTest : public ::testing::Test {
 protected:
  IpcServerTest() {
    std::string error;
    server_ = IpcServer::Start(
        [this](uint64_t, const ipc::Request& request) -> std::optional<ipc::Reply> {
          ++handled_;
          if (!ipc::ExpectsReply(request)) return std::nullopt;
          ipc::Reply reply;
          reply.value.kind = ipc::ValueKind::kString;
          reply.value.text.assign(ipc::kMaxStringBytes, 'a');
          return reply;
        },
        [this](uint64_t) { ++closed_; }, &error);
    EXPECT_NE(server_, nullptr) << error;
  }

  // Runs the main loop until `done` or a few seconds have passed.
  template <class Done>
  void Spin(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  int RawConnect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", server_->socket_path().c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
  }

  std::unique_ptr<IpcServer> server_;
  int handled_ = 0;
  int closed_ = 0;
};

TEST_F(IpcServerTest, SocketIsPrivateAndAnswersACall) {
  struct stat info {};
  ASSERT_EQ(stat(server_->directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The client blocks for its answer: it runs beside the main loop.
  auto answer = std::async(std::launch::async, [path = server_->socket_path()] {
    IpcClient client(path);
    return client.Call(ipc::GetProperty{1, 0});
  });
  Spin([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto reply = answer.get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value.text.size(), ipc::kMaxStringBytes);
}

TEST_F(IpcServerTest, APeerThatNeverReadsItsAnswersIsDroppedNotWaitedFor) {
  int fd = RawConnect();
  std::string packet = ipc::EncodeRequest(ipc::GetProperty{1, 0});
  // Far more answers than the socket holds; the main loop must stay free.
  int sent = 0;
  for (; sent < 2000; ++sent) {
    if (send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
  }
  ASSERT_GT(sent, 50);
  // A blocked send would keep the main loop from ever returning: fail then
  // rather than hang.
  static std::atomic<bool> finished{false};
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    if (!finished) {
      std::fputs("the server blocked on a peer that does not read its answers\n", stderr);
      std::_Exit(1);
    }
  }).detach();
  Spin([&] { return closed_ == 1; });
  finished = true;
  EXPECT_EQ(closed_, 1);
  EXPECT_LT(handled_, sent);
  close(fd);
}

TEST_F(IpcServerTest, MalformedAndOversizedPacketsEndOnlyThatConnection) {
  int bad = RawConnect();
  int big = RawConnect();
  const char garbage[] = "\x7f garbage";
  send(bad, garbage, sizeof(garbage), MSG_NOSIGNAL);
  std::string oversized(ipc::kMaxMessageBytes + 1, '\x01');
  send(big, oversized.data(), oversized.size(), MSG_NOSIGNAL);
  Spin([&] { return closed_ == 2; });
  EXPECT_EQ(closed_, 2);
  EXPECT_EQ(handled_, 0);
  close(bad);
  close(big);
}

}  // namespace
}  // namespace ardo::browser
