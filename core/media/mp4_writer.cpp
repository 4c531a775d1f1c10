/*
 * Writes an MP4 file with one HEVC video track, straight to disk as pictures arrive. newMP4 writes
 * the file type and an open media box, add appends each picture and remembers its offset, size and
 * duration, and close fills in the media size and puts the index behind the data. The parameter
 * sets must be in place before close, which builds the decoder configuration from them. Until
 * close succeeds the file has no index.
 */
#include "core/media/mp4_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/format.h>

namespace brindlex {

namespace {

using Body = std::function<void(std::string&)>;

// MP4 numbers are big-endian, highest byte first: 48 becomes 00 00 00 30.
void u32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b += char(v >> s);
}
void u16(std::string& b, uint16_t v) {
  b += char(v >> 8);
  b += char(v);
}
void u64(std::string& b, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) b += char(v >> s);
}
void zeros(std::string& b, size_t n) { b.append(n, '\0'); }

// The body is built on its own first, because the size in front of it must be known and counts the
// 8 header bytes too. A 24-byte body gives size 32. The type must have four characters.
void box(std::string& out, const char* type, const Body& body) {
  std::string inner;
  body(inner);
  u32(out, uint32_t(inner.size() + 8));
  out.append(type, 4);
  out += inner;
}

Body fullbox(uint32_t version, uint32_t flags, const Body& body) {
  // Copies the body, as the returned function outlives the argument. What the body itself captured
  // by reference must still exist when box calls it.
  return [=](std::string& b) {
    u32(b, (version << 24) + (flags & 0xFFFFFF));
    body(b);
  };
}

void matrix(std::string& b) {
  // The identity matrix: 0x10000 is 1.0 in 16.16 fixed point, and the last entry is 1.0 in 2.30.
  for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) u32(b, v);
}

Error sysError(const char* what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

}  // namespace

Result<std::unique_ptr<mp4Writer>> newMP4(const std::string& path, int w, int h) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error(fmt::format("Could not create {}: {}", path, std::strerror(errno)));
  std::unique_ptr<mp4Writer> m(new mp4Writer());
  // Stored at once, so the destructor closes the file on any later return.
  m->fd_ = fd;
  m->w_ = w;
  m->h_ = h;
  std::string head;
  box(head, "ftyp", [](std::string& b) {
    b += "isom";
    u32(b, 512);
    b += "isomiso2hvc1mp41";
  });
  // Size 1 says that the real size follows the type as 64 bits. It stays zero until close knows
  // it.
  u32(head, 1);
  head += "mdat";
  u64(head, 0);
  if (Status s = m->writeAt(head, 0); !s) {
    (void)m->closeFile();
    return s.error();
  }
  // The ftyp box takes 8 + 4 + 4 + 16 = 32 bytes and the long mdat header 16, so the first sample
  // starts at 48.
  m->mdatStart_ = 32;
  m->pos_ = 48;
  m->timescale_ = 1000;
  return m;
}

mp4Writer::~mp4Writer() { (void)closeFile(); }

Status mp4Writer::closeFile() {
  if (fd_ < 0) return {};
  int r = ::close(fd_);
  // Cleared whatever close returned, so the descriptor is not closed twice and later writes are
  // refused.
  fd_ = -1;
  if (r != 0) return sysError("Could not close the video file", errno);
  return {};
}

// A short write is retried from where it stopped; what a failed write left
// behind is overwritten by the next sample, which goes to the same offset.
Status mp4Writer::writeAt(const std::string& data, int64_t off) {
  if (fd_ < 0) return Error("the video file is already closed");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off + int64_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("Could not write the video file", errno);
    }
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return Error("Could not write the video file: nothing was written");
    done += size_t(n);
  }
  return {};
}

