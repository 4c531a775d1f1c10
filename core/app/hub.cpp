/*
 * Passes change notices from senders to subscribers. send encodes a notice once and offers the
 * shared bytes to each chosen queue, which either stores them for next or, after deliverTo, hands
 * them to its sink at once. The hub's lock is taken before a queue's and both are held while a
 * sink runs from send, so a sink must not call back into either.
 */
#include "core/app/hub.h"

namespace brindlex {

bool noticeQueue::offer(std::shared_ptr<const std::string> notice) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (sink_) {
      if (!sink_(*notice)) closed_ = true;
      return !closed_;
    }
    if (q_.size() >= cap_) return false;
    q_.push_back(std::move(notice));
  }
  cv_.notify_one();
  return true;
}

noticeQueue::Woke noticeQueue::next(std::chrono::steady_clock::time_point deadline,
                                    std::shared_ptr<const std::string>* out) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return closed_ || !q_.empty(); });
  // Closed wins over waiting notices: a queue closed with three left answers Closed and they go
  // unread.
  if (closed_) return Woke::Closed;
  if (q_.empty()) return Woke::Timeout;
  *out = std::move(q_.front());
  q_.pop_front();
  return Woke::Notice;
}

void noticeQueue::close() {
  // Declared outside the lock's block, so the sink is destroyed after mu_ is released.
  std::function<bool(const std::string&)> sink;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    sink.swap(sink_);  // lets go of the stream it writes to
  }
  cv_.notify_all();
}

void noticeQueue::deliverTo(std::function<bool(const std::string&)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
  // The lock is held through the backlog, so a notice offered meanwhile can't overtake it.
  while (!closed_ && !q_.empty()) {
    if (!sink_(*q_.front())) closed_ = true;
    q_.pop_front();
  }
}

size_t noticeQueue::size() const {
  std::lock_guard lock(mu_);
  return q_.size();
}

std::shared_ptr<noticeQueue> eventHub::subscribe(const std::string& client, const std::string& session) {
  auto q = std::make_shared<noticeQueue>();
  std::lock_guard lock(mu);
  subs.emplace(q, sub{client, session});
  return q;
}

void eventHub::unsubscribe(const std::shared_ptr<noticeQueue>& q) {
  std::lock_guard lock(mu);
  subs.erase(q);
}

void eventHub::send(const std::string& from, const Accept& accept, Json notice) {
  if (!notice.is_object()) return;
  std::shared_ptr<const std::string> bytes;
  try {
    notice["from"] = from;
    bytes = std::make_shared<const std::string>(jsonCompact(notice));
  } catch (...) {
    return;  // a notice that cannot be encoded is dropped
  }
  std::lock_guard lock(mu);
  for (auto& [q, s] : subs) {
    // An empty client id matches no sender, so a notice with an empty from reaches such tabs too.
    if (!s.client.empty() && s.client == from) continue;
    if (accept && !accept(s.session)) continue;
    q->offer(bytes);
  }
}

size_t eventHub::count() const {
  std::lock_guard lock(mu);
  return subs.size();
}

std::unordered_map<std::string, int> eventHub::sessionCounts() const {
  std::unordered_map<std::string, int> out;
  std::lock_guard lock(mu);
  for (auto& [q, s] : subs) out[s.session]++;
  return out;
}

}  // namespace brindlex
