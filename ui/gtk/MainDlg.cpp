/*
 * Lays the patcher window's elements over the skin picture. Create makes the image buttons listed
 * in layout::kButtons, loads the status and bar pictures, hooks OnDraw onto the GtkFixed and
 * starts a repeating transfer tick. The Invalidate overrides turn layout rectangles into redraw
 * areas in widget pixels, and OnDraw paints the status box and both bars in picture pixels before
 * GTK draws the children. Button commands raise status flags, toggle pause or direct start,
 * minimise the host or ask to cancel. The destructor stops the timer and the probe and disconnects
 * the draw handler before the banner goes.
 */
#include "ui/gtk/MainDlg.h"

#include <functional>
#include <utility>
#include <glib-object.h>

#include "app/PatchStatus.h"
#include "app/Patcher.h"
#include "app/Procedure.h"
#include "platform/System.h"
#include "ui/common/Layout.h"
#include "ui/common/WindowActions.h"
#include "ui/gtk/Text.h"

namespace {

constexpr int kBannerKindChild = 101;

// The rectangle is in picture pixels and takes the image's size; an image that did not load gives
// an empty rectangle, which Invalidate skips.
CRect RectAt(int left, int top, const CSurface& image) {
  return CRect{left, top, left + image.Width(), top + image.Height()};
}

}  // namespace

CMainDlg::CMainDlg(PatchStatus& status, CPatcher& patcher, IntFrontEnd& frontEnd)
    : status(status), patcher(patcher), frontEnd(frontEnd) {}

CMainDlg::~CMainDlg() {
  if (transferTimer) g_source_remove(transferTimer);
  probe.reset();
  if (layer) g_signal_handlers_disconnect_by_data(layer, this);
  banner.Destroy();
}

void CMainDlg::ShowBannerWhenReachable(const std::string& probeUrl, uint16_t port, const std::string& viewUrl) {
  // Only one probe is ever made, and none before Create has set layer.
  if (probe || !layer) return;
  probe = std::make_unique<CBannerProbe>(probeUrl, port, [this, viewUrl](bool reachable) {
    if (!reachable) return;
    const CSkinGeometry& g = geometry;
    const layout::CBox& box = layout::kBanner;
    // The layout box is converted to widget pixels through geometry; the zoom is set only when the
    // banner was created.
    if (banner.Create(viewUrl, g.X(box.left), g.Y(box.top), g.Length(box.width), g.Length(box.height), layer,
                      kBannerKindChild)) {
      banner.SetZoom(g.scale);
    }
  });
}

void CMainDlg::Create(GtkWindow* hostWindow, GtkFixed* fixed, const CSkinGeometry& placed) {
  host = hostWindow;
  geometry = placed;
  layer = GTK_WIDGET(fixed);
  // Connected with g_signal_connect, this handler runs before GtkFixed's own draw, so the picture
  // elements lie under the child widgets.
  g_signal_connect(layer, "draw", G_CALLBACK(OnDraw), this);

  const CSkinGeometry& g = geometry;
  for (const layout::CButtonPlace& place : layout::kButtons) {
    std::unique_ptr<CButtonST>* button = nullptr;
    std::function<void()> command;
    const char* name = nullptr;
    switch (place.role) {
      case layout::ButtonRole::Minimize:
        button = &minimizeButton, command = [this] { OnMinimize(); }, name = "minimize";
        break;
      case layout::ButtonRole::Close:
        button = &closeButton, command = [this] { OnCancelQuestion(); }, name = "close";
        break;
      case layout::ButtonRole::Cancel:
        button = &cancelButton, command = [this] { OnCancelQuestion(); }, name = "cancel";
        break;
      case layout::ButtonRole::Start:
        // The start button only sets the flag in status; Start and DirectStart get no widget name.
        button = &startButton, command = [this] { status.startRequested = 1; };
        break;
      case layout::ButtonRole::DirectStart:
        button = &directStartBox, command = [this] { OnDirectStart(); };
        break;
      case layout::ButtonRole::Pause:
        button = &pauseButton, command = [this] { OnPause(); }, name = "pause";
        break;
    }
    *button = std::make_unique<CButtonST>(place.images, std::move(command));
    (*button)->Create(fixed, g.X(place.left), g.Y(place.top), g.scale);
    // A second kButtons entry with the same role would replace, and so destroy, the button made
    // for the first.
    if (name) gtk_widget_set_name((*button)->Widget(), name);
    // Buttons not marked shown stay hidden; the pause button is shown and hidden by the transfer
    // tick.
    if (place.shown) (*button)->Show(true);
  }

  statusBitmap = LoadBitmap(layout::kStatusImage, false);
  statusRect = RectAt(layout::kStatusLeft, layout::kStatusTop, statusBitmap);
  fileBarFrame = LoadBitmap(layout::kFileBar.frameImage, false);
  fileBarFill = LoadBitmap(layout::kFileBar.fillImage, false);
  fileBarRect = RectAt(layout::kFileBar.left, layout::kFileBar.top, fileBarFrame);
  overallBarFrame = LoadBitmap(layout::kOverallBar.frameImage, false);
  overallBarFill = LoadBitmap(layout::kOverallBar.fillImage, false);
  overallBarRect = RectAt(layout::kOverallBar.left, layout::kOverallBar.top, overallBarFrame);
  gtk_widget_queue_draw(layer);
  // OnTransferTick always continues, so only the g_source_remove in the destructor stops this
  // timer.
  transferTimer = g_timeout_add(mainwindow::kTransferTickMs, OnTransferTick, this);
}

