#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "sdkerrors/error.h"

namespace pelmora::transfer {

// How far one batch runs ahead of its transfers. Until the service first
// answers busy (429 or UPLOAD_BUSY), files open and sign their parts while
// other files' bytes move, and several parts of a file are signed in one
// "parts" request before a transfer worker is free for them. From the first
// busy answer on, each file signs its parts one by one as they start and
// only `concurrency` files are open at once, for the rest of the batch.
// PUTs in flight never exceed the concurrency either way.
class Pacing {
 public:
  explicit Pacing(int concurrency) : concurrency_(concurrency) {}
  Pacing(const Pacing&) = delete;
  Pacing& operator=(const Pacing&) = delete;

  int Concurrency() const { return concurrency_; }

  // Hears every failed upload-url call; a busy answer stops running ahead.
  void Note(const sdkerrors::Error& err);
  bool Ahead() const { return !busy_.load(); }

  // A "parts" reply held fewer URLs than asked: one part per request from now on.
  void SignOneByOne() { oneByOne_.store(true); }
  // How many parts of a file to sign in one request, given `room` for them.
  std::size_t SignBatch(std::size_t room) const { return oneByOne_.load() ? 1 : room; }

  // The parts of one file signed and not yet finished, at most.
  int PartWindow() const { return Ahead() ? partsAhead * concurrency_ : concurrency_; }

  // Parts signed ahead across the batch and not yet finished: waits until
  // `count` more fit under the part window, then counts them. Each is given
  // back once its transfer is over, so no signed URL waits long for a slot.
  void TakeParts(std::size_t count);
  void ReturnPart();

  // Files between their "init" and their last PUT: waits for room, then
  // counts one more. Every Enter is matched by one Leave.
  void EnterFile();
  void LeaveFile();

  // The file workers a batch starts: twice the concurrency more than the
  // open files, so that files confirming do not keep others from opening.
  int FileWorkers() const { return (filesAhead + 2) * concurrency_; }

 private:
  // Per unit of concurrency: files open before their last PUT, and parts of
  // one file signed and not finished. The multiples keep enough work queued
  // to hide one round trip to the service; they are bounded so that signed
  // URLs are used long before they age.
  static constexpr int filesAhead = 3;
  static constexpr int partsAhead = 4;

  int fileLimit() const { return Ahead() ? filesAhead * concurrency_ : concurrency_; }

  const int concurrency_;
  std::atomic<bool> busy_ = false;
  std::atomic<bool> oneByOne_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
  int openFiles_ = 0;
  std::size_t partsOut_ = 0;
};

// One file's place among the open files, taken on construction and given
// back once: after the file's last PUT while the batch runs ahead, else when
// the file is done.
class OpenFile {
 public:
  explicit OpenFile(Pacing& pacing) : pacing_(pacing) { pacing_.EnterFile(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }

  // A file confirming need not keep the next one from opening, unless the
  // service is busy.
  void TransfersDone() {
    if (pacing_.Ahead()) Close();
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    pacing_.LeaveFile();
  }

 private:
  Pacing& pacing_;
  bool open_ = true;
};

}  // namespace pelmora::transfer
