/*
 * Draws and drives the main window on a GTK fixed layer. Create places the skin's buttons, loads
 * the status box and the two progress-bar bitmaps, hooks the layer's draw signal and starts a 250
 * ms timer. Create must come first, because the other calls depend on layer, host and the buttons
 * it sets. OnTransferTick samples transfer counters from the shared PatchStatus into the estimate
 * and refreshes the transfer text. OnDraw paints the status text and both bars from that status in
 * picture coordinates, and the button handlers write requests back into it.
 */
#include "ui/MainDlg.h"

#include <array>
#include <atomic>
#include <glib-object.h>

#include "app/FrontEnd.h"
#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "platform/NamedMutex.h"
#include "platform/System.h"
#include "ui/Text.h"

namespace mainwindow {

// Truncates: a 300-pixel fill at 0.5 gives 150, and at 0.999 it gives 299.
int FillWidth(int fillWidth, float f) { return static_cast<int>(static_cast<float>(fillWidth) * f); }

// Truncates, so 0.999 reads 99 and only a full 1.0 reads 100.
int Percent(float f) { return static_cast<int>(f * 100.0f); }

// For example, 0.5 with a transfer text of "x" gives "50%  x"; an empty transfer text leaves just
// "50%".
std::string TotalBarText(float f, const std::string& transfer) {
  std::string text = std::to_string(Percent(f)) + "%";
  if (!transfer.empty()) text += "  " + transfer;
  return text;
}

}  // namespace mainwindow

namespace {

// Bitmap resources and places of the layout.
constexpr int kStatusBitmap = 233, kFileFrame = 199, kFileFill = 202, kOverallFrame = 201, kOverallFill = 200;
constexpr int kBannerKindChild = 101;
// How often the transfer's bytes are sampled, and how often the text changes.
constexpr guint kTransferTickMs = 250;
constexpr uint64_t kTransferTextMs = 1000;

// The rectangle takes the bitmap's own size. An unloaded bitmap gives a zero-sized rectangle,
// which Invalidate then ignores.
CRect RectAt(int left, int top, const CSurface& image) {
  return CRect{left, top, left + image.Width(), top + image.Height()};
}

}  // namespace

CMainDlg::CMainDlg(PatchStatus& status, CPatcher& patcher, IntFrontEnd& frontEnd)
    : status(status), patcher(patcher), frontEnd(frontEnd) {}

// The timer is removed and the probe, whose callback captures this, is released before the draw
// handler registered with this is disconnected.
CMainDlg::~CMainDlg() {
  if (transferTimer) g_source_remove(transferTimer);
  probe.reset();
  if (layer) g_signal_handlers_disconnect_by_data(layer, this);
  banner.Destroy();
}

void CMainDlg::ShowBannerWhenReachable(const std::string& probeUrl, uint16_t port, const std::string& viewUrl) {
  // Only one probe is made, and only after Create has set layer. The banner is placed only when
  // the probe reports reachable, with skin coordinates mapped through geometry.
  if (probe || !layer) return;
  probe = std::make_unique<CBannerProbe>(probeUrl, port, [this, viewUrl](bool reachable) {
    if (!reachable) return;
    const CSkinGeometry& g = geometry;
    if (banner.Create(viewUrl, g.X(151), g.Y(133), g.Length(722), g.Length(391), layer, kBannerKindChild)) {
      banner.SetZoom(g.scale);
    }
  });
}

