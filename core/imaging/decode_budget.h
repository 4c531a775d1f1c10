// Picture decodes admitted by the memory they will hold while they run, in
// order of arrival: many large pictures asked for at once queue behind one
// another instead of exhausting memory together.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace brindlex {

class decodeBudget {
 public:
  // The program's decodes share 384 MiB: about 256 megapixels of 4:2:0
  // planes or 96 megapixels of RGBA raster in flight.
  static constexpr int64_t kProgramBytes = int64_t(384) << 20;

  explicit decodeBudget(int64_t bytes) : max_(bytes) {}
  decodeBudget(const decodeBudget&) = delete;
  decodeBudget& operator=(const decodeBudget&) = delete;

  // Waits until cost fits beside the decodes in flight and every earlier
  // caller has been admitted. A cost above the whole budget waits until it
  // can run alone. Every admit is matched by a release of the same cost.
  void admit(int64_t cost);
  void release(int64_t cost);

  int64_t budget() const { return max_; }
  int64_t inFlight() const;
  // Callers waiting in admit.
  size_t waiting() const;

 private:
  const int64_t max_;
  mutable std::mutex mu_;
  std::condition_variable turn_;
  int64_t inFlight_ = 0;
  uint64_t nextTicket_ = 0;  // handed to the next caller of admit
  uint64_t serving_ = 0;     // the ticket whose turn it is
};

// The budget of every picture decode of the process (test builds:
// BRINDLEX_TEST_DECODE_BUDGET bytes when set).
decodeBudget& pictureDecodeBudget();

}  // namespace brindlex
