#pragma once

// Runs the program in an existing QApplication: sets the title, creates the
// main window, serves it until it closes. Returns the exit code.
int RunApplication();
