// Locks whose rules the compiler checks. Data shared between threads names the
// mutex that guards it (OSTREND_GUARDED_BY), and functions name the locks they
// need or take; Clang's -Wthread-safety (the sanitizer builds) then refuses an
// access without the lock. Other compilers see plain std::mutex and locks.
#pragma once
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define OSTREND_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OSTREND_THREAD_ANNOTATION(x)
#endif

#define OSTREND_CAPABILITY(name) OSTREND_THREAD_ANNOTATION(capability(name))
#define OSTREND_SCOPED_CAPABILITY OSTREND_THREAD_ANNOTATION(scoped_lockable)
#define OSTREND_GUARDED_BY(mutex) OSTREND_THREAD_ANNOTATION(guarded_by(mutex))
#define OSTREND_PT_GUARDED_BY(mutex) OSTREND_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define OSTREND_REQUIRES(...) OSTREND_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OSTREND_EXCLUDES(...) OSTREND_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define OSTREND_ACQUIRE(...) OSTREND_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OSTREND_RELEASE(...) OSTREND_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace platform {

// A std::mutex the analysis knows as a lock.
class OSTREND_CAPABILITY("mutex") CMutex {
 public:
  void Lock() OSTREND_ACQUIRE() { mutex.lock(); }
  void Unlock() OSTREND_RELEASE() { mutex.unlock(); }
  std::mutex& Native() { return mutex; }

 private:
  std::mutex mutex;
};

// Holds a CMutex for its scope; Unlock and Lock let a wait or a slow step run
// without it. Wait blocks on a condition variable, releasing the lock while
// it waits: the caller tests its condition again after each return.
class OSTREND_SCOPED_CAPABILITY CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex) OSTREND_ACQUIRE(mutex) : hold(mutex.Native()) {}
  ~CMutexLock() OSTREND_RELEASE() {}
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  void Unlock() OSTREND_RELEASE() { hold.unlock(); }
  void Lock() OSTREND_ACQUIRE() { hold.lock(); }
  void Wait(std::condition_variable& condition) { condition.wait(hold); }
  template <typename Duration>
  void WaitFor(std::condition_variable& condition, Duration duration) {
    condition.wait_for(hold, duration);
  }

 private:
  std::unique_lock<std::mutex> hold;
};

}  // namespace platform
