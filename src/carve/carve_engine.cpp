#include "carve/carve_engine.h"

#include <algorithm>
#include <array>
#include <map>

#include "carve/area_window.h"

namespace kv {

namespace {

constexpr size_t kMinStartsToTell = 3;
constexpr uint32_t kLargestBlock = 64 * 1024;
// How many blocks before the one where a fragmented file's structure broke its first piece may
// end in (the break shows a little after the piece's end: data of another kind runs a few hundred
// bytes on average before it holds an invalid marker).
constexpr uint64_t kBreakBackBlocks = 2;
// Where the break lies somewhere in a stretch, the block boundaries past its start tried for the
// first piece's end: each is tried with every continuation, so they are bounded.
constexpr uint64_t kMaxSpanBlocks = 16;

uint64_t alignDown(uint64_t v, uint64_t step, uint64_t phase) {
  if (v < phase) return v;
  return phase + (v - phase) / step * step;
}

uint64_t alignUp(uint64_t v, uint64_t step, uint64_t phase) {
  uint64_t d = alignDown(v, step, phase);
  return d == v ? v : d + step;
}

// The stretches of the area that files have taken, as start -> end.
class Claims {
 public:
  void add(uint64_t start, uint64_t end) {
    if (end > start) taken_[start] = end;
  }
  // The end of the claim that holds `offset`, or 0 when none does.
  uint64_t claimEnd(uint64_t offset) const {
    auto it = taken_.upper_bound(offset);
    if (it == taken_.begin()) return 0;
    --it;
    return offset < it->second ? it->second : 0;
  }
  void remove(uint64_t start) { taken_.erase(start); }
  bool overlaps(uint64_t start, uint64_t end) const {
    auto it = taken_.lower_bound(end);
    if (it == taken_.begin()) return false;
    --it;
    return it->second > start;
  }

 private:
  std::map<uint64_t, uint64_t> taken_;
};

struct Candidates {
  // For each signature offset in use, the formats whose signature there begins with each byte.
  struct AtOffset {
    uint32_t offset = 0;
    std::array<std::vector<const CarveFormat*>, 256> byFirstByte;
  };
  std::vector<AtOffset> offsets;

  Candidates() = default;
  explicit Candidates(std::span<const CarveFormat* const> formats) {
    for (const CarveFormat* f : formats) {
      for (const CarveSignature& s : f->signatures) {
        if (s.bytes.empty()) continue;
        auto it = std::find_if(offsets.begin(), offsets.end(),
                               [&](const AtOffset& a) { return a.offset == s.offset; });
        if (it == offsets.end()) {
          offsets.emplace_back();
          offsets.back().offset = s.offset;
          it = offsets.end() - 1;
        }
        auto& list = it->byFirstByte[static_cast<uint8_t>(s.bytes[0])];
        if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
      }
    }
  }
};

bool signatureMatches(const CarveFormat& f, CarveBytes& b) {
  for (const CarveSignature& s : f.signatures)
    if (!s.bytes.empty() && b.matches(s.offset, s.bytes)) return true;
  return false;
}

// A file whose structure broke, kept until the whole area is read to try its continuation.
struct Deferred {
  const CarveFormat* format;
  uint64_t start;
  uint64_t breakAt;  // area offset where the structure broke
  uint64_t breakEnd;  // area offset of the end of the stretch it broke in (breakAt when known)
  CarveFind find;
};

class Carver {
 public:
  Carver(CarveSource& source, std::span<const SectorRun> area, const CarveOptions& options,
         CarveReporter& reporter)
      : window_(source, area), options_(options), reporter_(reporter) {
    if (options_.formats.empty())
      for (const CarveFormat& f : carveFormats()) formats_.push_back(&f);
    else
      formats_ = options_.formats;
    // Starts are looked for at every sector even where the volume's cluster is known: a card
    // formatted again with another cluster size holds the old files on the old grid.
    candidates_ = Candidates(formats_);
    for (const CarveFormat* f : formats_)
      if (f->anyStart) anyStart_.push_back(f);
  }

  CarveResult run() {
    scan();
    if (!stopped_) joinFragments();
    for (const Deferred& d : deferred_) {
      if (stopped_) break;
      reportPartial(d);
    }
    result_.unreadableSectors = window_.unreadableSectors();
    result_.stopped = stopped_;
    result_.blockBytes = static_cast<uint32_t>(block_);
    return result_;
  }

