/*
 * Defines Xlib functions under their own names and forwards each call to libX11, which is opened
 * at run time with dlopen instead of being needed at program start. One macro list drives
 * everything: it is expanded once into a table of function pointers, once into the lookups that
 * fill it, and once into the public forwarders. Whichever forwarder or availability check runs
 * first triggers the load, and the outcome, good or bad, stays for the life of the process.
 * Loading is all or nothing, so with no usable library each forwarder answers with the fallback
 * value from its list entry.
 */
#include "splash/xlib_loader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstdio>

// Every Xlib function the program calls: return type, name, parameters, arguments, and what the
// call answers when the library is missing. Xlib's headers declare the same names, so the
// compiler checks each line against Xlib's prototype.
#define TESSARIN_XLIB_FUNCTIONS(X)                                                               \
  X(Status, XInitThreads, (void), (), 0)                                                         \
  X(Display*, XOpenDisplay, (_Xconst char* name), (name), nullptr)                               \
  X(int, XCloseDisplay, (Display * d), (d), 0)                                                   \
  X(XErrorHandler, XSetErrorHandler, (XErrorHandler handler), (handler), nullptr)                \
  X(int, XFlush, (Display * d), (d), 0)                                                          \
  X(int, XSync, (Display * d, Bool discard), (d, discard), 0)                                    \
  X(int, XPending, (Display * d), (d), 0)                                                        \
  X(int, XNextEvent, (Display * d, XEvent * e), (d, e), 0)                                       \
  X(int, XFree, (void* data), (data), 0)                                                         \
  X(Atom, XInternAtom, (Display * d, _Xconst char* name, Bool only_if_exists),                  \
    (d, name, only_if_exists), 0)                                                                \
  X(Window, XCreateSimpleWindow,                                                                 \
    (Display * d, Window parent, int x, int y, unsigned int width, unsigned int height,          \
     unsigned int border_width, unsigned long border, unsigned long background),                 \
    (d, parent, x, y, width, height, border_width, border, background), 0)                       \
  X(int, XDestroyWindow, (Display * d, Window w), (d, w), 0)                                     \
  X(int, XMapWindow, (Display * d, Window w), (d, w), 0)                                         \
  X(int, XMapRaised, (Display * d, Window w), (d, w), 0)                                         \
  X(int, XUnmapWindow, (Display * d, Window w), (d, w), 0)                                       \
  X(int, XResizeWindow, (Display * d, Window w, unsigned int width, unsigned int height),       \
    (d, w, width, height), 0)                                                                    \
  X(int, XMoveResizeWindow,                                                                      \
    (Display * d, Window w, int x, int y, unsigned int width, unsigned int height),              \
    (d, w, x, y, width, height), 0)                                                              \
  X(int, XSelectInput, (Display * d, Window w, long mask), (d, w, mask), 0)                     \
  X(Status, XGetWindowAttributes, (Display * d, Window w, XWindowAttributes * attributes),      \
    (d, w, attributes), 0)                                                                       \
  X(int, XStoreName, (Display * d, Window w, _Xconst char* name), (d, w, name), 0)              \
  X(int, XSetClassHint, (Display * d, Window w, XClassHint * hint), (d, w, hint), 0)            \
  X(int, XSetWMHints, (Display * d, Window w, XWMHints * hints), (d, w, hints), 0)              \
  X(Status, XSetWMProtocols, (Display * d, Window w, Atom * protocols, int count),              \
    (d, w, protocols, count), 0)                                                                 \
  X(int, XChangeProperty,                                                                        \
    (Display * d, Window w, Atom property, Atom type, int format, int mode,                      \
     _Xconst unsigned char* data, int count),                                                    \
    (d, w, property, type, format, mode, data, count), 0)                                        \
  X(int, XGetWindowProperty,                                                                     \
    (Display * d, Window w, Atom property, long offset, long length, Bool remove, Atom type,     \
     Atom * actual_type, int* actual_format, unsigned long* count, unsigned long* bytes_after,   \
     unsigned char** value),                                                                     \
    (d, w, property, offset, length, remove, type, actual_type, actual_format, count,            \
     bytes_after, value),                                                                        \
    0)                                                                                           \
  X(Pixmap, XCreatePixmap,                                                                       \
    (Display * d, Drawable drawable, unsigned int width, unsigned int height,                    \
     unsigned int depth),                                                                        \
    (d, drawable, width, height, depth), 0)                                                      \
  X(int, XFreePixmap, (Display * d, Pixmap pixmap), (d, pixmap), 0)                              \
  X(GC, XCreateGC, (Display * d, Drawable drawable, unsigned long mask, XGCValues * values),    \
    (d, drawable, mask, values), nullptr)                                                        \
  X(GContext, XGContextFromGC, (GC gc), (gc), 0)                                                 \
  X(int, XSetForeground, (Display * d, GC gc, unsigned long pixel), (d, gc, pixel), 0)          \
  X(int, XSetFont, (Display * d, GC gc, Font font), (d, gc, font), 0)                           \
  X(int, XFillRectangle,                                                                         \
    (Display * d, Drawable drawable, GC gc, int x, int y, unsigned int width,                    \
     unsigned int height),                                                                       \
    (d, drawable, gc, x, y, width, height), 0)                                                   \
  X(int, XDrawRectangle,                                                                         \
    (Display * d, Drawable drawable, GC gc, int x, int y, unsigned int width,                    \
     unsigned int height),                                                                       \
    (d, drawable, gc, x, y, width, height), 0)                                                   \
  X(int, XCopyArea,                                                                              \
    (Display * d, Drawable from, Drawable to, GC gc, int from_x, int from_y,                     \
     unsigned int width, unsigned int height, int to_x, int to_y),                               \
    (d, from, to, gc, from_x, from_y, width, height, to_x, to_y), 0)                             \
  X(XImage*, XCreateImage,                                                                       \
    (Display * d, Visual * visual, unsigned int depth, int format, int offset, char* data,       \
     unsigned int width, unsigned int height, int pad, int bytes_per_line),                      \
    (d, visual, depth, format, offset, data, width, height, pad, bytes_per_line), nullptr)       \
  X(int, XPutImage,                                                                              \
    (Display * d, Drawable drawable, GC gc, XImage * image, int from_x, int from_y, int to_x,    \
     int to_y, unsigned int width, unsigned int height),                                         \
    (d, drawable, gc, image, from_x, from_y, to_x, to_y, width, height), 0)                      \
  X(Status, XParseColor, (Display * d, Colormap map, _Xconst char* spec, XColor * color),       \
    (d, map, spec, color), 0)                                                                    \
  X(Status, XAllocColor, (Display * d, Colormap map, XColor * color), (d, map, color), 0)       \
  X(XFontStruct*, XLoadQueryFont, (Display * d, _Xconst char* name), (d, name), nullptr)        \
  X(XFontStruct*, XQueryFont, (Display * d, XID font), (d, font), nullptr)                      \
  X(int, XFreeFont, (Display * d, XFontStruct * font), (d, font), 0)                            \
  X(int, XFreeFontInfo, (char** names, XFontStruct* info, int count), (names, info, count), 0)  \
  X(int, XTextWidth, (XFontStruct * font, _Xconst char* text, int count), (font, text, count), \
    0)                                                                                           \
  X(int, XTextWidth16, (XFontStruct * font, _Xconst XChar2b* text, int count),                 \
    (font, text, count), 0)                                                                      \
  X(int, XDrawString,                                                                            \
    (Display * d, Drawable drawable, GC gc, int x, int y, _Xconst char* text, int length),       \
    (d, drawable, gc, x, y, text, length), 0)                                                    \
  X(int, XDrawString16,                                                                          \
    (Display * d, Drawable drawable, GC gc, int x, int y, _Xconst XChar2b* text, int length),    \
    (d, drawable, gc, x, y, text, length), 0)                                                    \
  X(void, XSetWMNormalHints, (Display * d, Window w, XSizeHints * hints), (d, w, hints), )      \
  X(KeySym, XLookupKeysym, (XKeyEvent * event, int index), (event, index), 0)

