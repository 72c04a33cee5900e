#pragma once
// Files for the unit tests: a temporary folder that goes with its contents,
// and a whole file read into memory.
#include <string>
#include <vector>

struct TempDir {
    std::string path; // "" when the folder could not be made
    explicit TempDir(const char *prefix = "tunnel-test");
    // Makes /tmp/PREFIX-XXXXXX, empty.
    ~TempDir();
    // Removes the folder and everything in it.
    std::vector<std::string> names() const;
    // Any time. The names of the folder's entries, sorted.
};

int read_file(const std::string &path, std::string *bytes);
// Any time. Reads the whole file into *bytes: 0, or -1 when it cannot be
// opened or read.
