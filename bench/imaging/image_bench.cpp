// Times korvedan's command-line imaging path (imageDiskToPath) over a host disk: the disk is
// served as BIOS disk 80h through the host BIOS disk service, the destination folder is DOS
// drive C:, and the image goes to C:\Drive_80.hdd (and its 1 GB pieces).
//
//   image_bench DISK DEST-FOLDER [--sparse]    prints the seconds taken on standard output
//
// --sparse leaves the disk's runs of zeros as holes of the image, as the host option does.
#include <chrono>
#include <cstdio>
#include <string>

#include "disk/geometry.h"
#include "disk/physical_drive.h"
#include "imaging/disk_image.h"
#include "imaging/image_text.h"
#include "platform/dos_host.h"
#include "platform/host_options.h"
#include "platform/services.h"

int main(int argc, char** argv) {
  const bool sparse = argc == 4 && std::string(argv[3]) == "--sparse";
  if (argc != 3 && !sparse) {
    std::fprintf(stderr, "usage: image_bench DISK DEST-FOLDER [--sparse]\n");
    return 2;
  }
  kv::setImagesKeepHoles(sparse);
  const char* hostArgs[] = {"image_bench", "--hdd", argv[1]};
  kv::HostOptions options = kv::parseHostOptions(3, hostArgs);
  if (!options.ok()) {
    std::fprintf(stderr, "%s\n", options.error.c_str());
    return 2;
  }
  std::string error = kv::installHostDisks(options);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kv::applyAlignmentGeometry(*kv::installedHostDisks());
  kv::detectPhysicalDrives();
  kv::setDosDrive('C', argv[2]);
  std::string report;  // the progress text, kept off the terminal
  kv::dosTextCapture = &report;

  auto start = std::chrono::steady_clock::now();
  kv::imageDiskToPath(0, "C:\\");
  auto stop = std::chrono::steady_clock::now();

  kv::dosTextCapture = nullptr;
  if (report.find("Disk Image has been created successfully.") == std::string::npos) {
    std::fprintf(stderr, "imaging failed:\n%s\n", report.c_str());
    return 1;
  }
  std::printf("%.3f\n", std::chrono::duration<double>(stop - start).count());
  return 0;
}
