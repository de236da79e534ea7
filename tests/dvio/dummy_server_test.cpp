// The forking accept loop: it listens on loopback only, and the child of
// each accepted connection returns to the caller.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "dvio.h"

namespace {

// Checks a forking server from outside its process. The test forks a child that runs qdt_dummy,
// and the parent finds the child's port by matching the inodes of its open sockets against the
// kernel's TCP table. The parent then connects, and the process that returns from qdt_dummy for
// that connection reports through a pipe made before the first fork. The parent kills and reaps
// the server before the last check.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char target[128] = {0};
        std::string link = dir + "/" + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // A link reads like socket:[12345], 14 characters; dropping the 8 of the prefix and the
        // closing bracket leaves the 5 digits of the inode.
        if (n > 9 && strncmp(target, "socket:[", 8) == 0) out.insert(std::string(target + 8, n - 9));
    }
    closedir(d);
    return out;
}

// The local address and port of a listening TCP socket of `pid`.
bool find_listener(pid_t pid, std::string* addr, int* port) {
    for (int tries = 0; tries < 200; ++tries) {
        auto inodes = socket_inodes(pid);
        std::ifstream f("/proc/" + std::to_string(pid) + "/net/tcp");
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream ss(line);
            std::string sl, local, remote, state, q, t, retr, uid, timeout, inode;
            ss >> sl >> local >> remote >> state >> q >> t >> retr >> uid >> timeout >> inode;
            // The table covers the whole network namespace, so state 0A (listening) is not enough:
            // the inode must also be one that pid holds open.
            if (state == "0A" && inodes.count(inode)) {
                *addr = local.substr(0, 8);
                *port = std::stoi(local.substr(9), nullptr, 16);
                return true;
            }
        }
        usleep(10000);
    }
    return false;
}

TEST(DummyServer, ListensOnLoopbackAndForksPerConnection) {
    int pfd[2];
    ASSERT_EQ(pipe(pfd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pfd[0]);
        if (qdt_dummy() == 0) {
            // The child of one accepted connection.
            ssize_t n = write(pfd[1], "child", 5);
            _exit(n == 5 ? 0 : 1);
        }
        _exit(2);
    }
    close(pfd[1]);
    std::string addr;
    int port = 0;
    bool found = find_listener(pid, &addr, &port);
    if (found) {
        EXPECT_EQ(addr, "0100007F") << "127.0.0.1 only";
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<u_int16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        char buf[8] = {0};
        EXPECT_EQ(read(pfd[0], buf, 5), 5);
        EXPECT_STREQ(buf, "child");
        close(s);
    }
    // Comes before the assertion below, which leaves the test on failure and would leave the
    // server running.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pfd[0]);
    ASSERT_TRUE(found) << "no listening socket seen";
}

}  // namespace
