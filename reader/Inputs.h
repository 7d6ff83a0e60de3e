// Turns the command line's paths into the list of images to read.
#pragma once

#include <string>
#include <vector>

namespace kavrix_read {

struct Input {
    std::string name;      // as printed: the path given, or a folder's path joined with the file's
    bool standardInput = false;
    std::string problem;   // set when the path could not be listed; the image then fails
};

// A file or "-" is taken as given, whatever its extension: the user named it.
// A folder gives its regular files with an image extension (any case), sorted
// by path, and with `recursive` those of the folders below too. A folder that
// cannot be listed yields one Input with `problem` set, so it fails like an
// unreadable image without stopping the others.
std::vector<Input> listInputs(const std::vector<std::string>& paths, bool recursive);

// Reads an input's bytes (see ReadBytes.h for what is refused). Returns false
// with the reason when it cannot.
bool readInput(const Input& input, std::string& bytes, std::string& why);

}  // namespace kavrix_read
