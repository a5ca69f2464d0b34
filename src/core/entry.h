// The launcher's entry point: reports user and display, elevates an ordinary user started without
// "-s", dispatches the diagnostic switches and otherwise starts the run flow (which never
// returns). Main thread only.
#pragma once

int LauncherMain(int argc, char** argv);