gboolean CMainDlg::OnTransferTick(gpointer data) {
  auto* self = static_cast<CMainDlg*>(data);
  // Tick reports whether the transfer text changed; the pause button is visible exactly while a
  // transfer runs.
  const bool changed = self->transfer.Tick(self->status, platform::TickCount());
  if (self->pauseButton) self->pauseButton->Show(self->transfer.Transferring());
  if (changed) self->InvalidateOverallBar();
  return G_SOURCE_CONTINUE;
}

void CMainDlg::Invalidate(const CRect& rect) {
  // Skips an empty rectangle and any call before Create.
  if (layer && rect.Width() > 0 && rect.Height() > 0) {
    // One pixel more on each side for the scaled drawing's blended edges.
    const int left = geometry.X(rect.left) - 1, top = geometry.Y(rect.top) - 1;
    // For example, if geometry maps 10 to 15 and 20 to 30, the area starts at 14 and is 17 wide.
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
  // Scaling first, then translating, maps a picture point p to (p − left) × scale in widget
  // pixels.
  cairo_translate(cr, -self->geometry.left, -self->geometry.top);
  if (self->statusBitmap.Loaded()) {
    const CRect& r = self->statusRect;
    cairo_set_source_surface(cr, self->statusBitmap.Get(), r.left, r.top);
    cairo_paint(cr);
    // The text stays inside the status box: a longer one ends in an ellipsis.
    const int inset = layout::kStatusTextInset;
    // The text is given the box's width less an inset on each side: a 200-wide box with inset 4
    // leaves 192.
    DrawText(cr, platform::WideToUtf8(self->status.StatusText()), r.left + inset, r.top + inset, TextAlign::LeftTop,
             CTextColour{0, 0, 0}, r.Width() - 2 * inset);
  }
  // The upper bar shows no transfer text; the lower one gets the ticker's text.
  self->DrawBar(cr, self->fileBarRect, self->fileBarFrame, self->fileBarFill, self->status.fileProgress.load(),
                std::string());
  self->DrawBar(cr, self->overallBarRect, self->overallBarFrame, self->overallBarFill,
                self->status.overallProgress.load(), self->transfer.Text());
  return FALSE;  // the buttons and the banner follow
}

void CMainDlg::DrawBar(cairo_t* cr, const CRect& rect, const CSurface& frame, const CSurface& fill, float f,
                       const std::string& transfer) {
  if (frame.Loaded()) {
    cairo_set_source_surface(cr, frame.Get(), rect.left, rect.top);
    cairo_paint(cr);
  }
  // Without a fill image, neither the fill nor the bar's text is drawn.
  if (!fill.Loaded()) return;
  const int width = mainwindow::FillWidth(fill.Width(), f);
  if (width > 0) {
    cairo_save(cr);
    const int inset = layout::kBarFillInset;
    // The clip shows only the first width columns of the fill image, so the bar grows from the
    // left as f rises.
    cairo_rectangle(cr, rect.left + inset, rect.top + inset, width, fill.Height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, fill.Get(), rect.left + inset, rect.top + inset);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // The percentage text is centred on the bar, its bottom lifted above the bar's lower edge, in
  // white.
  DrawText(cr, mainwindow::TotalBarText(f, transfer), (rect.left + rect.right) / 2, rect.bottom - layout::kBarTextLift,
           TextAlign::CentreBottom,
           CTextColour{1, 1, 1});
}

void CMainDlg::OnMinimize() {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(host, &x, &y);
  gtk_window_get_size(host, &width, &height);
  // The position is saved before iconifying so OnRestored can move the window back there.
  savedRect = CRect{x, y, x + width, y + height};
  gtk_window_iconify(host);
  minimized = 1;
}

void CMainDlg::OnRestored() {
  // Restores that did not follow OnMinimize are ignored.
  if (minimized != 1) return;
  gtk_window_deiconify(host);
  gtk_window_move(host, savedRect.left, savedRect.top);
  gtk_widget_queue_draw(layer);
  minimized = 0;
}

void CMainDlg::OnDirectStart() {
  if (directStartBox) directStartBox->SetChecked(mainwindow::ToggleDirectStart(status));
}

void CMainDlg::OnPause() {
  // The returned state sets the button's checked look.
  const bool pause = mainwindow::TogglePause(patcher, status);
  if (pauseButton) pauseButton->SetChecked(pause);
  // The text says so at once.
  OnTransferTick(this);
}

void CMainDlg::OnCancelQuestion() { AskToCancel(patcher, status, frontEnd, CancelAsked::FromButton); }

// Escape and the close and cancel buttons reach the same question, differing only in the origin
// passed on.
void CMainDlg::OnEscape() { AskToCancel(patcher, status, frontEnd, CancelAsked::FromEscape); }
