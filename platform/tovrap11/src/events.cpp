// The library's event thread: hands token events to the registered callback
// outside every lock of the library, so the callback may call back in.
#include <stdlib.h>

#include <chrono>

#include "tsim.h"

namespace tsim {
namespace {

struct Events {
  std::mutex mu;
  std::condition_variable wake, idle;
  std::deque<AUX_EVENT> queue;
  AUX_EVENT_CALLBACK callback = nullptr;
  bool busy = false, stop = false, started = false;
  std::thread thread;
  std::thread::id threadId;
  uint64_t posted = 0, done = 0;
};

Events& E() {
  static Events* e = new Events;  // never destroyed: the thread may outlive static destructors' order
  return *e;
}

void Loop() {
  Events& e = E();
  std::unique_lock<std::mutex> lk(e.mu);
  for (;;) {
    e.wake.wait(lk, [&] { return e.stop || !e.queue.empty(); });
    if (e.stop) break;
    AUX_EVENT ev = e.queue.front();
    e.queue.pop_front();
    AUX_EVENT_CALLBACK cb = e.callback;
    e.busy = true;
    lk.unlock();
    if (cb) cb(ev.slotID, &ev);
    lk.lock();
    e.busy = false;
    ++e.done;
    e.idle.notify_all();
  }
  e.busy = false;
  e.idle.notify_all();
  lk.unlock();
  ReleaseThreadCrypto();
}

// Runs at exit() and at unload, before the process's static objects go.
void StopThread() {
  Events& e = E();
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(e.mu);
    e.stop = true;
    e.wake.notify_all();
    if (!e.thread.joinable()) return;
    t = std::move(e.thread);
  }
  if (t.get_id() == std::this_thread::get_id())
    t.detach();  // exit() called from inside a callback
  else
    t.join();
}

}  // namespace

void PostEvent(CK_SLOT_ID slot, CK_ULONG code) {
  Events& e = E();
  std::lock_guard<std::mutex> lk(e.mu);
  if (e.stop) return;
  if (!e.started) {
    // Crypto is set up (with its own exit handler) before ours is registered,
    // so at exit our thread is stopped before OpenSSL cleans up under it.
    PrepareCrypto();
    e.started = true;
    e.thread = std::thread(Loop);
    e.threadId = e.thread.get_id();
    atexit(StopThread);
  }
  AUX_EVENT ev;
  ev.ulEventCode = code;
  ev.slotID = slot;
  e.queue.push_back(ev);
  ++e.posted;
  e.wake.notify_all();
}

CK_RV WaitEventsDelivered(CK_ULONG timeoutMs) {
  Events& e = E();
  std::unique_lock<std::mutex> lk(e.mu);
  bool ok = e.idle.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                            [&] { return e.stop || (e.done == e.posted && !e.busy); });
  return ok ? CKR_OK : CKR_FUNCTION_FAILED;
}

void SetCallback(AUX_EVENT_CALLBACK cb) {
  Events& e = E();
  std::unique_lock<std::mutex> lk(e.mu);
  e.callback = cb;
  // Once detached, no call of the old callback may still be running (the
  // caller is about to unload it), unless we are inside that call.
  if (cb == nullptr && std::this_thread::get_id() != e.threadId) e.idle.wait(lk, [&] { return !e.busy; });
}

}  // namespace tsim
