// A single-track HEVC MP4 file written as the pictures come: samples go
// straight to the file, the movie box follows at the end.
//
// Each add takes one independently decodable (IRAP) picture: the file
// declares every sample a sync sample and carries no composition offsets,
// so the encoder that feeds it must encode all-intra, without reordering.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brindlex {

struct mp4Sample {
  int64_t off = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
};

class mp4Writer {
 public:
  ~mp4Writer();
  mp4Writer(const mp4Writer&) = delete;
  mp4Writer& operator=(const mp4Writer&) = delete;

  // The parameter sets, each with its 2-byte NAL header; set by the caller
  // before close.
  std::string vps, sps, pps;

  // Appends one picture: its NAL units (without start codes) and how long it
  // shows in milliseconds (1 when less). A failed write records nothing.
  Status add(const std::vector<std::string>& nals, int64_t durationMs);
  // Completes the file and closes it; "no pictures" without an SPS or a sample.
  Status close();

  // The moov box as close writes it (for tests).
  std::string moovBox() const;
  // The HEVC decoder configuration record box.
  std::string hvcCBox() const;

 private:
  friend Result<std::unique_ptr<mp4Writer>> newMP4(const std::string& path, int w, int h);
  mp4Writer() = default;
  Status writeAt(const std::string& data, int64_t off);
  Status closeFile();

  int fd_ = -1;
  int w_ = 0, h_ = 0;
  uint32_t timescale_ = 1000;
  std::vector<mp4Sample> samples_;
  int64_t mdatStart_ = 32;
  int64_t pos_ = 48;
};

// Creates or truncates the file and writes the ftyp box and the mdat header.
Result<std::unique_ptr<mp4Writer>> newMP4(const std::string& path, int w, int h);

}  // namespace brindlex
