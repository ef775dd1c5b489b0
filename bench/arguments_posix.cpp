// The command line on POSIX systems: the bytes as given.
#include "arguments.h"

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}
