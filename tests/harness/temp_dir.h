// A scratch folder for a test's files: made fresh under TMPDIR (or /tmp)
// and removed with everything in it when the test ends.
#ifndef QUORVIN_TESTS_HARNESS_TEMP_DIR_H
#define QUORVIN_TESTS_HARNESS_TEMP_DIR_H

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

struct TempDir {
    std::string path;
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvin-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            path = name.data();
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const char *name) const { return path + "/" + name; }
};

#endif