void CMainDlg::Create(GtkWindow* hostWindow, GtkFixed* fixed, const CSkinGeometry& placed) {
  host = hostWindow;
  geometry = placed;
  layer = GTK_WIDGET(fixed);
  g_signal_connect(layer, "draw", G_CALLBACK(OnDraw), this);

  using Ids = std::array<int, kImageSlots>;
  minimizeButton = std::make_unique<CButtonST>(Ids{230, 229, 228, 0, 0}, [this] { OnMinimize(); });
  closeButton = std::make_unique<CButtonST>(Ids{227, 226, 225, 0, 0}, [this] { OnCancelQuestion(); });
  cancelButton = std::make_unique<CButtonST>(Ids{223, 224, 222, 0, 0}, [this] { OnCancelQuestion(); });
  // Start only sets startRequested in the shared status; nothing else happens here.
  startButton = std::make_unique<CButtonST>(Ids{221, 220, 219, 0, 0}, [this] { status.startRequested = 1; });
  directStartBox = std::make_unique<CButtonST>(Ids{235, 235, 0, 234, 0}, [this] { OnDirectStart(); });
  // Checked while paused: it then shows the sign for going on.
  pauseButton = std::make_unique<CButtonST>(Ids{246, 245, 244, 247, 0}, [this] { OnPause(); });
  const CSkinGeometry& g = geometry;
  minimizeButton->Create(fixed, g.X(825), g.Y(100), g.scale);
  closeButton->Create(fixed, g.X(847), g.Y(100), g.scale);
  cancelButton->Create(fixed, g.X(757), g.Y(530), g.scale);
  // Cancel and start sit on the same spot; only cancel is shown below.
  startButton->Create(fixed, g.X(757), g.Y(530), g.scale);
  directStartBox->Create(fixed, g.X(607), g.Y(619), g.scale);
  // Left of the bars' captions, between the two bars.
  pauseButton->Create(fixed, g.X(156), g.Y(578), g.scale);
  gtk_widget_set_name(pauseButton->Widget(), "pause");
  gtk_widget_set_name(minimizeButton->Widget(), "minimize");
  gtk_widget_set_name(closeButton->Widget(), "close");
  gtk_widget_set_name(cancelButton->Widget(), "cancel");
  // Of the six buttons, only minimize, close and cancel are shown now; the pause button is shown
  // by the timer.
  minimizeButton->Show(true);
  closeButton->Show(true);
  cancelButton->Show(true);

  // Passing false makes these bitmaps fully opaque instead of keying them.
  statusBitmap = LoadBitmap(kStatusBitmap, false);
  statusRect = RectAt(151, 525, statusBitmap);
  fileBarFrame = LoadBitmap(kFileFrame, false);
  fileBarFill = LoadBitmap(kFileFill, false);
  fileBarRect = RectAt(232, 566, fileBarFrame);
  overallBarFrame = LoadBitmap(kOverallFrame, false);
  overallBarFill = LoadBitmap(kOverallFill, false);
  overallBarRect = RectAt(232, 591, overallBarFrame);
  gtk_widget_queue_draw(layer);
  // The timer id is kept so that the destructor can remove it.
  transferTimer = g_timeout_add(kTransferTickMs, OnTransferTick, this);
}

gboolean CMainDlg::OnTransferTick(gpointer data) {
  auto* self = static_cast<CMainDlg*>(data);
  std::string text;
  const bool transferring = self->status.transferring.load() != 0;
  // The pause button is visible only while a transfer runs.
  if (self->pauseButton) self->pauseButton->Show(transferring);
  if (transferring) {
    const uint64_t now = platform::TickCount();
    const bool paused = self->status.transferPause.Paused();
    if (paused) {
      // The rate after the pause is measured from its end.
      self->estimate.Reset();
      self->estimate.Add(self->status.transferDone.load(), self->status.transferTotal.load(), now, now);
    } else {
      const uint32_t at = self->status.transferAtMs.load();
      self->estimate.Add(self->status.transferDone.load(), self->status.transferTotal.load(), now, at);
    }
    // Keeps the shown text for up to kTransferTextMs. Text set at 1000 ms is kept at 1250, 1500
    // and 1750 and replaced at 2000, unless the paused state changed or no text is shown yet.
    if (!self->transferText.empty() && paused == self->shownPaused && now - self->transferTextAt < kTransferTextMs) {
      return G_SOURCE_CONTINUE;
    }
    text = TransferText(self->estimate, self->status.transferLimit.load(), paused);
    self->transferTextAt = now;
    self->shownPaused = paused;
  } else {
    // With no transfer running, text stays empty, so any shown transfer text is cleared below.
    self->estimate.Reset();
  }
  // Only a changed text redraws the overall bar, whose caption carries it.
  if (text != self->transferText) {
    self->transferText = text;
    self->InvalidateOverallBar();
  }
  return G_SOURCE_CONTINUE;
}

void CMainDlg::Invalidate(const CRect& rect) {
  if (layer && rect.Width() > 0 && rect.Height() > 0) {
    // One pixel more on each side for the scaled drawing's blended edges.
    const int left = geometry.X(rect.left) - 1, top = geometry.Y(rect.top) - 1;
    gtk_widget_queue_draw_area(layer, left, top, geometry.X(rect.right) + 1 - left, geometry.Y(rect.bottom) + 1 - top);
  }
}

