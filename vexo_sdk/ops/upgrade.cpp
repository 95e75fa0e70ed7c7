// Firmware, file and application upgrades, single files and the combined "*FRM" image.

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

#include "vexo_sdk/core/command_codes.h"
#include "vexo_sdk/core/result_codes.h"
#include "vexo_sdk/core/session_table.h"
#include "vexo_sdk/core/temporary_entries.h"
#include "vexo_sdk/include/vexo_sdk.h"
#include "vexo_sdk/ops/stream_engine.h"
#include "vexo_sdk/ops/stream_frames.h"

using namespace vexo;

namespace {

// An upgrade file, read in blocks; remembers whether a read fell short.
class UpgradeFile {
 public:
  // Fails when the file cannot be opened, fstat fails, or the path is not a regular file such as a
  // directory; the size is recorded only when all of these pass.
  bool Open(const char* path) {
    m_file.reset(std::fopen(path, "rb"));
    struct stat info {};
    if (!m_file || ::fstat(fileno(m_file.get()), &info) != 0 || !S_ISREG(info.st_mode))
      return false;
    m_size = static_cast<uint64_t>(info.st_size);
    return true;
  }
  uint64_t Size() const { return m_size; }
  bool ReadAt(uint64_t offset, std::span<uint8_t> bytes) {
    return std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET) == 0 && Read(bytes);
  }
  bool Seek(uint64_t offset) {
    return std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET) == 0;
  }
  // The source reads from wherever the file position currently stands, so a Seek must come before
  // it is handed to a stream; it captures this, so the UpgradeFile has to outlive the send.
  BlockSource Source() {
    return [this](std::span<uint8_t> block) { return Read(block); };
  }
  bool ReadFailed() const { return m_readFailed; }

 private:
  // The failure flag is sticky: one short read anywhere marks the file for good, and StreamResult
  // then reports DSC_ERR_FILE_OPEN in place of whatever the stream returned.
  bool Read(std::span<uint8_t> bytes) {
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), m_file.get()) == bytes.size();
    m_readFailed |= !whole;
    return whole;
  }

  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> m_file;
  uint64_t m_size = 0;
  bool m_readFailed = false;
};

// The file's result when it let the stream down, else the stream's.
int32_t StreamResult(const UpgradeFile& file, int32_t internalResult) {
  return file.ReadFailed() ? DSC_ERR_FILE_OPEN : ToPublicResult(internalResult);
}

// Checks run in a fixed order (bad handle or null path, then login, then opening the file, then
// its size), so each error code reflects the first check that failed.
int32_t UpgradeWholeFile(int32_t handle, const char* path, uint8_t command) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot || !path) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  UpgradeFile file;
  if (!file.Open(path)) return DSC_ERR_FILE_OPEN;
  // The announcement carries the length in 32 bits.
  if (file.Size() > UINT32_MAX) return DSC_ERR_BAD_ARGUMENT;
  const TemporaryHostEntries entries(*slot->record);
  const int32_t result = SendUpgradeStream(command, slot->sessionSocket, file.Source(),
                                           static_cast<uint32_t>(file.Size()), slot->options);
  return StreamResult(file, result);
}

// The handle's upgrade timeout is shared out between the parts and comes back in every case.
class TimeoutRestore {
 public:
  // The timeout is captured at construction and written back by the destructor, so the early
  // return after a failed Seek still leaves the handle's timeout as it was.
  explicit TimeoutRestore(TransportOptions& options)
      : m_options(options), m_previous(options.UpgradeTimeoutMs) {}
  ~TimeoutRestore() { m_options.UpgradeTimeoutMs = m_previous; }
  TimeoutRestore(const TimeoutRestore&) = delete;
  TimeoutRestore& operator=(const TimeoutRestore&) = delete;
  int32_t Previous() const { return m_previous; }

 private:
  TransportOptions& m_options;
  int32_t m_previous;
};

struct PlannedPart {
  ImagePart part;
  uint8_t command;
};