Status mp4Writer::add(const std::vector<std::string>& nals, int64_t durationMs) {
  std::string sample;
  for (const std::string& n : nals) {
    // Each unit gets a 4-byte length in place of a start code: units of 10 and 20 bytes make a
    // sample of 38.
    u32(sample, uint32_t(n.size()));
    sample += n;
  }
  BD_TRY(writeAt(sample, pos_));
  // One unit is a millisecond, as timescale_ is 1000. Zero and negative durations become 1, so
  // every picture takes up some time.
  uint32_t d = durationMs < 1 ? 1 : durationMs > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(durationMs);
  // Recorded only after the write succeeded, so a failed picture leaves neither an index entry nor
  // a moved pos_.
  samples_.push_back({pos_, uint32_t(sample.size()), d});
  pos_ += int64_t(sample.size());
  return {};
}

std::string mp4Writer::hvcCBox() const {
  // The profile, tier and level bytes, with emulation-prevention bytes removed.
  std::string pl;
  int zerosSeen = 0;
  // Starts behind the two-byte unit header. A 3 after two zeros is dropped, so 00 00 03 00 yields
  // 00 00 00.
  for (size_t i = 2; i < sps.size() && pl.size() < 13; i++) {
    unsigned char c = sps[i];
    if (c == 3 && zerosSeen >= 2) {
      zerosSeen = 0;
      continue;
    }
    zerosSeen = c == 0 ? zerosSeen + 1 : 0;
    pl += char(c);
  }
  // The first of the 13 bytes comes before the profile data and is skipped. A shorter sps gives
  // twelve zeros.
  std::string profile = pl.size() < 13 ? std::string(12, '\0') : pl.substr(1, 12);
  std::string out;
  box(out, "hvcC", [&](std::string& b) {
    b += char(0x01);
    b += profile;
    // Fixed values for 4:2:0 with 8 bits a sample, which the added stream must match. The low bits
    // of 0x0F announce the 4-byte lengths add writes, and the last byte counts the three arrays.
    for (int v : {0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03}) b += char(v);
    const std::pair<int, const std::string*> arrays[] = {{32, &vps}, {33, &sps}, {34, &pps}};
    for (auto [type, nal] : arrays) {
      // The top bit marks the array as complete, so type 32 is written as 0xA0.
      b += char(0x80 + type);
      u16(b, 1);
      u16(b, uint16_t(nal->size()));
      b += *nal;
    }
  });
  return out;
}

