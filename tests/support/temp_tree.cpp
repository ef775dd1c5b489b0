/*
 * Reads in binary mode, so that line breaks arrive unchanged; an unreadable file throws.
 */
#include "temp_tree.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string read_file(const std::string& path)
{
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
