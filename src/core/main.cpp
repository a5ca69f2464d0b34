/*
 * Hands the command line unchanged to LauncherMain, whose result becomes the exit status.
 */
#include "core/entry.h"

int main(int argc, char** argv) { return LauncherMain(argc, argv); }
