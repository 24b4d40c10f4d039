#pragma once

#include <string>

namespace kestrune::shell {

// Whether a graphical display is there to open a window on.
bool display_available();

// Opens the main window on `url` and runs the window loop on the calling thread until the
// window is closed or quit_window() is called. Answers false when the window toolkit
// cannot start.
bool run_window(const std::string& url);

// Closes the main window; safe from any thread.
void quit_window();

}  // namespace kestrune::shell
