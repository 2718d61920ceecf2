#pragma once
// Pictures of the program for review: with TARNVOX_SCREENSHOT_DIR set, the
// program opens its settings window once start-up is done, saves PNGs of it
// for every listed device, of the details page and of the about box into
// that folder, and ends. TARNVOX_SCREENSHOT_DEVICES says how many devices to
// wait for (default 1, at most 20 seconds).
// True when the environment asks for a picture run.
bool ScreenshotsRequested();
// Starts the run from the event loop; call once the program's message loop
// is about to run (a nested loop, such as the splash's, must not take it).
void StartScreenshots();
