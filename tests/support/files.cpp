// Temporary folders and whole-file reads for the unit tests.
#include "support/files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <stdlib.h>

namespace fs = std::filesystem;

TempDir::TempDir(const char *prefix)
{
    // mkdtemp overwrites the six X characters in place, so name must be writable and holds the
    // real path only once the call succeeds.
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    path = mkdtemp(&name[0]) ? name : "";
}

TempDir::~TempDir()
{
    if (path.empty())
        return;
    // With an error_code, a failed removal is reported there instead of being thrown from the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(path))
        found.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order.
    std::sort(found.begin(), found.end());
    return found;
}

int read_file(const std::string &path, std::string *bytes)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    bytes->clear();
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    const int failed = std::ferror(file);
    std::fclose(file);
    return failed ? -1 : 0;
}
