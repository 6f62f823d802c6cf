// The skin: the host window shows the panel of the 1024x768 picture (the
// bounding box of its nearly opaque pixels; the soft shadow around it is left
// out), with per-pixel alpha where the screen composites (an RGBA visual);
// elsewhere it is opaque, cut to the panel. Either way the see-through corners
// catch no clicks. The window is centred on the work area of its monitor and,
// where the panel does not fit there, the whole skin (picture, elements,
// banner) is drawn smaller, so that every control stays on the screen.
// Window thread only.
#pragma once
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include "ui/gtk/Image.h"

// How picture pixels land in the window: the window's top-left corner is the
// picture's point (left, top), and the skin is drawn at scale (at most 1).
struct CSkinGeometry {
  int left = 0, top = 0;         // the panel's corner in the picture
  int width = 1024, height = 768;  // the panel's size in picture pixels
  double scale = 1.0;

  // A picture coordinate in the window (rounded to the nearest pixel).
  int X(double pictureX) const;
  int Y(double pictureY) const;
  // A length in picture pixels as window pixels (rounded up: nothing is cut).
  int Length(int picturePixels) const;
  int WindowWidth() const { return Length(width); }
  int WindowHeight() const { return Length(height); }
};

// The panel of picture: the bounding box of its pixels opaque enough to be
// shown without a compositor; the whole picture when there are none.
CSkinGeometry PanelOf(const CSurface& picture);
// The panel shown at the largest scale up to 1 that fits area (the work area).
CSkinGeometry FitToArea(CSkinGeometry panel, const GdkRectangle& area);

// The stored picture decoded and premultiplied; empty when it does not decode
// or carries no alpha.
CSurface LoadSkinPicture();
// The work area of the monitor a new window opens on: the one under the
// pointer, else the primary one.
GdkRectangle NewWindowWorkArea();
// Makes host (an unrealised top-level window) show picture: its visual, size,
// place (centred on the work area) and shapes; geometry says where the
// picture's pixels went. picture becomes the copy the window shows (cut to
// the panel, scaled; opaque without a compositor) and must outlive host.
// False, leaving host an ordinary window placed the same way, when picture
// is empty.
bool ApplySkin(GtkWidget* host, CSurface& picture, CSkinGeometry& geometry);

// A press of the primary button anywhere on window's background moves it, as a
// caption would.
void MoveOnBackgroundPress(GtkWidget* window);
