/*
 * Lends libcurl connections to whichever thread asks and keeps them for reuse. Each Transport owns
 * one Share, built from the trust it is given, and every Connection it creates points its Handles
 * at that Share. Acquire takes the most recently returned idle connection under the mutex, or
 * builds a new one outside it. When a Lease ends, giveBack releases the finished request's
 * pointers and keeps at most 16 idle connections.
 */
#include "http/transport.h"

#include "http/handles.h"

namespace pelmora::http {

namespace {

// How many idle connections (with their open sockets) are kept for reuse.
constexpr size_t maxIdleConnections = 16;

}  // namespace

void Receiver::Header(std::string_view) {}

bool TransportError::Permanent() const { return Code == CURLE_UNSUPPORTED_PROTOCOL || Code == CURLE_URL_MALFORMAT; }

bool TransportError::CertificateRejected() const { return Code == CURLE_PEER_FAILED_VERIFICATION; }

Connection::Connection(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Connection::~Connection() = default;

// A moved-from lease holds a null connection, so only the lease that still owns the connection
// gives it back.
Transport::Lease::~Lease() {
  if (connection_) owner_->giveBack(std::move(connection_));
}

Transport::Transport() : share_(std::make_unique<Share>(TrustFromEnvironment())) {}

Transport::Transport(Trust trust) : share_(std::make_unique<Share>(std::move(trust))) {}

Transport::~Transport() = default;

Transport::Lease Transport::Acquire() {
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!connection) connection.reset(new Connection(std::make_unique<Connection::Handles>(share_.get())));
  return Lease(*this, std::move(connection));
}

void Transport::giveBack(std::unique_ptr<Connection> connection) {
  // An idle handle keeps no pointers into the finished request.
  connection->handles_->Release();
  std::lock_guard lock(mu_);
  // A connection beyond the sixteenth is not kept; it is destroyed with its handles when this
  // function returns.
  if (idle_.size() < maxIdleConnections) idle_.push_back(std::move(connection));
}

sdkerrors::Result<std::shared_ptr<Transport>> NewTransport() {
  auto trust = TrustFromEnvironment();
  if (!trust) return trust.error();
  return std::make_shared<Transport>(std::move(*trust));
}

}  // namespace pelmora::http
