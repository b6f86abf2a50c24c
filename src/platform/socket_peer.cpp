/*
 * Asks the kernel's socket diagnostics over netlink for the peer of a local socket, and matches
 * inode numbers to descriptors through the links in /proc/self/fd. An inode from localSocketPeer
 * can go straight to ownDescriptorOfSocket, which answers -1 for the 0 that means no peer. That
 * function reads each link's text through socketInodeOfLink, whose 0 for other links can never
 * match, as inode 0 is turned away first.
 */
#include "platform/socket_peer.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace rt {

std::optional<uint64_t> localSocketPeer(uint64_t inode) {
    if (inode == 0 || inode > UINT32_MAX) return std::nullopt;  // the question holds 32 bits
    UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks about the single socket named below, so one recv is enough for
    // the answer.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_ino = uint32_t(inode);
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    // No cookie: the socket is named by its inode alone.
    ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != ssize_t(sizeof ask))
        return std::nullopt;
    alignas(nlmsghdr) char answer[1024];
    const ssize_t got = ::recv(diag.get(), answer, sizeof answer, 0);
    if (got <= 0) return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    if (!NLMSG_OK(header, size_t(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return std::nullopt;  // NLMSG_ERROR: no such socket, or the question was refused
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (message->udiag_ino != inode) return std::nullopt;
    // What remains after the fixed part is a run of attributes. A 40-byte message less 32 bytes of
    // headers and fixed fields leaves 8: a 4-byte attribute header and a 4-byte peer inode.
    int left = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* field = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(field, left);
         field = RTA_NEXT(field, left))
        if (field->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(field) >= sizeof(uint32_t)) {
            uint32_t peer = 0;
            std::memcpy(&peer, RTA_DATA(field), sizeof peer);
            return peer;
        }
    return 0;
}

uint64_t socketInodeOfLink(const std::string& target) {
    static const std::string prefix = "socket:[";
    // The length test demands at least one character between the brackets: "socket:[]" has 9
    // characters and is refused, "socket:[7]" has 10 and goes on.
    if (target.size() <= prefix.size() + 1 || target.compare(0, prefix.size(), prefix) != 0 ||
        target.back() != ']')
        return 0;
    const std::string digits = target.substr(prefix.size(), target.size() - prefix.size() - 1);
    // Digits alone are let through because strtoull would also take spaces and a sign. Any
    // 19-digit number fits in 64 bits, so the conversion cannot overflow.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) return 0;
    return std::strtoull(digits.c_str(), nullptr, 10);
}

int ownDescriptorOfSocket(uint64_t inode) {
    if (inode == 0) return -1;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips the "." and ".." entries; the others are descriptor numbers.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the string below is built from the returned length. A
        // longer target is cut at 63 bytes, which a socket link never reaches.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && socketInodeOfLink(std::string(target, size_t(n))) == inode) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    ::closedir(folder);
    return found;
}

}  // namespace rt
