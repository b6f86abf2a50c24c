// How a transfer runs and what of libcurl's outlives it. A host may close every descriptor it did
// not open (a daemon does, before it opens its log at the lowest free number), or run with its
// standard numbers closed; the library then must neither use nor close a number that is no longer
// its own, and must leave nothing of its own on 0, 1 or 2 between calls.
//
// Each transfer is driven through a multi handle of its own, made for that transfer and destroyed
// before the call returns, rather than by curl_easy_perform. curl_easy_perform keeps a multi handle
// inside the easy handle from its first transfer on, and with it libcurl's wake-up pair, two
// descriptors that no callback of ours reaches: kept with a pooled handle, they would take 1 and 2
// in a host that had them closed when the handle was first used, and in a host that closes
// everything they become numbers the host reuses (its log, a new connection of ours) while
// libcurl still polls and reads them as its own. Made per transfer, the pair lives only as long as
// the call, and it is made while the standard numbers the host closed hold stand-ins
// (rt::StandardNumbersTaken), so it never takes one: a host thread that puts a file at such a
// number during the call (dup2) keeps it. Not reached: the threaded resolver's pair, made inside
// a transfer step for each host name looked up (not for numeric addresses nor "localhost") and
// closed when the lookup ends, and the descriptors OpenSSL opens for an instant (its configuration,
// a CA bundle) may take a closed standard number for that long. Holding stand-ins around every
// transfer step instead would hold them around the host's progress callbacks, and a callback that
// forks would wait for itself.
//
// Connections are kept between transfers in a share (CURLSH) of the pooled handle's own, which
// holds libcurl's connection and name caches: one per pool entry, so no two threads ever use one
// at once and no lock is needed. Its connection sockets are made by openSocket (close-on-exec,
// above the standard numbers) and recorded with their identity (device and inode), and closed by
// closeSocket only while the number still holds that very socket. Before a pooled handle is
// reused its sockets are checked: when one of them no longer holds our socket (the host closed
// it, and perhaps opened something of its own there) the share is given up whole, unused and
// never cleaned up (so libcurl never reads, writes or closes that number again, not even to send a
// TLS close notice), the sockets that are still ours are closed, and the handle gets a new share.
// A forked child's copy of a share is given up the same way at its first use or destruction in
// the child: the child closes only its own copies of the numbers, and the parent's connection
// stays whole for the parent, which alone speaks on it.
//
// Chosen over holding stand-ins at the closed standard numbers around whole transfers (so that
// curl_easy_perform's pair would land above them): that would hold them around the host's
// progress callbacks and across every wait on the network, a process-wide state that a fork
// inherits in the middle, and it would still leave the kept pair at numbers a host may close.
// Measured with bench_session_login on loopback, alternating with the curl_easy_perform build on
// a loaded machine: a provider round trip on a kept connection 0.67-0.88 ms against 0.63-0.97 ms,
// the whole login cycle 17-23 ms against 19-22 ms; the extra work per transfer (a socketpair,
// one bare easy handle added and removed, the multi's clean-up) is lost in the round trip.
//
// Handles only; threads as libcurl allows (one thread uses a handle, and its share, at a time).
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "transport/curl_headers.h"

namespace kv {

// The connections a pooled handle keeps between transfers, and the record of their sockets.
class CurlConnections {
  public:
    // Null when libcurl makes no share (a replaced test table, say): the handle then keeps no
    // connection between transfers, and nothing else changes.
    static std::unique_ptr<CurlConnections> make();
    ~CurlConnections();
    CurlConnections(const CurlConnections&) = delete;
    CurlConnections& operator=(const CurlConnections&) = delete;

    // Gives `handle` this share and the socket callbacks that record into it; false when libcurl
    // refused an option.
    bool attach(CURL* handle);

    // Before `handle` (attached) is used again: when a socket of the share is no longer ours, the
    // share is given up and the handle attached to a new one. False when that failed (the handle
    // is then better destroyed).
    bool checkBeforeReuse(CURL* handle);

    // Called by libcurl through the callbacks attach() installs.
    void made(int fd);
    bool release(int fd);

  private:
    CurlConnections() = default;
    bool allOurs() const;
    bool inherited() const;
    void giveUp();

    struct Socket {
        int fd;
        dev_t device;
        ino_t inode;
    };
    CURLSH* share_ = nullptr;
    std::vector<Socket> sockets_;
    pid_t process_ = 0;  // the process whose connections these are
};

// libcurl's socket callbacks: a close-on-exec socket above the standard numbers, recorded in the
// CurlConnections given as `clientp` (when not null); closed only when still recorded as ours.
curl_socket_t openSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address);
int closeSocket(void* clientp, curl_socket_t fd);

// One transfer of `handle` through a multi handle made for it; libcurl's result code, as
// curl_easy_perform gives it.
int curlTransfer(CURL* handle);

}  // namespace kv
