#pragma once
// Pictures of the program for review: with TARNVOX_SCREENSHOT_DIR set, the
// program opens its settings window once start-up is done, saves PNGs of it
// for every listed device, of the details page and of the about box into
// that folder, and ends. TARNVOX_SCREENSHOT_DEVICES says how many devices to
// wait for (default 1, at most 20 seconds).
// True when the run was asked for (it then runs from the event loop).
bool ScheduleScreenshots();
