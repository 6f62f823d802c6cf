// BannerBrowser: the publisher's launcher page shown in the patcher window by an
// embedded web view. Links that would open a new window go to the user's
// default browser instead. One instance, used on the window thread.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "ui/common/BannerPage.h"  // BannerUrl, BannerProbeUrl

class BannerBrowser {
 public:
  BannerBrowser();
  ~BannerBrowser();
  BannerBrowser(const BannerBrowser&) = delete;
  BannerBrowser& operator=(const BannerBrowser&) = delete;

  // Shows url at x, y (width by height) in parent, a GtkFixed. Kind 101 puts the
  // view inside parent; any other kind gives it a top-level window of its own
  // with caption and frame. False when the view cannot be made.
  bool Create(const std::string& url, int x, int y, int width, int height, GtkWidget* parent, int kind);
  // Draws the page at zoom (1: as the page says).
  void SetZoom(double zoom);
  // Removes the view (and its own window); nothing when none is shown.
  void Destroy();
  // The view, or null.
  GtkWidget* View() const { return view; }

 private:
  GtkWidget* view = nullptr;
  GtkWidget* ownWindow = nullptr;
};