namespace {

// The soname of every libX11 since X11R6.
constexpr const char* kXlibSoname = "libX11.so.6";

// Holds one function pointer per list entry, each named after the function it points to. Load
// fills it and hands it out as const, so the forwarders only read it. The entry for XFlush, for
// example, becomes the field int (*XFlush)(Display * d).
struct XlibTable {
// The parentheses around *name matter: without them the line would declare a member function
// returning a pointer, not a pointer to a function. The arguments and the fallback are unused
// here, but the macro has to accept all five parts because the list passes them to every
// expansion.
#define TESSARIN_XLIB_FIELD(type, name, parameters, arguments, missing) type(*name) parameters;
  TESSARIN_XLIB_FUNCTIONS(TESSARIN_XLIB_FIELD)
#undef TESSARIN_XLIB_FIELD
};

// Opens the library and looks up each listed function; returns the filled table, or null after
// printing the reason. One absent symbol fails the whole load, so adding a function to the list
// makes it a requirement even for runs that never call it. RTLD_NOW makes unresolved symbols of
// the library fail here and not in the middle of a later call. Nothing in here may call a listed
// Xlib function: its forwarder would re-enter Xlib() while the static there is still being
// initialised.
const XlibTable* Load() {
  // Never closed: Xlib keeps process-wide state (its locks, open displays) until the end.
  void* library = dlopen(kXlibSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror describes the latest failure and clears it when read, so it has to be called before
    // any other dl function.
    printf("[Splash] Unable to load the X11 library: %s\n", dlerror());
    // Stdout is fully buffered when it goes to a file or a pipe; the flush gets the message out at
    // once, even if the process later ends without running its normal exit.
    fflush(stdout);
    return nullptr;
  }
  // Static, because the returned pointer is used long after this function ends. A partly filled
  // table never gets out: the lookups below return null at the first gap.
  static XlibTable table;
// #name turns the entry into the string to look up, so XFlush is searched as "XFlush", and the
// cast gives the void pointer from dlsym that entry's exact type. The search goes through the
// library's own handle because the forwarders in this program have the same names; a global search
// could find a forwarder, which would then call itself. The return leaves Load itself, so only the
// first absent function is reported.
#define TESSARIN_XLIB_RESOLVE(type, name, parameters, arguments, missing)          \
  table.name = reinterpret_cast<type(*) parameters>(dlsym(library, #name));        \
  if (table.name == nullptr) {                                                     \
    printf("[Splash] The X11 library lacks %s\n", #name);                          \
    fflush(stdout);                                                                \
    return nullptr;                                                                \
  }
  TESSARIN_XLIB_FUNCTIONS(TESSARIN_XLIB_RESOLVE)
#undef TESSARIN_XLIB_RESOLVE
  return &table;
}

// Gives the shared table, or null when loading failed. The static is initialised once, under the
// language's own guard: if several threads arrive together, one runs Load and the others wait, and
// afterwards they can read the table without a lock. A null result is kept as well, so a failed
// load is neither retried nor reported again.
const XlibTable* Xlib() {
  static const XlibTable* const table = Load();
  return table;
}

}  // namespace

// Loads the library if no Xlib call has done so yet. This lets a caller tell an absent library
// from a call that failed by itself, as XOpenDisplay returns null in both cases.
bool XlibAvailable() { return Xlib() != nullptr; }

// The forwarders, with Xlib's own names and C linkage.
extern "C" {
// The body passes its parameters on by name, so an entry's arguments must stand in the same order
// as its parameters; the compiler would not notice a swapped width and height. Without the
// library, XOpenDisplay returns null, just as it does for an unreachable display.
// XSetWMNormalHints returns void and leaves its fallback empty, which makes the line a plain
// return.
#define TESSARIN_XLIB_FORWARD(type, name, parameters, arguments, missing) \
  type name parameters {                                                  \
    const XlibTable* xlib = Xlib();                                       \
    if (xlib == nullptr) return missing;                                  \
    return xlib->name arguments;                                          \
  }
// No semicolon follows, since each expansion is a complete function definition. An Xlib function
// needs a list entry to get a forwarder, while header macros such as DefaultScreen need none
// because they read the Display structure directly.
TESSARIN_XLIB_FUNCTIONS(TESSARIN_XLIB_FORWARD)
#undef TESSARIN_XLIB_FORWARD
}
