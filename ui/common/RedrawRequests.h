// The redraw requests of the procedure and the workers, as both windows take
// them: any thread marks the areas, the first mark since the last redraw has
// the window thread called (the caller posts that call), and the window
// thread repaints each marked area once.
#pragma once
#include <atomic>

// The patcher window's parts a redraw request names.
class IntRedrawTarget {
 public:
  // Window thread: mark an area for repaint; the check box takes directStart.
  virtual void InvalidateStatus() = 0;
  virtual void InvalidateFileBar() = 0;
  virtual void InvalidateOverallBar() = 0;
  virtual void RefreshDirectStart() = 0;

 protected:
  ~IntRedrawTarget() = default;
};

class CRedrawRequests {
 public:
  static constexpr unsigned kStatusArea = 1, kFileBarArea = 2, kOverallBarArea = 4, kDirectStartBox = 8;

  // Any thread: marks areas; true when none was marked before, and the caller
  // is to post Apply to the window thread.
  bool Mark(unsigned areas) { return requested.fetch_or(areas) == 0; }
  // Window thread: repaints the marked areas of target (null: none yet) and
  // clears the marks.
  void Apply(IntRedrawTarget* target);

 private:
  std::atomic<unsigned> requested{0};
};
