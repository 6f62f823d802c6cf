// The skin: the host window shows the 1024x768 picture with per-pixel alpha
// where the screen composites (an RGBA visual); elsewhere it is opaque, cut to
// the panel (the picture's nearly opaque pixels). Either way the see-through surroundings catch
// no clicks. Window thread only.
#pragma once
#include <gtk/gtk.h>

#include "ui/Image.h"

// The stored picture decoded and premultiplied; empty when it does not decode
// or carries no alpha.
CSurface LoadSkinPicture();
// Makes host (an unrealised top-level window) show picture: its visual, size,
// place (the screen's top-left corner) and shapes. Without a compositor the
// window is cut to the panel and picture becomes the opaque copy it shows.
// picture must outlive host. False, leaving host an ordinary window, when
// picture is empty.
bool ApplySkin(GtkWidget* host, CSurface& picture);

// A press of the primary button anywhere on window's background moves it, as a
// caption would.
void MoveOnBackgroundPress(GtkWidget* window);
