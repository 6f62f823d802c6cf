// Helpers shared by the session tests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "net/HttpSession.h"
#include "platform/FileSystem.h"

namespace nettest {

// A session opened with the product's agent and connected to 127.0.0.1:port.
inline std::unique_ptr<KHttpSession> Connected(uint16_t port, uint32_t stallMs = 60000) {
  auto session = std::make_unique<KHttpSession>(stallMs);
  EXPECT_TRUE(session->Open("OSTREND_PATCHER"));
  EXPECT_TRUE(session->Connect("127.0.0.1", port));
  return session;
}

inline std::unique_ptr<platform::File> CreateFile(const std::string& path) {
  return platform::Fs().Open(path, platform::OpenMode::CreateAlways);
}

// Runs work (a read on session) on another thread and gives its result. A read
// still waiting after the limit is a failure; it is then ended by a CloseRequest
// from this thread so that the test does not hang.
template <typename Work>
bool ResultWithin(KHttpSession& session, Work work,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto future = std::async(std::launch::async, work);
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the read was still waiting";
    session.CloseRequest();
  }
  return future.get();
}

}  // namespace nettest
