// The setup texts that link an AI assistant to the MCP bridge: one command line for each of two
// assistants and a JSON block for the others, each naming the running program file.
#pragma once

#include <string>
#include <vector>

#include "window/state.h"

// A program path as one word of a command line, and the hint that says where to run it.
struct ShellWord {
    std::string word;
    std::string hint;
};

// The word for the platform's shell: a POSIX shell on Linux, PowerShell (or the command prompt
// where no sign of either expands) on Windows.
ShellWord shellWord(const std::string& program);
// For a POSIX shell: a plain path unchanged, any other in single quotes with each ' as '\''.
ShellWord posixWord(const std::string& program);
// For PowerShell: a plain path unchanged; one holding a sign that double quotes expand in single
// quotes, each single quote (typographic ones too) doubled; any other in double quotes.
ShellWord powershellWord(const std::string& program);

// The three setups for the running program; none when its path is unknown.
std::vector<window::Setup> mcpSetups();
std::vector<window::Setup> mcpSetupsFor(const std::string& program);
