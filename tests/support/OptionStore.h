// The process-wide option keys opened on a private store (a database under a
// test's own folder) for the life of this object. The keys, and the mark keys
// of the fingerprint code, are closed again before the store goes away, so
// nothing reaches the user's real store. Header only: the tests that use it
// link the app library.
#pragma once
#include <memory>
#include <string>

#include "app/PatchOptions.h"
#include "archive/Fingerprint.h"
#include "platform/Registry.h"

namespace testsupport {

class CPrivateOptionStore {
 public:
  explicit CPrivateOptionStore(const std::string& folder)
      : registry(platform::OpenSqliteRegistry(folder + "/registry.db")) {
    if (!registry) return;
    scoped = std::make_unique<platform::ScopedRegistry>(*registry);
    OpenOptions();
  }
  ~CPrivateOptionStore() {
    invalidMarksKey.Close();
    cacheMarksKey.Close();
    optionsKey.Close();
  }
  CPrivateOptionStore(const CPrivateOptionStore&) = delete;
  CPrivateOptionStore& operator=(const CPrivateOptionStore&) = delete;

  // The three keys are open.
  bool Opened() const { return invalidMarksKey.Handle() != 0 && cacheMarksKey.Handle() != 0; }

 private:
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::ScopedRegistry> scoped;
};

}  // namespace testsupport