void CMainDlg::RefreshDirectStart() {
  if (directStartBox) directStartBox->SetChecked(status.directStart.load() != 0);
}

gboolean CMainDlg::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<CMainDlg*>(data);
  // Everything below in picture pixels.
  cairo_scale(cr, self->geometry.scale, self->geometry.scale);
  // Because the translation comes after scaling, it works in picture units, so the skin point
  // (left, top) lands at the layer's origin.
  cairo_translate(cr, -self->geometry.left, -self->geometry.top);
  if (self->statusBitmap.Loaded()) {
    const CRect& r = self->statusRect;
    cairo_set_source_surface(cr, self->statusBitmap.Get(), r.left, r.top);
    cairo_paint(cr);
    // The text stays inside the status box: a longer one ends in an ellipsis.
    DrawText(cr, platform::WideToUtf8(self->status.StatusText()), r.left + 10, r.top + 10, TextAlign::LeftTop,
             CTextColour{0, 0, 0}, r.Width() - 20);
  }
  self->DrawBar(cr, self->fileBarRect, self->fileBarFrame, self->fileBarFill, self->status.fileProgress.load(),
                std::string());
  self->DrawBar(cr, self->overallBarRect, self->overallBarFrame, self->overallBarFill,
                self->status.overallProgress.load(), self->transferText);
  return FALSE;  // the buttons and the banner follow
}

void CMainDlg::DrawBar(cairo_t* cr, const CRect& rect, const CSurface& frame, const CSurface& fill, float f,
                       const std::string& transfer) {
  if (frame.Loaded()) {
    cairo_set_source_surface(cr, frame.Get(), rect.left, rect.top);
    cairo_paint(cr);
  }
  if (!fill.Loaded()) return;
  // The fill is clipped, not stretched: the bar shows the first width pixels of the fill bitmap,
  // inset 3 pixels into the frame.
  const int width = mainwindow::FillWidth(fill.Width(), f);
  // At zero width the fill is skipped, but the caption is still drawn.
  if (width > 0) {
    cairo_save(cr);
    cairo_rectangle(cr, rect.left + 3, rect.top + 3, width, fill.Height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, fill.Get(), rect.left + 3, rect.top + 3);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // The caption is centred horizontally and rests 4 pixels above the frame's bottom, in white.
  DrawText(cr, mainwindow::TotalBarText(f, transfer), (rect.left + rect.right) / 2, rect.bottom - 4, TextAlign::CentreBottom,
           CTextColour{1, 1, 1});
}

void CMainDlg::OnMinimize() {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(host, &x, &y);
  gtk_window_get_size(host, &width, &height);
  // The position is saved before iconifying so that OnRestored can move the window back to it.
  savedRect = CRect{x, y, x + width, y + height};
  gtk_window_iconify(host);
  minimized = 1;
}

void CMainDlg::OnRestored() {
  // Acts only after OnMinimize; a second call does nothing because minimized is cleared at the
  // end.
  if (minimized != 1) return;
  gtk_window_deiconify(host);
  gtk_window_move(host, savedRect.left, savedRect.top);
  gtk_widget_queue_draw(layer);
  minimized = 0;
}

void CMainDlg::OnDirectStart() {
  if (!directStartBox) return;
  // Toggles: a set flag becomes 0 and a clear one becomes 1, and the box mirrors the new value.
  const uint8_t now = status.directStart.load() ? 0 : 1;
  status.directStart = now;
  directStartBox->SetChecked(now != 0);
}

void CMainDlg::OnPause() {
  // The new state is the opposite of what transferPause reports, so each click flips it.
  const bool pause = !status.transferPause.Paused();
  SetPaused(patcher, status, pause);
  if (pauseButton) pauseButton->SetChecked(pause);
  // The text says so at once.
  OnTransferTick(this);
}

// The close and cancel buttons both land here.
void CMainDlg::OnCancelQuestion() {
  // Sequence A: dismiss an open message first; a confirmed question always
  // cancels.
  AskToCancel(patcher, status, frontEnd);
}

void CMainDlg::OnEscape() {
  // Sequence B: an open message stays; once the procedure has let go of the
  // single-instance mutex (the client is being started) nothing is cancelled.
  AskToCancel(patcher, status, frontEnd, CancelAsked::FromEscape);
}
