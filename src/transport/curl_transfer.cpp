#include "transport/curl_transfer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/standard_numbers.h"
#include "transport/curl_binding.h"

namespace kv {
namespace {

// Shares given up because a number of theirs was taken by someone else: kept, never cleaned up,
// so that libcurl touches none of their numbers again. Only a host that closes the library's
// descriptors makes one.
rt::NeverDestroyed<rt::ForkSafeMutex> givenUpMutex;
std::vector<CURLSH*>& givenUp() {
    static auto* shares = new std::vector<CURLSH*>;
    return *shares;
}

bool identify(int fd, dev_t* device, ino_t* inode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

CURLSH* newShare(const CurlApi& api) {
    if (!api.share_init) return nullptr;
    CURLSH* share = api.share_init();
    if (!share) return nullptr;
    for (const curl_lock_data kept :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (api.share_setopt(share, CURLSHOPT_SHARE, kept) != CURLSHE_OK) {
            api.share_cleanup(share);
            return nullptr;
        }
    }
    return share;
}

}  // namespace

std::unique_ptr<CurlConnections> CurlConnections::make() {
    const CurlApi* api = curlApi();
    if (!api) return nullptr;
    CURLSH* share = newShare(*api);
    if (!share) return nullptr;
    std::unique_ptr<CurlConnections> made(new CurlConnections);
    made->share_ = share;
    made->process_ = ::getpid();
    return made;
}

CurlConnections::~CurlConnections() {
    if (!share_) return;
    if (inherited() || !allOurs()) {
        giveUp();
        return;
    }
    if (const CurlApi* api = curlApi()) api->share_cleanup(share_);
}

bool CurlConnections::attach(CURL* handle) {
    const CurlApi* api = curlApi();
    const curl_opensocket_callback open = &openSocket;
    const curl_closesocket_callback close = &closeSocket;
    if (api->easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open) == CURLE_OK &&
        api->easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
        api->easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, close) == CURLE_OK &&
        api->easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this) == CURLE_OK &&
        api->easy_setopt(handle, CURLOPT_SHARE, share_) == CURLE_OK)
        return true;
    // The handle goes on without a share, its sockets recorded nowhere.
    api->easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    api->easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(nullptr));
    api->easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(nullptr));
    return false;
}

bool CurlConnections::allOurs() const {
    return std::all_of(sockets_.begin(), sockets_.end(), [](const Socket& s) {
        dev_t device = 0;
        ino_t inode = 0;
        return identify(s.fd, &device, &inode) && device == s.device && inode == s.inode;
    });
}

void CurlConnections::giveUp() {
    {
        std::lock_guard lock(*givenUpMutex);
        givenUp().push_back(share_);
    }
    share_ = nullptr;
    for (const Socket& s : sockets_) {
        dev_t device = 0;
        ino_t inode = 0;
        if (identify(s.fd, &device, &inode) && device == s.device && inode == s.inode)
            ::close(s.fd);
    }
    sockets_.clear();
}

bool CurlConnections::inherited() const {
    return process_ != ::getpid();
}

bool CurlConnections::checkBeforeReuse(CURL* handle) {
    if (!inherited() && allOurs()) return true;
    giveUp();
    process_ = ::getpid();
    const CurlApi* api = curlApi();
    share_ = api ? newShare(*api) : nullptr;
    if (!share_) {
        // The handle must not keep pointing at the share given up.
        if (api) api->easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
        return false;
    }
    return attach(handle);
}

void CurlConnections::made(int fd) {
    Socket s{fd, 0, 0};
    if (identify(fd, &s.device, &s.inode)) sockets_.push_back(s);
}

bool CurlConnections::release(int fd) {
    const auto it = std::find_if(sockets_.begin(), sockets_.end(),
                                 [fd](const Socket& s) { return s.fd == fd; });
    if (it == sockets_.end()) return false;
    dev_t device = 0;
    ino_t inode = 0;
    const bool ours = identify(fd, &device, &inode) && device == it->device && inode == it->inode;
    sockets_.erase(it);
    return ours;
}

// libcurl makes its connection sockets without close-on-exec, so a program the host starts while
// a connection is open would hold the provider's connection, TLS and all, after the library has
// closed it. This makes them with the flag set in the same call, so no fork can come between.
curl_socket_t openSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
    const int fd = rt::aboveStandardNumbers(
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol));
    if (fd >= 0 && clientp) static_cast<CurlConnections*>(clientp)->made(fd);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int closeSocket(void* clientp, curl_socket_t fd) {
    if (clientp && !static_cast<CurlConnections*>(clientp)->release(fd)) return 0;
    return ::close(fd);
}

namespace {

// A multi handle for one transfer. Its wake-up pair, made here, lands above the standard numbers
// the host closed. libcurl's own closing handle of the multi (which closes its connection cache at
// curl_multi_cleanup) ignores SIGPIPE process-wide around that unless it has no-signals set, which
// it takes over from a handle added without a share of its own: a bare handle with CURLOPT_NOSIGNAL
// is added and removed for that.
CURLM* newMulti(const CurlApi& api) {
    CURLM* multi = nullptr;
    {
        const rt::StandardNumbersTaken taken;
        multi = api.multi_init();
    }
    if (!multi) return nullptr;
    CURL* quiet = api.easy_init();
    const bool ready = quiet && api.easy_setopt(quiet, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                       api.multi_add_handle(multi, quiet) == CURLM_OK &&
                       api.multi_remove_handle(multi, quiet) == CURLM_OK;
    if (quiet) api.easy_cleanup(quiet);
    if (!ready) {
        api.multi_cleanup(multi);
        return nullptr;
    }
    return multi;
}

}  // namespace

int curlTransfer(CURL* handle) {
    const CurlApi* api = curlApi();
    if (!api->multi_init) return api->easy_perform(handle);
    CURLM* multi = newMulti(*api);
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (api->multi_add_handle(multi, handle) != CURLM_OK) {
        api->multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    int result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode code = api->multi_perform(multi, &running);
        if (code == CURLM_OK && running > 0)
            code = api->multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (code != CURLM_OK) {
            result =
                code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            result = CURLE_FAILED_INIT;
            while (CURLMsg* message = api->multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    result = message->data.result;
            break;
        }
    }
    api->multi_remove_handle(multi, handle);
    api->multi_cleanup(multi);
    return result;
}

}  // namespace kv
