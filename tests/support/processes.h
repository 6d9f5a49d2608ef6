// The processes below a process, and what their descriptors are, read
// from /proc: for tests that check what a child of the door holds.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the name may hold blanks, the last ")" ends it.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Every process below pid, and what each of their descriptors is.
inline std::vector<std::pair<pid_t, std::vector<std::string>>> DescendantsAndDescriptors(pid_t pid) {
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    std::vector<pid_t> todo = ChildrenOf(pid);
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::vector<std::string> fds;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
            std::error_code lec;
            fds.push_back(e.path().filename().string() + " -> " +
                          std::filesystem::read_symlink(e.path(), lec).string());
        }
        out.emplace_back(p, fds);
        for (pid_t c : ChildrenOf(p)) todo.push_back(c);
    }
    return out;
}

}  // namespace testsupport