// Everything that can be wrong with an image is found before any of its data are sent.
int32_t UpgradeCombinedImage(int32_t handle, const char* path, bool checkFileSystem,
                             const uint8_t* fsinfo) {
  const SlotLease slot = AttachedSlot(handle);
  if (!slot || !path) return DSC_ERR_BAD_ARGUMENT;
  if (!slot->loggedIn()) return DSC_ERR_NOT_LOGGED_IN;
  UpgradeFile file;
  if (!file.Open(path)) return DSC_ERR_FILE_OPEN;

  std::array<uint8_t, kImageHeaderSize> header{};
  // The 4-byte magic is checked before the full header is read, so a short file without the magic
  // and a short file with it both end as DSC_ERR_DEVICE_FAILED.
  if (file.Size() < kImageMagicSize || !file.ReadAt(0, std::span(header).first(kImageMagicSize)) ||
      !HasImageMagic(header))
    return DSC_ERR_DEVICE_FAILED;
  if (file.Size() < kImageHeaderSize || !file.ReadAt(0, header)) return DSC_ERR_DEVICE_FAILED;

  std::array<PlannedPart, 2> parts{};
  for (int number = 1; number <= 2; ++number) {
    const ImagePart part = ParseImagePart(header, number);
    const auto command = UpgradeCommandOfPart(part.type);
    // A part without a command, or one that runs past the file, cannot be sent whole.
    if (!command || uint64_t{part.offset} + part.length > file.Size()) return DSC_ERR_DEVICE_FAILED;
    parts[static_cast<size_t>(number - 1)] = {part, *command};
  }

  bool sendFirst = true;
  // Only dsc_Upgrade_WebKernel sets checkFileSystem; with a stock file system both parts are sent
  // as planned.
  if (checkFileSystem && RunsOwnFileSystem(fsinfo)) {
    std::array<uint8_t, kPartHeaderSize> partHeader{};
    // Reads the first 44 bytes of part 1 at its own offset, the bytes PlanWebKernel compares with
    // the device's information.
    if (!file.ReadAt(parts[0].part.offset, partHeader)) return DSC_ERR_DEVICE_FAILED;
    // The raw fsinfo pointer is taken as 48 readable bytes here.
    switch (PlanWebKernel(std::span<const uint8_t, kFsInfoSize>(fsinfo, kFsInfoSize), partHeader,
                          parts[0].part.length)) {
      case WebKernelPlan::Refuse:
        return DSC_ERR_DEVICE_FAILED;
      case WebKernelPlan::SecondPartOnly:
        sendFirst = false;
        break;
      case WebKernelPlan::BothParts:
        break;
    }
  }

  const TimeoutRestore restore(slot->options);
  const TemporaryHostEntries entries(*slot->record);
  int32_t result = kInternalSuccess;
  // Starts at the second part when the kernel part is skipped, and stops after the first part
  // whose send does not succeed.
  for (size_t index = sendFirst ? 0 : 1; index < parts.size() && result == kInternalSuccess;
       ++index) {
    const ImagePart& part = parts[index].part;
    // Example: a previous timeout of 60000 ms with parts of 3000 and 1000 bytes gives 45000 ms to
    // the first and 15000 ms to the second; the other part's length is used even when that part is
    // skipped.
    slot->options.UpgradeTimeoutMs =
        TimeoutShare(restore.Previous(), part.length, parts[1 - index].part.length);
    if (!file.Seek(part.offset)) return DSC_ERR_FILE_OPEN;
    result = SendUpgradeStream(parts[index].command, slot->sessionSocket, file.Source(),
                               part.length, slot->options);
  }
  // When only the second part is sent and succeeds, the result is success unless a read fell
  // short.
  return StreamResult(file, result);
}

}  // namespace

extern "C" {

DSC_EXPORT int32_t DSC_API dsc_Upgrade(int32_t handle, const char* path) {
  return UpgradeWholeFile(handle, path, kSessionUpgradeKernel);
}

// Same stream and command as dsc_Upgrade.
DSC_EXPORT int32_t DSC_API dsc_UpgradeKernel(int32_t handle, const char* path) {
  return dsc_Upgrade(handle, path);
}

DSC_EXPORT int32_t DSC_API dsc_UpgradeFile(int32_t handle, const char* path) {
  return UpgradeWholeFile(handle, path, kSessionUpgradeFile);
}

DSC_EXPORT int32_t DSC_API dsc_UpgradeAP(int32_t handle, const char* path) {
  return UpgradeWholeFile(handle, path, kSessionUpgradeApplication);
}

DSC_EXPORT int32_t DSC_API dsc_UpgradeAPKernel(int32_t handle, const char* path) {
  // Sends both parts of the image with no file-system comparison.
  return UpgradeCombinedImage(handle, path, false, nullptr);
}

// fsinfo is only consulted when the device reports its own file system, and then 48 bytes are read
// from it.
DSC_EXPORT int32_t DSC_API dsc_Upgrade_WebKernel(int32_t handle, const char* path,
                                                 const uint8_t* fsinfo) {
  return UpgradeCombinedImage(handle, path, true, fsinfo);
}

}  // extern "C"
