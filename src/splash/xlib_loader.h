// Xlib, loaded on first use instead of linked. Machines without an X11 library (servers, minimal
// containers) must still run the launcher and the updater, only without a splash or a window;
// and Xlib's static archive cannot be had for the old C library the shipped programs are built
// against. So the Xlib functions the splash and the message windows call are defined in
// xlib_loader.cpp, with Xlib's own names and prototypes, and each forwards to libX11.so.6 opened
// with dlopen. Without it XOpenDisplay answers null, as it does without a display, and every
// other call does nothing. Any thread; the library is loaded once, under a static initialiser.
#pragma once

// True when libX11.so.6 was loaded with every function used. Loads it on the first call; a
// failure is logged once.
bool XlibAvailable();