 private:
  void report(const CarveFormat& format, const CarveFind& find, std::vector<AreaPiece> pieces) {
    CarvedFile file;
    file.format = &format;
    file.extension = find.extension.empty() ? format.name : find.extension;
    file.length = find.length;
    file.complete = find.outcome == CarveOutcome::complete;
    file.meta = find.meta;
    for (const AreaPiece& p : pieces) {
      // Sectors that could not be read are zeros, which a structure may well take: such a file
      // is not the one that was written.
      if (window_.unreadableWithin(p.areaOffset, p.length)) file.complete = false;
      claims_.add(p.areaOffset, p.areaOffset + p.length);
      for (const SectorRun& r : window_.sectorRuns(p.areaOffset, p.length)) {
        if (!file.runs.empty() && file.runs.back().start + file.runs.back().count == r.start)
          file.runs.back().count += r.count;
        else
          file.runs.push_back(r);
      }
    }
    file.pieces = std::move(pieces);
    CarveBytes bytes = file.pieces.size() > 1
                           ? CarveBytes(window_, file.pieces[0].areaOffset, file.pieces[0].length,
                                        file.pieces[1].areaOffset, file.length)
                           : CarveBytes(window_, file.pieces[0].areaOffset, file.length);
    (file.complete ? result_.complete : result_.partial)++;
    if (file.complete && file.pieces.size() > 1) result_.fragmented++;
    if (!reporter_.fileCarved(file, bytes)) stopped_ = true;
  }

  // The length a broken file is given: up to the last block boundary before the break, so that
  // what follows can be another file's start; the break itself when it lies in the first block.
  uint64_t partialLength(uint64_t start, uint64_t breakAt, uint64_t step, uint64_t phase) const {
    uint64_t boundary = alignDown(breakAt, step, phase);
    return boundary > start ? boundary - start : breakAt - start;
  }

  void reportPartial(const Deferred& d) {
    CarveFind find = d.find;
    find.outcome = CarveOutcome::partial;
    find.length = partialLength(d.start, d.breakAt, block_, blockPhase_);
    report(*d.format, find, {{d.start, find.length}});
  }

  // Whether a signature of a format looked for stands at `pos`.
  bool signatureAt(uint64_t pos) {
    std::span<const uint8_t> here = window_.bytesAt(pos);
    for (const Candidates::AtOffset& at : candidates_.offsets) {
      if (at.offset >= here.size()) continue;
      for (const CarveFormat* f : at.byFirstByte[here[at.offset]]) {
        CarveBytes bytes(window_, pos, window_.areaBytes() - pos);
        if (signatureMatches(*f, bytes)) return true;
      }
    }
    return false;
  }

  // A broken file's length cut at the first later block where another file's signature stands:
  // where its own structure cannot tell how far it reaches, it reaches no further than that.
  uint64_t untilNextStart(uint64_t start, uint64_t length) {
    for (uint64_t at = start + step_; at < start + length; at += step_)
      if (signatureAt(at)) return at - start;
    return length;
  }

  // Tries the formats whose signature could start at `pos`; returns where the scan goes on.
  uint64_t tryAt(uint64_t pos, std::span<const uint8_t> here) {
    uint64_t area = window_.areaBytes();
    for (const Candidates::AtOffset& at : candidates_.offsets) {
      if (at.offset >= here.size()) continue;
      for (const CarveFormat* f : at.byFirstByte[here[at.offset]]) {
        uint64_t limit = std::min(area - pos, f->maxSize);
        CarveBytes bytes(window_, pos, limit);
        if (!signatureMatches(*f, bytes)) continue;
        CarveFind find = f->parse(bytes);
        if (find.outcome == CarveOutcome::none || find.length == 0) continue;
        find.length = std::min(find.length, limit);
        if (find.outcome == CarveOutcome::complete) {
          starts_.push_back(pos);
          report(*f, find, {{pos, find.length}});
          return alignUp(pos + find.length, step_, phase_);
        }
        bool truncated = find.length >= limit;
        if (f->bifragment && !truncated) {
          // Kept for the second pass; its first part is claimed then.
          deferred_.push_back({f, pos, pos + find.length,
                               find.breakEnd > find.length ? pos + find.breakEnd : pos + find.length, find});
          uint64_t next = pos + partialLength(pos, pos + find.length, step_, phase_);
          return alignUp(next, step_, phase_);
        }
        find.length = truncated ? find.length : partialLength(pos, pos + find.length, step_, phase_);
        find.length = untilNextStart(pos, find.length);
        report(*f, find, {{pos, find.length}});
        return alignUp(pos + find.length, step_, phase_);
      }
    }
    if (!anyStart_.empty() && (options_.blockBytes < kCarveSectorBytes ||
                               (pos + options_.blockBytes - options_.blockPhase % options_.blockBytes) % options_.blockBytes == 0)) {
      for (const CarveFormat* f : anyStart_) {
        uint64_t limit = std::min(area - pos, f->maxSize);
        CarveBytes bytes(window_, pos, limit);
        CarveFind find = f->parse(bytes);
        if (find.outcome == CarveOutcome::none || find.length == 0) continue;
        find.length = std::min(find.length, limit);
        if (find.outcome == CarveOutcome::complete) starts_.push_back(pos);
        report(*f, find, {{pos, find.length}});
        return alignUp(pos + find.length, step_, phase_);
      }
    }
    return pos + step_;
  }

