#include "platform/ViewFaults.h"

#include <csetjmp>
#include <csignal>
#include <mutex>

#include "platform/Errors.h"

namespace platform {

namespace {

// Where this thread's innermost GuardViews resumes; null outside of one.
thread_local sigjmp_buf* resume = nullptr;
struct sigaction before {};

// A SIGBUS outside of GuardViews is handled as it was before: the action
// is put back and the faulting access, run again, meets it.
void OnBusError(int, siginfo_t*, void*) {
  if (resume) siglongjmp(*resume, 1);
  sigaction(SIGBUS, &before, nullptr);
}

}  // namespace

bool GuardViews(void (*access)(void*), void* context) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &before);
  });
  sigjmp_buf here;
  sigjmp_buf* const outer = resume;
  if (sigsetjmp(here, 1) != 0) {
    resume = outer;
    SetLastError(kErrorInvalidData);
    return false;
  }
  resume = &here;
  access(context);
  resume = outer;
  return true;
}

}  // namespace platform
