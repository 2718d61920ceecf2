#pragma once
// Where the tray and the settings window open the voice-command editor.
// Until the editor registers itself here, a placeholder window named
// "fmCommandEditor" and captioned "Command Database" stands in.
#include <functional>

// Shows the editor (its ShowCommandEditor); an empty hook brings back the
// placeholder.
void SetCommandEditorHook(std::function<void()> Show);
void OpenCommandEditor();
