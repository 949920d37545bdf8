// The headless host's protocol: bad input gets one clear error line and the
// host keeps serving.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/host_process.h"

namespace ardo::testing {
namespace {

using nlohmann::json;

TEST(HostProtocol, BadRequestsGetAnErrorAndTheHostGoesOn) {
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  // Each pair is a raw line and a fragment of the error it must bring. Several of them need the
  // "pwd" element made above: its name is already taken, and its methods and properties are what
  // the later lines misuse. The number 4294967296 is two to the power of 32, one more than 32 bits
  // can hold.
  const std::vector<std::pair<std::string, std::string>> bad_lines = {
      {"not json at all", "not JSON"},
      {"[1,2,3]", "a request is a JSON object"},
      {R"({"id":1})", "\"op\" must be a string"},
      {R"({"id":1,"op":"fly"})", "unknown op"},
      {R"({"id":1,"op":"call","element":"nobody","method":"ClearText"})", "no element"},
      {R"({"id":1,"op":"create","element":"x","plugin":"NoSuchPlugin"})", "no plug-in"},
      {R"({"id":1,"op":"create","element":"x","plugin":"../ArdoPassword"})", "no plug-in"},
      {R"({"id":1,"op":"create","element":"pwd","plugin":"ArdoPassword"})", "exists already"},
      {R"({"id":1,"op":"create","element":"y","plugin":"ArdoPassword","arguments":{"w":5}})",
       "must be a string"},
      {R"({"id":1,"op":"call","element":"pwd","method":"GetPassword"})", "not a method"},
      {R"({"id":1,"op":"call","element":"pwd","method":"SetSalt","args":[7]})", "wrong type"},
      {R"({"id":1,"op":"call","element":"pwd","method":"SetSalt","args":["a","b"]})",
       "wrong number"},
      {R"({"id":1,"op":"call","element":"pwd","method":"SetSalt","args":[{"a":1}]})",
       "is not a string"},
      {R"({"id":1,"op":"call","element":"pwd","method":"SetSalt","args":[4294967296]})", "32 bits"},
      {R"({"id":1,"op":"call","element":"pwd","method":"SetSalt","args":"00"})",
       "must be an array"},
      {R"({"id":1,"op":"get","element":"pwd","property":"m_bSaltData"})", "not a property"},
      {R"({"id":1,"op":"set","element":"pwd","property":"Version","value":"1"})", "read-only"},
      {R"({"id":1,"op":"user","element":"pwd","action":"dance"})", "unknown user action"},
      {R"({"id":1,"op":"user","element":"pwd","action":"keyup","keyCode":-1})", "keyCode"},
  };
  // SendLine passes the text as it stands, while Send would add an id and could not send broken
  // JSON.
  for (const auto& [line, error] : bad_lines) {
    json reply = host.SendLine(line);
    EXPECT_FALSE(reply["ok"].get<bool>()) << line;
    EXPECT_NE(reply.value("error", "").find(error), std::string::npos)
        << line << " -> " << reply.dump();
  }
  // A good request after all the bad ones shows that the host and its element still work.
  EXPECT_EQ(host.Ok({{"op", "get"}, {"element", "pwd"}, {"property", "Version"}}), 1203);
  EXPECT_EQ(host.Finish(), 0);
}

TEST(HostProtocol, DeeplyNestedRequestsAreRefusedNotFollowed) {
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  // At 400,000 characters the line is far below the 1 MiB limit, so the depth is what gets it
  // refused and not the length.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& line :
       {R"({"op":"plugins","id":)" + deep + "}",
        R"({"id":1,"op":"call","element":"pwd","method":"SetSalt","args":)" + deep + "}"}) {
    json reply = host.SendLine(line);
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_NE(reply.value("error", "").find("nested deeper"), std::string::npos) << reply.dump();
  }
  // The request object is the first level: 64 levels pass, 65 do not.
  for (const auto& [levels, accepted] : {std::pair{64, true}, std::pair{65, false}}) {
    // One bracket pair fewer than the level count, because the enclosing object takes a level: 63
    // pairs make 64 levels and 64 pairs make 65.
    const std::string id = std::string(static_cast<std::size_t>(levels - 1), '[') +
                           std::string(static_cast<std::size_t>(levels - 1), ']');
    json reply = host.SendLine(R"({"op":"plugins","id":)" + id + "}");
    EXPECT_EQ(reply["ok"].get<bool>(), accepted) << levels << " levels: " << reply.dump();
  }
  // Arrays and object are spelled out because nlohmann::json may read nested braces as an object.
  // The line goes through SendLine, since Send would replace this id with its own number.
  json nested_id = json::array({json::array({json::object({{"a", json::array({1})}})})});
  EXPECT_EQ(host.SendLine(json{{"id", nested_id}, {"op", "plugins"}}.dump())["id"], nested_id)
      << "ordinary nesting is still echoed";
  EXPECT_EQ(host.Ok({{"op", "get"}, {"element", "pwd"}, {"property", "Version"}}), 1203);
  EXPECT_EQ(host.Finish(), 0);
}

TEST(HostProtocol, ErrorsNeverEchoTypedText) {
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  // Three ways to break the JSON after the typed text: a byte that is not UTF-8, a line that stops
  // inside the string, and an escape that does not exist.
  for (const std::string& line : {
           std::string(R"({"op":"user","element":"pwd","action":"type","text":"hunter2)") +
               "\xff\"}",
           std::string(R"({"op":"user","element":"pwd","action":"type","text":"hunter2)"),
           std::string(R"({"op":"user","element":"pwd","action":"type","text":"hunter2\q"})"),
       }) {
    json reply = host.SendLine(line);
    EXPECT_FALSE(reply["ok"].get<bool>());
    // The replace handler keeps dump from throwing if the reply itself holds bytes that are not
    // UTF-8.
    std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_NE(reply.value("error", "").find("not JSON"), std::string::npos) << text;
    // Looks for a shorter piece than was sent, so an error quoting just part of the text is caught
    // too.
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
  }
  // Zero means that none of the refused lines put a character into the field.
  EXPECT_EQ(host.Ok({{"op", "call"}, {"element", "pwd"}, {"method", "GetInputInfo"}}), 0);
}

// The rw memory of a process (its heap, stacks and data), as root may read it
// through /proc.
std::string ProcessMemory(pid_t pid) {
  // Takes the address ranges from maps and reads them from mem, where the file offset is the
  // address. The process has to be alive, and its memory can change during the reading, so callers
  // should leave it idle.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string memory;
  for (std::string entry; std::getline(maps, entry);) {
    unsigned long start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(entry.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
    // Permissions look like "rw-p", so the first two letters select the regions that are both
    // readable and writable.
    if (permissions[0] != 'r' || permissions[1] != 'w') continue;
    // Larger regions are a sanitizer's shadow memory, reserved, not heap.
    if (end - start > (1ul << 30)) continue;
    std::string region(end - start, '\0');
    // A failed read leaves the stream in an error state in which the next seek and read would do
    // nothing. Clearing it lets one unreadable region be passed over without losing the rest.
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(start));
    mem.read(region.data(), static_cast<std::streamsize>(region.size()));
    // Keeps what did arrive, even if the region could be read only in part.
    if (mem.gcount() > 0) memory.append(region, 0, static_cast<std::size_t>(mem.gcount()));
  }
  return memory;
}

TEST(HostProtocol, NoCopyOfTypedTextOutlivesClearText) {
  if (geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root";
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  // Markers built at run time, so this test's own text holds no copy.
  const std::string typed = "Ty" + std::string("ped-") + std::to_string(getpid()) + "-zq";
  const std::string malformed = "Mal" + std::string("formed-") + std::to_string(getpid()) + "-zq";
  host.Ok({{"op", "user"}, {"element", "pwd"}, {"action", "type"}, {"text", typed}});
  // Three malformed type requests: the parser's errors read the text.
  for (const std::string& ending :
       {std::string("\xff\"}"), std::string(""), std::string("\\q\"}")}) {
    // The marker goes through the parser's error path here, while the one typed above went through
    // a good request, so both ways of handling text are covered.
    EXPECT_FALSE(host.SendLine(R"({"op":"user","element":"pwd","action":"type","text":")" +
                               malformed + ending)["ok"]
                     .get<bool>());
  }
  host.Ok({{"op", "call"}, {"element", "pwd"}, {"method", "ClearText"}});
  for (int i = 0; i < 20; ++i) host.Ok({{"op", "plugins"}});

  // Each request has been answered by now, so the host is waiting for input. Its memory must be
  // read before Finish, as it is gone afterwards.
  const std::string memory = ProcessMemory(host.pid());
  // Without this an unreadable process would pass, because nothing can be found in an empty
  // string.
  ASSERT_GT(memory.size(), 0u);
  EXPECT_EQ(memory.find(typed), std::string::npos) << "the typed text is still in the host";
  EXPECT_EQ(memory.find(malformed), std::string::npos) << "a malformed request's text is kept";
  EXPECT_EQ(host.Finish(), 0);
}

TEST(HostProtocol, TheHostWritesNoCoreFile) {
  HostProcess host;
  // The answer proves that the host is up and serving before its limits are read.
  host.Ok({{"op", "plugins"}});
  std::ifstream limits("/proc/" + std::to_string(host.pid()) + "/limits");
  std::string core_limit;
  for (std::string entry; std::getline(limits, entry);) {
    if (entry.rfind("Max core file size", 0) == 0) core_limit = entry;
  }
  // The fields after the label are the soft limit and then the hard one. If the line was not
  // found, substr throws on the empty string and the test fails.
  std::istringstream fields(core_limit.substr(std::strlen("Max core file size")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core_limit;
  // A hard limit of zero matters as well, because a process may raise its soft limit up to the
  // hard one.
  EXPECT_EQ(hard, "0") << core_limit;
  EXPECT_EQ(host.Finish(), 0);
}

TEST(HostProtocol, OverlongLinesAreDroppedWhole) {
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  // The text alone is 1,048,576 characters, exactly 1 MiB, so the JSON around it takes the line
  // over the limit.
  std::string overlong = R"({"op":"user","element":"pwd","action":"type","text":")" +
                         std::string(size_t{1} << 20, 'a') + "\"}";
  json reply = host.SendLine(overlong);
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_NE(reply.value("error", "").find("longer than 1 MiB"), std::string::npos);
  // The reply shows the refusal; this shows that the start of the line was not acted on before its
  // length was known.
  EXPECT_EQ(host.Ok({{"op", "call"}, {"element", "pwd"}, {"method", "GetInputInfo"}}), 0)
      << "no part of the dropped line was typed";
}

TEST(HostProtocol, ExposureQuestionsAreAnsweredByTheBundle) {
  HostProcess host;
  json all = host.Ok({{"op", "exposure"}, {"plugin", "ArdoPassword"}});
  EXPECT_EQ(all["name"], "ArdoPassword");
  EXPECT_EQ(all["mimeType"], "application/x-ardo-password");
  // JSON arrays compare element by element, so the order of the names is checked along with their
  // presence.
  EXPECT_EQ(all["properties"],
            json::array({"Mode", "Version", "OnEditFocus", "OnEditBlur", "OnEditEnterKeyUp"}));
  json hidden = host.Ok(
      {{"op", "exposure"}, {"plugin", "ArdoPassword"}, {"selector", "GetPassword:andLen:"}});
  EXPECT_EQ(hidden["excluded"], true);
  // A method kept from scripts has null here and not an empty string, while SetSalt: below is
  // given the name scripts use, without its colon.
  EXPECT_EQ(hidden["scriptName"], nullptr);
  json salt = host.Ok({{"op", "exposure"}, {"plugin", "ArdoPassword"}, {"selector", "SetSalt:"}});
  EXPECT_EQ(salt["excluded"], false);
  EXPECT_EQ(salt["scriptName"], "SetSalt");
  // The key is spelled in lower case and is excluded, although "Version" is in the list of
  // properties above.
  EXPECT_EQ(
      host.Ok({{"op", "exposure"}, {"plugin", "ArdoPassword"}, {"key", "version"}})["excluded"],
      true);

  json plugins = host.Ok({{"op", "plugins"}});
  std::vector<std::string> names;
  // A plug-in without a name adds an empty string, which matches neither search, so the order and
  // number of plug-ins do not matter.
  for (const auto& plugin : plugins) names.push_back(plugin.value("name", ""));
  EXPECT_NE(std::find(names.begin(), names.end(), "ArdoPassword"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "ArdoCertificate"), names.end());
}

TEST(HostProtocol, EmbeddedNulEndsAStringAsInC) {
  HostProcess host;
  host.Ok({{"op", "create"}, {"element", "pwd"}, {"plugin", "ArdoPassword"}});
  // The length 5 keeps the zero byte and the letters after it in the string, so all five
  // characters reach the host.
  host.Ok(
      {{"op", "user"}, {"element", "pwd"}, {"action", "type"}, {"text", std::string("ab\0cd", 5)}});
  // The sum is 131080, whose upper 16 bits hold 2, the length of "ab". Had the text gone on past
  // the zero byte, that part would differ.
  EXPECT_EQ(host.Ok({{"op", "call"}, {"element", "pwd"}, {"method", "GetInputInfo"}}),
            2 * 65536 + 8);
}

TEST(HostProtocol, VersionSaysWhatTheBuildCarries) {
  std::string command = HostProgramPath() + " --version";
  FILE* output = popen(command.c_str(), "r");
  ASSERT_NE(output, nullptr);
  char line[256] = {};
  // Reads the first line only, and the check below asks just for its opening words, so the rest of
  // the output is free to change.
  ASSERT_NE(fgets(line, sizeof line, output), nullptr);
  pclose(output);
  EXPECT_EQ(std::string(line).rfind("ardo-host ", 0), 0u) << line;
}

}  // namespace
}  // namespace ardo::testing
