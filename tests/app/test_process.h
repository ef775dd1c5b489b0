#pragma once

#include <string>

// What the window tests ask of their own process, the platform's way.

// The folder this test program lies in.
std::string program_folder();

// True when this process holds the file open.
bool holds_open(const std::string& path);
