// The fault cases of tests/faults against KHttpSession: every read a case
// lists (reply head, document, whole file, range) ends within its bound with
// the result the case gives. The session runs with short bounds so that the
// table runs in seconds; each case's reads run side by side.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "net/Download.h"
#include "net/HttpSession.h"
#include "net/tests/SessionTestSupport.h"
#include "platform/FileSystem.h"
#include "tests/support/FaultCase.h"
#include "tests/support/FaultServer.h"
#include "tests/support/TempDir.h"

using testsupport::FaultCase;
using testsupport::FaultClientCheck;
using testsupport::FaultServer;

namespace {

KHttpSession::Limits ShortLimits() {
  KHttpSession::Limits limits;
  limits.headMs = 1000;
  limits.floorWindowMs = 1000;
  return limits;
}

struct Outcome {
  bool ok = false;
  KHttpSession::Reply reply;
  // What the case's status is checked against: the status that refused the
  // request, else the length it was accepted with.
  uint32_t Value() const { return reply.refusedStatus != 0 ? reply.refusedStatus : reply.length; }
  std::string body;
};

Outcome Perform(KHttpSession& session, const FaultClientCheck& check, const std::string& folder) {
  Outcome out;
  const std::string path = "/x";
  const KHttpSession::Redirects redirects =
      check.refuseRedirects ? KHttpSession::Redirects::Refuse : KHttpSession::Redirects::Follow;
  if (check.kind == "head") {
    out.ok = session.OpenRequest(path, -1, -1, &out.reply, redirects);
  } else if (check.kind == "document") {
    // As DownloadDocument, keeping the value OpenRequest gives back.
    out.ok = session.OpenRequest(path, -1, -1, &out.reply, redirects) &&
             out.reply.length <= kMaxDocumentLength && session.ReadToStream(out.body, nullptr);
  } else if (check.kind == "file") {
    auto file = platform::Fs().Open(folder + "/file", platform::OpenMode::CreateAlways);
    out.ok = session.OpenRequest(path, -1, -1, &out.reply, redirects) &&
             session.ReadAllToFile(file.get(), nullptr);
  } else {
    // As the archive merge reads a range: a whole body is passed over up to the range's start.
    auto skipped = platform::Fs().Open(folder + "/skipped", platform::OpenMode::CreateAlways);
    auto file = platform::Fs().Open(folder + "/range", platform::OpenMode::CreateAlways);
    out.ok = session.OpenRequest(path, check.start, check.length, &out.reply, redirects);
    if (out.ok && session.WholeBody()) {
      out.ok = out.reply.length >= uint64_t(check.start) + uint64_t(check.length) &&
               session.ReadToFile(skipped.get(), check.start, nullptr, 0, check.start);
    }
    out.ok = out.ok && session.ReadToFile(file.get(), check.length, nullptr, 0, check.length);
    file.reset();
    out.body = testsupport::ReadFile(folder + "/range");
  }
  session.CloseRequest();
  return out;
}

// Runs one read; the text of what went wrong, or "" when it behaved.
std::string RunCheck(const FaultClientCheck& check, uint16_t port) {
  testsupport::TempDir folder;
  KHttpSession session(ShortLimits());
  if (!session.Open("OSTREND_PATCHER") || !session.Connect("127.0.0.1", port)) return "cannot connect";
  const auto began = std::chrono::steady_clock::now();
  auto result = std::async(std::launch::async, [&] { return Perform(session, check, folder.Path()); });
  std::string problems;
  if (result.wait_for(std::chrono::milliseconds(check.withinMs + 3000)) != std::future_status::ready) {
    problems += "still waiting long after its bound; ";
    session.CloseRequest();
  }
  const Outcome out = result.get();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  if (took > check.withinMs) problems += "took " + std::to_string(took) + " ms; ";
  if (out.ok != check.ok) problems += std::string(out.ok ? "succeeded" : "failed") + "; ";
  if (check.status >= 0 && out.Value() != static_cast<uint32_t>(check.status)) {
    problems += "gave back " + std::to_string(out.Value()) + "; ";
  }
  if (check.checkBody && out.body != check.body) problems += "read \"" + out.body + "\"; ";
  return problems;
}

class FaultMatrix : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultMatrix, EveryReadEndsWithinItsBoundWithItsResult) {
  FaultCase fault;
  std::string error;
  ASSERT_TRUE(testsupport::LoadFaultCase(GetParam(), fault, error)) << GetParam() << ": " << error;
  ASSERT_FALSE(fault.client.empty()) << GetParam();
  std::atomic<uint16_t> port{0};
  FaultServer server([&](const std::string& head) { return fault.ReplyFor(head, port.load()); });
  ASSERT_TRUE(server.Ok());
  port = server.Port();
  std::vector<std::future<std::string>> results;
  for (const FaultClientCheck& check : fault.client) {
    results.push_back(std::async(std::launch::async, [&check, &server] { return RunCheck(check, server.Port()); }));
  }
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].get(), "") << fault.name << ": " << fault.client[i].line;
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(testsupport::FaultCaseFiles()), CaseName);

}  // namespace
