#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "http/body.h"
#include "http/trust.h"
#include "sdkerrors/error.h"

namespace pelmora::http {

// What a stall deadline is measured by.
using StallClock = std::function<std::chrono::steady_clock::time_point()>;

// One request as the transport sends it.
struct Request {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::string> Headers{};  // "Name: value" lines
  // Sent with an explicit length; without one, POST, PUT and PATCH send an
  // empty body, so that no server waits for one.
  BodyReader* Body = nullptr;
  bool FollowRedirects = false;
  bool HTTP11Only = false;      // never HTTP/2, even where the server offers it
  long UploadBufferSize = 0;    // how much of the body is read at a time; 0 keeps the connection's current size
  // A transfer that moves no byte (read from the body, sent or received) for
  // this long fails, connecting and awaiting the answer included; 0: no limit.
  std::chrono::nanoseconds StallTimeout{0};
  StallClock StallTimeoutClock{};  // what the stall timeout is measured by; empty: the steady clock
};

// Receives the answer as it arrives, on the thread that sends the request.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // One header line, line end included. A status line starts the headers
  // of a new answer (the final one follows any interim one).
  virtual void Header(std::string_view line);
  // Body bytes of an answer with `status`; false stops the transfer.
  virtual bool Body(int status, std::string_view bytes) = 0;
};

// How a request ended.
struct Outcome {
  // The final answer's status; 0 when none arrived, as when a redirect
  // from https to http was refused.
  int Status = 0;
  // Set when the transfer did not finish: the context's cause, or a
  // TransportError (also when the receiver or the body stopped it).
  sdkerrors::Error Err{};
  sdkerrors::Error BodyError{};  // the request body's own read failure
};

// A failure of the transfer itself: libcurl's result code and its most
// specific text.
class TransportError final : public sdkerrors::ErrorValue {
 public:
  TransportError(int code, std::string detail) : Code(code), Detail(std::move(detail)) {}
  std::string Message() const override { return Detail; }
  // Whether sending again cannot help: the URL is malformed or names a
  // protocol that is not supported.
  bool Permanent() const;
  // Whether the peer's certificate failed verification.
  bool CertificateRejected() const;
  int Code;
  std::string Detail;
};

// Refuses what must not be sent: a method that is not an HTTP token, a URL
// that does not parse or names neither http nor https, a header value that
// would end its line early and so smuggle in headers of its own.
sdkerrors::Error CheckRequest(const Request& request);

// One connection cache: an easy handle with the multi handle it always runs
// on, so connections survive from one request to the next.
class Connection {
 public:
  ~Connection();

  // Sends `request`, waking at once when `ctx` ends, and hands the answer
  // to `receiver`. No option of the previous request carries over.
  Outcome Send(const ctx::Context& ctx, const Request& request, Receiver& receiver);

  struct Handles;

 private:
  friend class Transport;
  explicit Connection(std::unique_ptr<Handles> handles);

  std::unique_ptr<Handles> handles_;
};

// The HTTP transport of one command run, safe for concurrent use: it lends
// idle connections to whichever thread needs one and takes them back when
// the lease ends. DNS answers and TLS sessions are shared by all of its
// connections; live connections are not, since libcurl does not support
// that across concurrently running threads.
class Transport {
 public:
  // Trusts what the environment names (see TrustFromEnvironment); when that
  // cannot be used, every request fails with the reason.
  Transport();
  // Trusts `trust`, already checked.
  explicit Transport(Trust trust);
  ~Transport();

  class Lease {
   public:
    Lease(Transport& owner, std::unique_ptr<Connection> connection)
        : owner_(&owner), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    Transport* owner_;
    std::unique_ptr<Connection> connection_;
  };

  // An idle connection when there is one, else a new one.
  Lease Acquire();

  struct Share;

 private:
  void giveBack(std::unique_ptr<Connection> connection);

  std::unique_ptr<Share> share_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// The transport of a command that talks to the network. The environment's
// trust is checked here, once, so that a setting that cannot be used is
// reported on its own, before any request.
sdkerrors::Result<std::shared_ptr<Transport>> NewTransport();

}  // namespace pelmora::http
