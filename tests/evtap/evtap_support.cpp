/*
 * Keeps the tests' temporary directories, fills in the options for running a program in one, and
 * lists what a run left there.
 */
#include "evtap_support.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <vector>

std::string make_temp_dir(const std::string& tag) {
    // Static, so the TempDir objects outlive the call and are destroyed at program exit.
    static std::vector<std::unique_ptr<test_support::TempDir>> dirs;
    dirs.push_back(std::make_unique<test_support::TempDir>("evtap_" + tag));
    return dirs.back()->path();
}

test_support::ProcessOptions run_in(const std::string& dir, const std::string& argv0, const std::string& stdout_to) {
    test_support::ProcessOptions o;
    o.cwd = dir;
    o.argv0 = argv0;
    o.stdout_to = stdout_to;
    return o;
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like an empty one.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
