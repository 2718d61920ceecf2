#pragma once
// The worker's program start: single instance, hidden main window, message
// loop. A second copy ends at once without a word.
int RunWorker(int Argc, char** Argv);
