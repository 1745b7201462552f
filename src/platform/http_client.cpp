/*
 * Runs each HTTP request on its own pair of libcurl handles, kept in a heap-allocated Transfer
 * that the callbacks fill and the response then owns. send moves the request in, configures the
 * handles through setup and drives them until on_header sees the end of the final header set; read
 * drives them further when no buffered bytes are left. The callbacks hold a plain pointer to the
 * Transfer, so its address must not change while the handles live; moving a response moves just
 * the owning pointer. init_http has to run before any other libcurl call, because it installs the
 * wiping allocator functions.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/secret.hpp"

namespace tarnu::platform {

// One request's libcurl state. The multi handle is driven only when the
// owner waits for the status or reads the body, so data the caller does not
// ask for is never pulled off the socket.
struct HttpResponse::Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The easy handle leaves the multi handle before either is cleaned up, and the header list goes
  // last because libcurl uses the caller's list, not a copy. The null checks let a Transfer that
  // send gave up half made take the same path; the request wipes itself afterwards, as a member.
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    // Header lines may carry a key (the request wipes its own copies).
    for (curl_slist* item = header_list; item != nullptr; item = item->next) {
      sodium_memzero(item->data, std::strlen(item->data));
    }
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl reads a POST body straight from this member, so it must stay unchanged while the easy
  // handle lives.
  HttpRequest request;
  HttpClientOptions options;  // a copy: the response may outlive its client

  long status = 0;
  std::vector<HttpHeader> headers;
  bool has_location = false;
  bool headers_done = false;

  std::string pending;  // body bytes received and not yet read
  // Bytes before this offset have been read already; pending.size() - pending_at are still unread.
  size_t pending_at = 0;
  bool paused = false;  // by on_body, until the next read wants more

  bool finished = false;
  CURLcode result = CURLE_OK;
};

namespace {

using Transfer = HttpResponse::Transfer;

// libcurl's own allocations: it copies header lines (an Authorization among
// them) and bodies into buffers of its own, which are wiped whole before
// they are freed or moved.
void wiping_free(void* block) {
  if (block == nullptr) return;
  wipe(block, malloc_usable_size(block));
  std::free(block);
}

// Grows by allocating, copying and wiping, since std::realloc could move the block and free the
// old one unwiped. A size that already fits returns the same block, zero yields a one-byte block,
// and on failure the old block stays valid, as realloc's callers expect.
void* wiping_realloc(void* block, size_t size) {
  if (block == nullptr) return std::malloc(size);
  const size_t had = malloc_usable_size(block);
  if (size <= had && size > 0) return block;
  void* larger = std::malloc(size == 0 ? 1 : size);
  if (larger == nullptr) return nullptr;
  std::memcpy(larger, block, std::min(had, size));
  wiping_free(block);
  return larger;
}

char* copy_text(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* plain_malloc(size_t size) { return std::malloc(size); }
void* plain_calloc(size_t count, size_t size) { return std::calloc(count, size); }

// The body bytes taken in ahead of the reader.
constexpr size_t kMaxUnreadBody = 256 * 1024;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Header lines of every response curl sees, redirects and 1xx included; a
// status line starts a new set, the blank line ends it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t.headers.clear();
    t.has_location = false;
    size_t space = line.find(' ');
    // "HTTP/1.1 200 OK" has its first space at index 8, so the three characters from 9 give 200;
    // without a space the status is 0.
    t.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  if (trimmed(line).empty()) {
    bool informational = t.status >= 100 && t.status < 200;
    // With max_redirects at 0 a 302 is final and ends send's wait. Above 0, a 302 with a Location
    // is just a hop and the wait goes on; if the hop limit is passed, libcurl ends the transfer
    // with an error while headers_done is still false.
    bool followed = t.options.max_redirects > 0 && is_redirect(t.status) && t.has_location;
    if (!informational && !followed) t.headers_done = true;
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    HttpHeader header{std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))};
    if (same_name(header.name, "location")) t.has_location = true;
    t.headers.push_back(std::move(header));
  }
  return line.size();
}

// The limit is tested before the append, so the buffer can pass it by part of a chunk: with 262143
// bytes unread, a chunk of 16384 is still taken, making 278527, and the next one pauses.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.pending_at == t.pending.size()) {
    t.pending.clear();
    t.pending_at = 0;
  }
  // Past a piece of unread bytes the transfer pauses (curl keeps this
  // chunk and gives it again on resuming): a body nobody reads stays in
  // the socket instead of being taken in, however long it is.
  if (t.pending.size() - t.pending_at >= kMaxUnreadBody) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.pending.append(data, size * count);
  return size * count;
}

// setup installs this only when check_peer is set, as calling an empty std::function would throw.
// A refusal makes libcurl abort the transfer, which send reports with timed_out false.
int on_connected(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto& t = *static_cast<Transfer*>(user);
  HttpPeer peer{remote_ip != nullptr ? remote_ip : "", static_cast<uint16_t>(remote_port),
                local_ip != nullptr ? local_ip : "", static_cast<uint16_t>(local_port)};
  return t.options.check_peer(peer) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Runs the transfer until `enough()` holds or it ends.
template <class Enough>
void drive(Transfer& t, Enough enough) {
  // Testing enough() first serves buffered bytes without touching the network, and a finished
  // transfer is not performed again.
  while (!enough() && !t.finished) {
    int running = 0;
    CURLMcode code = curl_multi_perform(t.multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(t.multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        t.finished = true;
        t.result = message->data.result;
      }
    }
    // A failure of the multi handle itself may come without a DONE message, so it is recorded as
    // the transfer's end; otherwise the loop would go on.
    if (code != CURLM_OK && !t.finished) {
      t.finished = true;
      t.result = CURLE_FAILED_INIT;
    }
    // Tested again after the work, so that data which has just arrived is not held back by a poll
    // of up to 200 ms.
    if (enough() || t.finished) break;
    // curl's own timers (connect and whole-request time-outs) shorten the wait.
    curl_multi_poll(t.multi, nullptr, 0, 200, nullptr);
  }
}

std::once_flag curl_once;
CURLcode curl_init_result = CURLE_OK;

bool setup(Transfer& t, std::string& why) {
  const HttpClientOptions& o = t.options;
  CURL* e = t.easy;
  const char* protocols = o.https_only ? "https" : "http,https";
  bool ok =
      curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
      // An empty proxy also switches off http_proxy, HTTPS_PROXY, ALL_PROXY.
      curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count())) == CURLE_OK &&
      // Set even when nothing is followed: unset, this libcurl follows any number.
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, o.max_redirects > 0 ? 1L : 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (ok && !o.ca_file.empty()) ok = curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str()) == CURLE_OK;
  if (ok && o.check_peer) {
    ok = curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PREREQDATA, &t) == CURLE_OK;
  }
  if (ok) {
    if (t.request.method == "GET") {
      ok = curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
      // CURLOPT_POSTFIELDS keeps the pointer, not a copy, and the explicit size lets the body
      // contain zero bytes. Another method, such as PUT, is set up as a POST whose verb
      // CURLOPT_CUSTOMREQUEST then replaces.
      ok = curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data()) == CURLE_OK &&
           curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size())) ==
               CURLE_OK;
      if (ok && t.request.method != "POST") {
        ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str()) == CURLE_OK;
      }
    }
  }
  if (!ok) {
    why = "HTTP 请求设置失败";
    return false;
  }
  // "Expect:" with no value keeps curl from waiting for 100-continue.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  for (const HttpHeader& h : t.request.headers) {
    std::string line;
    // Reserving the full length keeps the appends from reallocating, which would leave part of a
    // secret in a freed block.
    line.reserve(h.name.size() + 2 + h.value.size());
    line.append(h.name).append(": ").append(h.value);
    curl_slist* grown = curl_slist_append(t.header_list, line.c_str());
    wipe_string(line);
    // A failed append leaves the old list intact and t.header_list still pointing to it, so the
    // Transfer's destructor wipes and frees it.
    if (grown == nullptr) {
      why = "HTTP 请求设置失败";
      return false;
    }
    t.header_list = grown;
  }
  return curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list) == CURLE_OK;
}

}  // namespace

HttpHeader authorization_header(std::string_view scheme, std::string_view credentials) {
  HttpHeader header{"Authorization", {}};
  // Past the inline buffer's size, so the text is on the heap from the start.
  header.value.reserve(std::max<size_t>(scheme.size() + 1 + credentials.size(), 32));
  // The appends stay within the reserved size, so no shorter copy is left behind: "Bearer" with a
  // 40-character key needs 47 bytes, and with a 3-character one 10, raised to 32.
  header.value.append(scheme).append(" ").append(credentials);
  return header;
}

namespace {

void wipe_request(HttpRequest& request) {
  for (HttpHeader& header : request.headers) wipe_string(header.value);
  wipe_string(request.body);
}

}  // namespace

// The old values are wiped before they are overwritten, because assignment may free their buffers
// or reuse them only in part. The self-assignment check must come first, or the wipe would destroy
// the values to be kept.
HttpRequest& HttpRequest::operator=(const HttpRequest& other) {
  if (this == &other) return *this;
  wipe_request(*this);
  method = other.method;
  url = other.url;
  headers = other.headers;
  body = other.body;
  return *this;
}

HttpRequest& HttpRequest::operator=(HttpRequest&& other) noexcept {
  if (this == &other) return *this;
  wipe_request(*this);
  method = std::move(other.method);
  url = std::move(other.url);
  headers = std::move(other.headers);
  body = std::move(other.body);
  return *this;
}

HttpRequest::~HttpRequest() { wipe_request(*this); }

Result<void> init_http() {
  // The outcome is stored, so a failed set-up is reported to later callers too and not tried
  // again. The allocator functions take effect only if nothing else in the process has initialised
  // libcurl before.
  std::call_once(curl_once, [] {
    curl_init_result = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &plain_malloc, &wiping_free, &wiping_realloc,
                                            &copy_text, &plain_calloc);
  });
  if (curl_init_result != CURLE_OK) return fail("无法初始化 HTTP 客户端");
  return {};
}

// These members are defined here because Transfer is incomplete in the header. A moved-from
// response holds no Transfer, so its accessors and reads must not be called.
HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return transfer_->status; }
const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->headers; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : transfer_->headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Buffered bytes go out before any error: with 100 bytes pending and a failed transfer, reads of
// at most 30 return 30, 30, 30 and 10, and the next one returns the failure.
Result<size_t> HttpResponse::read(std::string& out, size_t max) {
  Transfer& t = *transfer_;
  if (max == 0) return size_t{0};
  if (t.paused && t.pending_at == t.pending.size()) {
    // Cleared before resuming, because curl_easy_pause may hand the kept chunk to on_body at once,
    // and a new pause set there must not be lost.
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  drive(t, [&] { return t.pending_at < t.pending.size(); });
  size_t available = t.pending.size() - t.pending_at;
  if (available > 0) {
    size_t n = std::min(available, max);
    out.append(t.pending, t.pending_at, n);
    t.pending_at += n;
    return n;
  }
  if (t.result != CURLE_OK) return fail(curl_easy_strerror(t.result));
  return size_t{0};
}

Result<std::string> HttpResponse::read_body(size_t limit) {
  std::string body;
  // With a limit of 10 the first read asks for at most 11 bytes; once 11 are held the loop ends,
  // and the caller sees a size above its limit. A failed read discards what was gathered.
  while (body.size() <= limit) {
    Result<size_t> got = read(body, limit + 1 - body.size());
    if (!got.ok()) return got.take_error();
    if (*got == 0) break;
  }
  return body;
}

HttpSendResult HttpClient::send(HttpRequest request) const {
  if (Result<void> ready = init_http(); !ready.ok()) return HttpSendError{false, ready.error()};
  // Made before the handles, so that every early return below releases whatever exists by then.
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->options = options_;
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (t->easy == nullptr || t->multi == nullptr) return HttpSendError{false, "无法初始化 HTTP 客户端"};
  std::string why;
  if (!setup(*t, why)) return HttpSendError{false, why};
  if (curl_multi_add_handle(t->multi, t->easy) != CURLM_OK) return HttpSendError{false, "无法初始化 HTTP 客户端"};

  drive(*t, [&] { return t->headers_done; });
  // A transfer that ends without error but also without a status line counts as "got nothing". If
  // the headers were complete and the transfer failed right after, the response is still returned
  // and read reports the failure.
  if (!t->headers_done && (t->result != CURLE_OK || t->status == 0)) {
    CURLcode code = t->result == CURLE_OK ? CURLE_GOT_NOTHING : t->result;
    return HttpSendError{code == CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(code)};
  }
  return HttpResponse(std::move(t));
}

}  // namespace tarnu::platform
