/*
 * Clears every mark first, then calls the target once for each marked area bit.
 */
#include "ui/common/RedrawRequests.h"

void CRedrawRequests::Apply(IntRedrawTarget* target) {
  const unsigned areas = requested.exchange(0);
  if (!target) return;
  if (areas & kStatusArea) target->InvalidateStatus();
  if (areas & kFileBarArea) target->InvalidateFileBar();
  if (areas & kOverallBarArea) target->InvalidateOverallBar();
  if (areas & kDirectStartBox) target->RefreshDirectStart();
}
