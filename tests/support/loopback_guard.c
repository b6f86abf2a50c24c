/* Preloaded (LD_PRELOAD) into test runs: every name look-up and every connection to an address
 * outside this machine is written to the file $KV_NET_GUARD_LOG, one line each, and refused, so
 * that a test run never leaves the machine and a test can fail on the log. Loopback addresses,
 * "localhost" and local sockets pass. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* The line is built in full first and goes out in one write on an O_APPEND descriptor, so lines
   from several processes sharing the log do not overwrite each other. Failures here stay silent;
   the callers refuse the look-up or connection either way. */
static void record(const char* what, const char* target) {
    const char* path = getenv("KV_NET_GUARD_LOG");
    if (!path || !*path) return;
    char line[512];
    int n = snprintf(line, sizeof line, "%d %s %s\n", (int)getpid(), what, target);
    if (n < 0) return;
    /* snprintf returns the length the full text would have had, so an overlong target is cut to
       511 bytes instead of the write reading past the buffer. */
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, line, (size_t)n);
    (void)written;
    close(fd);
}

/* Judges the text alone, without resolving anything: a name other than these spellings counts as
   outside, even if it would resolve to this machine. */
static int loopbackName(const char* node) {
    if (!node) return 1; /* a local service: bind or the loopback address */
    if (strcasecmp(node, "localhost") == 0 || strcasecmp(node, "localhost.") == 0 ||
        strcasecmp(node, "ip6-localhost") == 0)
        return 1;
    struct in_addr v4;
    struct in6_addr v6;
    if (inet_pton(AF_INET, node, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    /* An IPv4 address mapped into IPv6 keeps its four bytes at 12 to 15, so byte 12 is tested for
       127. */
    if (inet_pton(AF_INET6, node, &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
    if (!loopbackName(node)) {
        record("resolve", node);
        return EAI_NONAME;
    }
    /* RTLD_NEXT finds the definition that follows this library's; a plain call by name would come
       back here and recurse. */
    int (*next)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
        (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(
            RTLD_NEXT, "getaddrinfo");
    return next(node, service, hints, res);
}

struct hostent* gethostbyname(const char* name) {
    if (!loopbackName(name)) {
        record("resolve", name);
        /* This older interface reports its reason in h_errno, as its result can only be NULL. */
        h_errno = HOST_NOT_FOUND;
        return NULL;
    }
    struct hostent* (*next)(const char*) =
        (struct hostent * (*)(const char*)) dlsym(RTLD_NEXT, "gethostbyname");
    return next(name);
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN + 8] = "";
    /* Stays 0 for local sockets, other families and addresses too short for their family, which
       the real connect then judges. */
    int outside = 0;
    if (address && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)address;
        outside = (ntohl(in->sin_addr.s_addr) >> 24) != 127;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address && address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
        const struct sockaddr_in6* in = (const struct sockaddr_in6*)address;
        outside = !(IN6_IS_ADDR_LOOPBACK(&in->sin6_addr) ||
                    (IN6_IS_ADDR_V4MAPPED(&in->sin6_addr) && in->sin6_addr.s6_addr[12] == 127));
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    }
    if (outside) {
        record("connect", text);
        errno = ENETUNREACH;
        return -1;
    }
    int (*next)(int, const struct sockaddr*, socklen_t) =
        (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    return next(fd, address, length);
}