  void scan() {
    uint64_t area = window_.areaBytes();
    uint64_t pos = phase_;
    uint64_t lastBlock = UINT64_MAX;
    // Each turn moves on by a block at least.
    while (pos < area && !stopped_) {
      uint64_t block = pos / SourceAreaWindow::kBlockBytes;
      if (block != lastBlock) {
        lastBlock = block;
        reporter_.progress(pos, area);
        if (reporter_.stopRequested()) {
          stopped_ = true;
          break;
        }
      }
      std::span<const uint8_t> here = window_.bytesAt(pos);
      if (here.empty()) break;
      pos = tryAt(pos, here);
    }
    if (!stopped_) reporter_.progress(area, area);
    if (options_.blockBytes >= kCarveSectorBytes) {
      block_ = options_.blockBytes;
      blockPhase_ = options_.blockPhase % block_;
    } else {
      auto [bytes, phase] = detectBlock(starts_);
      block_ = bytes;
      blockPhase_ = phase;
    }
  }

  // The second pass: each file whose structure broke is tried with its first piece ending at the
  // block boundary before the break (or one of the few before it) and its continuation at each
  // later block no file has claimed, up to the gap bound; the first pairing whose structure checks
  // out to the end is taken.
  void joinFragments() {
    // Every broken file's first part is its own while the others look for continuations.
    for (const Deferred& d : deferred_)
      claims_.add(d.start, d.start + partialLength(d.start, d.breakAt, block_, blockPhase_));
    for (Deferred& d : deferred_) {
      claims_.remove(d.start);
      // Where the format can only say that the break lies within a stretch (a PNG chunk whose
      // CRC fails), the first piece may end at any block boundary inside it too.
      const uint64_t breakBlock = alignDown(d.breakAt, block_, blockPhase_);
      uint64_t first = breakBlock;
      if (d.breakEnd > d.breakAt)
        first = std::max(breakBlock, std::min(alignDown(d.breakEnd - 1, block_, blockPhase_),
                                              breakBlock + kMaxSpanBlocks * block_));
      const uint64_t tries = (first - breakBlock) / block_ + kBreakBackBlocks;
      for (uint64_t back = 0; back <= tries; ++back) {
        if (first <= d.start || reporter_.stopRequested()) break;
        if (tryContinuations(d, first)) {
          d.format = nullptr;
          break;
        }
        first -= block_;
      }
      if (d.format != nullptr)
        claims_.add(d.start, d.start + partialLength(d.start, d.breakAt, block_, blockPhase_));
    }
    std::erase_if(deferred_, [](const Deferred& d) { return d.format == nullptr; });
  }

  bool tryContinuations(Deferred& d, uint64_t firstEnd) {
    uint64_t area = window_.areaBytes();
    uint64_t firstLength = firstEnd - d.start;
    uint64_t at = firstEnd + block_;
    for (uint32_t tried = 0; tried < options_.maxGapBlocks && at < area;) {
      if (uint64_t end = claims_.claimEnd(at); end != 0) {
        at = alignUp(end, block_, blockPhase_);
        continue;
      }
      ++tried;
      CarveBytes bytes(window_, d.start, firstLength, at, d.format->maxSize);
      CarveFind find = d.format->parse(bytes);
      if (find.outcome == CarveOutcome::complete && find.length > firstLength) {
        uint64_t rest = find.length - firstLength;
        if (!claims_.overlaps(at, at + rest) && !claims_.overlaps(d.start, firstEnd)) {
          report(*d.format, find, {{d.start, firstLength}, {at, rest}});
          return true;
        }
      }
      at += block_;
    }
    return false;
  }

  SourceAreaWindow window_;
  const CarveOptions& options_;
  CarveReporter& reporter_;
  std::vector<const CarveFormat*> formats_;
  Candidates candidates_;
  std::vector<const CarveFormat*> anyStart_;  // formats without a signature
  uint64_t step_ = kCarveSectorBytes;
  uint64_t phase_ = 0;
  uint64_t block_ = kCarveSectorBytes;
  uint64_t blockPhase_ = 0;
  std::vector<uint64_t> starts_;
  std::vector<Deferred> deferred_;
  Claims claims_;
  CarveResult result_;
  bool stopped_ = false;
};

}  // namespace

std::pair<uint32_t, uint64_t> detectBlock(std::span<const uint64_t> starts) {
  if (starts.size() < kMinStartsToTell) return {kCarveSectorBytes, 0};
  for (uint32_t block = kLargestBlock; block > kCarveSectorBytes; block /= 2) {
    std::map<uint64_t, size_t> residues;
    for (uint64_t s : starts) residues[s % block]++;
    auto best = std::max_element(residues.begin(), residues.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best->second * 10 >= starts.size() * 9) return {block, best->first};
  }
  return {kCarveSectorBytes, 0};
}

CarveResult carveArea(CarveSource& source, std::span<const SectorRun> area,
                      const CarveOptions& options, CarveReporter& reporter) {
  Carver carver(source, area, options, reporter);
  return carver.run();
}

}  // namespace kv
