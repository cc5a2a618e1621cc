// The command-line image (-imageN=PATH): the imaging engine with its report printed on standard
// output instead of windows.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/dyn_string.h"
#include "imaging/disk_image.h"

namespace kv {

// Exit statuses of the command-line image.
inline constexpr int kImageExitComplete = 0;    // every sector read and written
inline constexpr int kImageExitIncomplete = 1;  // sectors unreadable, or stopped part way
inline constexpr int kImageExitNotStarted = 2;  // the path cannot take the image: nothing written

// The printed report of one image of `disk` ("HDD 80h"): it never replaces a file, writes
// unreadable sectors as zeros and names each, prints the 1 GB pieces as they are done and, with
// `percentLines` (standard output is a terminal), the percentage every 2048 sectors, each line
// written over the one before with a carriage return. Without them a script reading the output
// gets plain lines only, the percentage once at the end.
class ImageText final : public ImageReporter {
 public:
  ImageText(DynString disk, bool percentLines)
      : disk_(std::move(disk)), percentLines_(percentLines) {}
  bool askReplace(const DynString&) override { return false; }
  void begin(const DynString& path, uint64_t) override { path_ = path; }
  void writing() override {}
  void progress(uint64_t s, uint64_t total) override;
  void progressRun(uint64_t first, uint64_t last, uint64_t total) override;
  void pieceDone(const DynString& written, const DynString& next) override;
  bool unreadableSector(uint64_t s) override;
  bool escapePressed() override;
  void finished(const ImageResult& result) override;

 private:
  DynString disk_;
  DynString path_;
  bool percentLines_;
};

// The command-line image of BIOS disk 80h + n (n = 0 to 3) into prefix + "Drive_8n.hdd", with
// its report on standard output; the result is the exit status. prefix is the DOS path in upper
// case, asGiven the same path as typed (for the advice on a Linux path; "" when it is prefix).
// Unreadable sectors are reported, written as zeros and counted at the end. Esc, SIGTERM, SIGHUP
// and SIGINT stop it once the megabyte being read is written (where a read fails and sectors are
// read one by one, within 64 sectors, at once after a failed one); the first sector not written
// is named, and a signal then takes effect. `percentLines` as for ImageText.
int imageDiskToPath(uint8_t n, const DynString& prefix, std::string_view asGiven = {},
                    bool percentLines = true);

}  // namespace kv
