// The launcher's entry point: reports user and display, elevates an ordinary user started without
// "-s" when the executable installs for all users (never for a per-user install), dispatches the
// diagnostic switches and otherwise starts the run flow (which never returns). Main thread only.
#pragma once

int LauncherMain(int argc, char** argv);
