#pragma once
// The program's entry: the instance limit, the hand-over of a further
// launch's command line, the main window and the message loop.

#include <span>
#include <string>

namespace arv::app {

// Runs the program; the process's exit code.
int RunProgram(int argc, char** argv);

// Sends a command line to the running instances; how many took it.
size_t HandOverCommandLine(std::span<const std::string> parameters);

}  // namespace arv::app
