/*
 * Hands the command line to RunUpdater and exits with its status.
 */
#include "updater/updater_run.h"

int main(int argc, char** argv) { return RunUpdater(argc, argv); }