std::string mp4Writer::moovBox() const {
  uint32_t total = 0;
  for (const mp4Sample& s : samples_) total += s.duration;
  const uint32_t n = uint32_t(samples_.size());
  std::string out;
  box(out, "moov", [&](std::string& moov) {
    box(moov, "mvhd", fullbox(0, 0, [&](std::string& b) {
          u32(b, 0);
          u32(b, 0);
          u32(b, timescale_);
          u32(b, total);
          u32(b, 0x10000);
          u16(b, 0x0100);
          zeros(b, 10);
          matrix(b);
          zeros(b, 24);
          // The next free track number; the only track is 1.
          u32(b, 2);
        }));
    box(moov, "trak", [&](std::string& trak) {
      box(trak, "tkhd", fullbox(0, 3, [&](std::string& b) {
            u32(b, 0);
            u32(b, 0);
            u32(b, 1);
            zeros(b, 4);
            u32(b, total);
            zeros(b, 8);
            zeros(b, 8);  // layer, alternate group, volume, reserved
            matrix(b);
            // 16.16 fixed point: a width of 1920 is written as 0x07800000.
            u32(b, uint32_t(w_) << 16);
            u32(b, uint32_t(h_) << 16);
          }));
      box(trak, "mdia", [&](std::string& mdia) {
        box(mdia, "mdhd", fullbox(0, 0, [&](std::string& b) {
              u32(b, 0);
              u32(b, 0);
              u32(b, timescale_);
              u32(b, total);
              // The language "und", packed as three 5-bit letters: 21, 14 and 4.
              u16(b, 0x55C4);
              u16(b, 0);
            }));
        box(mdia, "hdlr", fullbox(0, 0, [&](std::string& b) {
              u32(b, 0);
              b += "vide";
              zeros(b, 12);
              b.append("Brindlex\0", 9);
            }));
        box(mdia, "minf", [&](std::string& minf) {
          box(minf, "vmhd", fullbox(0, 1, [&](std::string& b) { zeros(b, 8); }));
          box(minf, "dinf", [&](std::string& dinf) {
            box(dinf, "dref", fullbox(0, 0, [&](std::string& b) {
                  u32(b, 1);
                  // Flag 1 means the media is in this same file, so no address follows.
                  box(b, "url ", fullbox(0, 1, [](std::string&) {}));
                }));
          });
          box(minf, "stbl", [&](std::string& stbl) {
            box(stbl, "stsd", fullbox(0, 0, [&](std::string& b) {
                  u32(b, 1);
                  box(b, "hvc1", [&](std::string& e) {
                    zeros(e, 6);
                    u16(e, 1);
                    zeros(e, 16);
                    u16(e, uint16_t(w_));
                    u16(e, uint16_t(h_));
                    u32(e, 0x00480000);
                    u32(e, 0x00480000);
                    zeros(e, 4);
                    u16(e, 1);
                    // A length byte, the name and 27 zeros fill the fixed 32-byte name field.
                    e += char(4);
                    e += "HEVC";
                    zeros(e, 27);
                    u16(e, 24);
                    u16(e, 0xFFFF);
                    e += hvcCBox();
                    box(e, "colr", [](std::string& c) {
                      c += "nclx";
                      u16(c, 1);
                      u16(c, 1);
                      u16(c, 1);
                      c += char(0);
                    });
                  });
                }));
            box(stbl, "stts", fullbox(0, 0, [&](std::string& b) {
                  std::vector<std::pair<uint32_t, uint32_t>> runs;
                  for (const mp4Sample& s : samples_) {
                    // Equal neighbours share an entry: durations 40, 40, 40, 33 become (3, 40) and
                    // (1, 33).
                    if (!runs.empty() && runs.back().second == s.duration) runs.back().first++;
                    else runs.push_back({1, s.duration});
                  }
                  u32(b, uint32_t(runs.size()));
                  for (auto [count, d] : runs) {
                    u32(b, count);
                    u32(b, d);
                  }
                }));
            box(stbl, "stsc", fullbox(0, 0, [&](std::string& b) {
                  // One rule for the whole file: from chunk 1 on, each chunk holds one sample.
                  // That is why co64 below can list one offset per sample.
                  u32(b, 1);
                  u32(b, 1);
                  u32(b, 1);
                  u32(b, 1);
                }));
            box(stbl, "stsz", fullbox(0, 0, [&](std::string& b) {
                  // A common size of zero means that individual sizes follow.
                  u32(b, 0);
                  u32(b, n);
                  for (const mp4Sample& s : samples_) u32(b, s.size);
                }));
            box(stbl, "co64", fullbox(0, 0, [&](std::string& b) {
                  u32(b, n);
                  for (const mp4Sample& s : samples_) u64(b, uint64_t(s.off));
                }));
          });
        });
      });
    });
  });
  return out;
}

Status mp4Writer::close() {
  if (sps.empty() || samples_.empty()) {
    (void)closeFile();
    return Error("no pictures");
  }
  std::string size;
  // The size includes the 16-byte header: with one sample of 100 bytes, pos_ is 148 and the size
  // 116.
  u64(size, uint64_t(pos_ - mdatStart_));
  if (Status s = writeAt(size, mdatStart_ + 8); !s) {
    (void)closeFile();
    return s;
  }
  // The index goes right behind the last sample, since only now are all offsets and durations
  // known.
  if (Status s = writeAt(moovBox(), pos_); !s) {
    (void)closeFile();
    return s;
  }
  return closeFile();
}

}  // namespace brindlex
