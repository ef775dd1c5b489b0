#pragma once

#include <string>
#include <vector>

// The command line's arguments after the program's name, in UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);
