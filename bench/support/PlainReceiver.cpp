// The plain receiver of the client benchmark.
#include "support/PlainReceiver.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

PlainReceiver::PlainReceiver(const std::string& dir) : dir_(dir)
{
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, (struct sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, (struct sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 64);
}

PlainReceiver::~PlainReceiver()
{
    close(listen_);
}

void PlainReceiver::serve(int n)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) {
        int fd = accept(listen_, nullptr, nullptr);
        threads.emplace_back([this, fd, i] {
            std::string path = dir_ + "/plain" + std::to_string(i);
            int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            std::vector<char> buf(65536);
            ssize_t k;
            while ((k = read(fd, buf.data(), buf.size())) > 0)
                if (write(out, buf.data(), static_cast<size_t>(k)) != k)
                    break;
            close(out);
            close(fd);
            unlink(path.c_str());
        });
    }
    for (std::thread& t : threads)
        t.join();
}
