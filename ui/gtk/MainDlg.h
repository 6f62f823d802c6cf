// CMainDlg: the patcher window's elements over the skin picture: the banner,
// the status line, the two progress bars, the five image buttons and, while a
// transfer runs, the pause button beside the bars. Only its
// elements are drawn; everything else lets the picture show (the see-through
// magenta of the layout). Window thread only; other threads reach it through
// the front end's redraw requests.
#pragma once
#include <cairo.h>
#include <cstdint>
#include <glib.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ui/common/RedrawRequests.h"
#include "ui/common/WindowText.h"
#include "ui/gtk/Banner.h"
#include "ui/gtk/BannerProbe.h"
#include "ui/gtk/Image.h"
#include "ui/gtk/ImageButton.h"
#include "ui/gtk/Skin.h"

class CPatcher;
class IntFrontEnd;
struct PatchStatus;

struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CMainDlg final : public IntRedrawTarget {
 public:
  // frontEnd shows the cancel question.
  CMainDlg(PatchStatus& status, CPatcher& patcher, IntFrontEnd& frontEnd);
  ~CMainDlg();
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // Builds the elements into layer (a GtkFixed covering host), placed and
  // scaled as geometry says (the layout's coordinates are picture pixels).
  void Create(GtkWindow* host, GtkFixed* layer, const CSkinGeometry& geometry);
  // After Create: probes the banner page off the window thread (probeUrl, on
  // port) and, once it answers, shows viewUrl in the banner area.
  void ShowBannerWhenReachable(const std::string& probeUrl, uint16_t port, const std::string& viewUrl);

  void InvalidateStatus() override { Invalidate(statusRect); }
  void InvalidateFileBar() override { Invalidate(fileBarRect); }
  void InvalidateOverallBar() override { Invalidate(overallBarRect); }
  void RefreshDirectStart() override;

  // Escape: the cancel question, sequence B.
  void OnEscape();
  // Host window state changes: a restore after OnMinimize puts it back.
  void OnRestored();

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  void Invalidate(const CRect& rect);
  void DrawBar(cairo_t* cr, const CRect& rect, const CSurface& frame, const CSurface& fill, float f,
               const std::string& transfer);
  // Samples the transfer's bytes; redraws the lower bar when its text changes.
  static gboolean OnTransferTick(gpointer self);
  void OnMinimize();
  void OnCancelQuestion();
  void OnDirectStart();
  // The pause button: pauses every transfer, or ends the pause.
  void OnPause();

  PatchStatus& status;
  CPatcher& patcher;
  IntFrontEnd& frontEnd;
  GtkWindow* host = nullptr;
  GtkWidget* layer = nullptr;
  CSkinGeometry geometry;

  std::unique_ptr<CButtonST> minimizeButton, closeButton, cancelButton, startButton, directStartBox, pauseButton;
  CSurface statusBitmap, fileBarFrame, fileBarFill, overallBarFrame, overallBarFill;
  CRect savedRect;
  int minimized = 0;
  CRect statusRect, fileBarRect, overallBarRect;
  BannerBrowser banner;
  std::unique_ptr<CBannerProbe> probe;
  guint transferTimer = 0;
  mainwindow::CTransferTicker transfer;
};
