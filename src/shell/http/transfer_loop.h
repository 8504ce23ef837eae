// One thread that drives every HTTP transfer through a curl multi handle. A
// peer that never answers then holds a socket, not a worker of the shared
// pool, so store, capture and the other pool commands never wait behind it.
#pragma once

#include "platform/linux/curl_owners.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::shell::http {

class TransferLoop {
 public:
  // One transfer; every call below runs on the loop's thread.
  class Transfer {
   public:
    virtual ~Transfer() = default;
    // Builds the easy handle, which the transfer keeps owning. Null: it
    // failed before sending anything (and has settled its caller itself).
    virtual CURL* start() = 0;
    // Checked every turn; true ends the transfer (finished() then gets
    // CURLE_ABORTED_BY_CALLBACK).
    virtual bool abandoned() const = 0;
    // The transfer is over and out of the multi handle; called once per start().
    virtual void finished(CURLcode result) = 0;
  };

  TransferLoop();
  // Stops the thread; transfers still running are dropped unfinished.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Any thread, finished() of a running transfer included.
  void add(std::unique_ptr<Transfer> transfer);
  // Makes the loop look at abandoned transfers now rather than at its next turn.
  void wake();

 private:
  void run();
  void take_incoming();
  void drop_abandoned();
  void collect_finished();

  platform::MultiOwner multi_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  std::map<CURL*, std::unique_ptr<Transfer>> running_;  // loop thread only
  std::thread thread_;
};

}  // namespace sorvel_desktop_lib::shell::http
