#include "platform/bios_disk.h"

namespace kv {

namespace {

class NoDrives final : public BiosDiskService {
 public:
  bool extensionsPresent(uint8_t) override { return false; }
  uint8_t getDriveParameters(uint8_t, std::span<uint8_t, 26>) override { return kBiosBadCommand; }
  BiosGeometryRegs getGeometry(uint8_t) override { return {0, 0, 0, true}; }
  uint8_t readChs(uint8_t, uint8_t, uint8_t, uint8_t, std::span<uint8_t>) override {
    return kBiosNotReady;
  }
  uint8_t readExtended(uint8_t, uint64_t, std::span<uint8_t>) override {
    return kBiosNotReady;
  }
};

NoDrives noDrives;
BiosDiskService* current = &noDrives;

}  // namespace

BiosDiskService& biosDisk() { return *current; }

void setBiosDisk(BiosDiskService* service) { current = service ? service : &noDrives; }

}  // namespace kv
