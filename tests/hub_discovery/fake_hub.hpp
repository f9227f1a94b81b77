#pragma once
// A hub stand-in for the discovery tests: a UDP socket that waits for one
// probe and answers it with scripted datagrams at set times after the probe.
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fake_hub {

struct Reply {
    std::string payload;
    std::chrono::milliseconds after_probe{0};
};

// A UDP socket bound to the address and port (0: any free one), with the
// probe's destination address reported on receive.
inline int bound_udp_socket(const char* address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return fd;
}

inline std::uint16_t local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

struct Hub {
    // Takes over `fd`, already bound (in whatever network namespace it was made).
    Hub(int fd, std::vector<Reply> replies) : fd_(fd), replies_(std::move(replies)) {
        port = local_port(fd_);
        thread_ = std::thread([this] { serve(); });
    }
    ~Hub() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port = 0;
    // Filled in once the probe has come (read them after join()).
    std::string probe;
    std::string probe_destination; // the address the probe was sent to
    std::size_t replies_sent = 0;

private:
    void serve() {
        timeval wait{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[2048];
        char control[256];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, 0);
        if (n < 0) return;
        const auto probe_time = std::chrono::steady_clock::now();
        probe.assign(buf, static_cast<std::size_t>(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
            probe_destination = text;
        }
        for (const auto& r : replies_) {
            std::this_thread::sleep_until(probe_time + r.after_probe);
            if (::sendto(fd_, r.payload.data(), r.payload.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from) >=
                0)
                ++replies_sent;
        }
    }

    int fd_;
    std::vector<Reply> replies_;
    std::thread thread_;
};

// A reply object with the five fields.
inline std::string reply(std::string_view url, std::string_view hub_id, std::string_view facility_name = "Ward",
                         std::string_view version = "1.0") {
    return "{\"url\":\"" + std::string(url) + "\",\"facility_id\":\"fac\",\"facility_name\":\"" +
           std::string(facility_name) + "\",\"hub_id\":\"" + std::string(hub_id) + "\",\"version\":\"" +
           std::string(version) + "\"}";
}

} // namespace fake_hub
