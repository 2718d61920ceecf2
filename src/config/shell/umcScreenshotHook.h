#pragma once
// Pictures of the program for review: with TARNVOX_SCREENSHOT_DIR set, the
// program opens its settings window once start-up is done, saves PNGs into
// that folder and ends: the window for every listed device on each of its
// pages (a part with actions chosen, its first action selected), the
// keyboard, volume and command pages, the New Action dialog, the voice-
// command editor, both firmware dialogs, the about box and the speech-program
// dialog. Every picture is
// taken after the event loop has idled, as a user would see the window.
// TARNVOX_SCREENSHOT_DEVICES says how many devices to wait for (default 1,
// at most 20 seconds); TARNVOX_SCREENSHOT_PALETTE=dark or light shows the
// colours of a dark or light desktop theme.
// True when the environment asks for a picture run.
bool ScreenshotsRequested();
// Starts the run from the event loop; call once the program's message loop
// is about to run (a nested loop, such as the splash's, must not take it).
void StartScreenshots();
