// Touching a file's view (File::Map) where the file no longer holds the page:
// cut short by another process meanwhile, or unreadable. POSIX reports that
// with SIGBUS, which ends the process; GuardViews makes it a failure instead.
#pragma once
#include <type_traits>

namespace platform {

// Runs access(context); false, with access left where it was, when a page of
// a file view it touched could not be had (the last error kErrorInvalidData).
// So access must hold nothing that needs undoing (locks, memory, handles)
// while it touches a view, and what it worked on is to be thrown away after a
// failure. On Windows a file in view cannot be shortened: access just runs.
bool GuardViews(void (*access)(void*), void* context);

// The same for a callable (a lambda).
template <class Access>
bool GuardViews(Access&& access) {
  return GuardViews([](void* callable) { (*static_cast<std::remove_reference_t<Access>*>(callable))(); },
                    static_cast<void*>(&access));
}

}  // namespace platform
