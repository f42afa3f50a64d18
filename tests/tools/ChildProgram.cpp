// A child program for the process runner's tests: behaves well or badly on request.
//   print TEXT...      writes each TEXT raw (C escapes \n \r \b \t \xHH decoded), exit 0
//   exit N             exit status N
//   signal N           kills itself with signal N
//   sleep S            sleeps S seconds, then prints "woke"
//   silent-exit S      closes its output, sleeps S seconds, exit 0
//   flood              prints lines without end
//   junk N             prints N bytes of binary junk (all byte values), no line end
//   long N             prints one line of N "x" and a newline
//   fds                prints the number of open descriptors above 2, then their targets
//   signals            prints the SigBlk and SigIgn lines of /proc/self/status
//   cwd                prints the working directory
//   cat                copies standard input to standard output
//   stderr TEXT        writes TEXT + "\n" to standard error and "out\n" to standard output
//   args               prints each argument on a line of its own
//   watch-cancel       waits (at most 30 s) for "/tmp/Pyxcancel-" + its pid, then exit 7
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

static std::string decode(const char* s)
{
    std::string out;
    for (; *s; s++) {
        if (*s != '\\' || !s[1]) {
            out += *s;
            continue;
        }
        s++;
        switch (*s) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            char hex[3] = {s[1], s[2], 0};
            out += (char)strtol(hex, nullptr, 16);
            s += 2;
            break;
        }
        default:
            out += *s;
        }
    }
    return out;
}

static void writeAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            exit(2);
        done += n;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 99;
    std::string mode = argv[1];
    if (mode == "print") {
        for (int i = 2; i < argc; i++) {
            writeAll(1, decode(argv[i]));
            usleep(20000); // separate reads, so splits across reads are tested too
        }
        return 0;
    }
    if (mode == "exit")
        return atoi(argv[2]);
    if (mode == "signal") {
        signal(atoi(argv[2]), SIG_DFL);
        raise(atoi(argv[2]));
        return 98;
    }
    if (mode == "sleep") {
        sleep(atoi(argv[2]));
        writeAll(1, "woke\n");
        return 0;
    }
    if (mode == "ignore-term") {
        signal(SIGTERM, SIG_IGN);
        writeAll(1, "ready\n");
        sleep(atoi(argv[2]));
        return 0;
    }
    if (mode == "silent-exit") {
        close(1);
        close(2);
        sleep(atoi(argv[2]));
        return 0;
    }
    if (mode == "flood") {
        std::string line = "flood flood flood flood flood flood flood flood\n";
        for (;;)
            writeAll(1, line);
    }
    if (mode == "junk") {
        int n = atoi(argv[2]);
        std::string s;
        for (int i = 0; i < n; i++) {
            char c = (char)(i * 7 + 1);
            if (c == '\n' || c == '\r' || c == '\b')
                c = 'j';
            s += c;
        }
        writeAll(1, s);
        return 0;
    }
    if (mode == "long") {
        writeAll(1, std::string(atoi(argv[2]), 'x') + "\n");
        return 0;
    }
    if (mode == "fds") {
        DIR* d = opendir("/proc/self/fd");
        int self = dirfd(d);
        std::string list;
        int count = 0;
        while (struct dirent* e = readdir(d)) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] == '.' || fd <= 2 || fd == self)
                continue;
            count++;
            char target[512] = {0};
            std::string path = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            list += std::string(e->d_name) + " " + (n > 0 ? target : "?") + "\n";
        }
        closedir(d);
        writeAll(1, std::to_string(count) + "\n" + list);
        return 0;
    }
    if (mode == "signals") {
        FILE* f = fopen("/proc/self/status", "r");
        char line[512];
        while (fgets(line, sizeof line, f))
            if (!strncmp(line, "SigBlk:", 7) || !strncmp(line, "SigIgn:", 7))
                writeAll(1, line);
        fclose(f);
        return 0;
    }
    if (mode == "cwd") {
        char buf[4096];
        writeAll(1, std::string(getcwd(buf, sizeof buf)) + "\n");
        return 0;
    }
    if (mode == "cat") {
        char buf[65536];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0)
            writeAll(1, std::string(buf, n));
        return 0;
    }
    if (mode == "stderr") {
        writeAll(2, std::string(argv[2]) + "\n");
        writeAll(1, "out\n");
        return 0;
    }
    if (mode == "watch-cancel") {
        std::string name = "/tmp/Pyxcancel-" + std::to_string(getpid());
        for (int i = 0; i < 3000; i++) {
            if (access(name.c_str(), F_OK) == 0)
                return 7;
            usleep(10000);
        }
        return 8;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; i++)
            writeAll(1, std::string(argv[i]) + "\n");
        return 0;
    }
    return 97;
}
