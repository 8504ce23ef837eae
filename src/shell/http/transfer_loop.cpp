/*
 * Moves curl transfers through one thread: callers append to a mutex-guarded queue and wake the
 * multi handle, and the loop takes the queue over, drives the handles and reports each result
 * through finished(). The map of running transfers needs no lock, because the loop thread alone
 * uses it until the destructor has joined that thread.
 */
#include "shell/http/transfer_loop.h"

#include <pthread.h>

namespace sorvel_desktop_lib::shell::http {
namespace {

// The longest a turn waits when nothing happens; curl's own timers (connect
// and low-speed limits) shorten it.
constexpr int kIdleWaitMs = 1000;

}  // namespace

TransferLoop::TransferLoop() : multi_(curl_multi_init()) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "http transfers");
    run();
  });
}

TransferLoop::~TransferLoop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_.get());
  // After the join this thread alone uses running_. Each easy handle must leave the multi before
  // the transfer that owns it is destroyed, and the multi itself goes last.
  thread_.join();
  for (auto& [easy, transfer] : running_) curl_multi_remove_handle(multi_.get(), easy);
  running_.clear();
  incoming_.clear();
  multi_.reset();
}

void TransferLoop::add(std::unique_ptr<Transfer> transfer) {
  {
    std::lock_guard guard(mutex_);
    incoming_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_.get());
}

void TransferLoop::wake() { curl_multi_wakeup(multi_.get()); }

void TransferLoop::run() {
  for (;;) {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
    }
    take_incoming();
    drop_abandoned();
    int still_running = 0;
    curl_multi_perform(multi_.get(), &still_running);
    collect_finished();
    // A wakeup sent before this call still ends it at once, so a transfer added after
    // take_incoming() does not wait out the idle time.
    curl_multi_poll(multi_.get(), nullptr, 0, kIdleWaitMs, nullptr);
  }
}

void TransferLoop::take_incoming() {
  std::vector<std::unique_ptr<Transfer>> batch;
  {
    std::lock_guard guard(mutex_);
    // The swap lets start() and finished() run without the lock, so either may call add() without
    // deadlocking.
    batch.swap(incoming_);
  }
  for (auto& transfer : batch) {
    if (transfer->abandoned()) continue;
    CURL* easy = transfer->start();
    if (!easy) continue;
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      transfer->finished(CURLE_OUT_OF_MEMORY);
      continue;
    }
    running_[easy] = std::move(transfer);
  }
}

void TransferLoop::drop_abandoned() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (!it->second->abandoned()) {
      ++it;
      continue;
    }
    curl_multi_remove_handle(multi_.get(), it->first);
    // The map entry goes before finished() runs; the transfer then lives until the end of this
    // pass.
    auto transfer = std::move(it->second);
    it = running_.erase(it);
    transfer->finished(CURLE_ABORTED_BY_CALLBACK);
  }
}

void TransferLoop::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message dies with the handle's removal: read it first.
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_.get(), easy);
    auto it = running_.find(easy);
    if (it == running_.end()) continue;
    auto transfer = std::move(it->second);
    running_.erase(it);
    transfer->finished(result);
  }
}

}  // namespace sorvel_desktop_lib::shell::http
