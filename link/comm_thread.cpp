/*
 * Builds the serial worker: the interface name is looked up in the port map, and the transport
 * opens that device for the job.
 */
#include "link/comm_thread.h"

#include <optional>
#include <string>
#include <utility>

#include "link/serial_channel.h"

namespace qm {

namespace {

class SerialTransport final : public JobTransport {
 public:
  explicit SerialTransport(std::optional<std::string> devicePath)
      : m_devicePath(std::move(devicePath)) {}

  Transport kind() const override { return Transport::Serial; }
  bool Open() override {
    // Fails both when the map had no device for the name and when the port cannot be opened, so
    // the job sees one kind of failure.
    return m_devicePath && m_channel.Open(*m_devicePath) == SerialOpenError::None;
  }
  LinkChannel& channel() override { return m_channel; }
  void Release() override { m_channel.Close(); }

 private:
  const std::optional<std::string> m_devicePath;
  SerialChannel m_channel;
};

}  // namespace

CommThread::CommThread(const JobSettings& settings, const SerialPortMap& ports,
                       TransferImage& image, TransferHost& host, TransferShared& shared)
    : TransferWorker(settings, image, host, shared,
                     std::make_unique<SerialTransport>(ports.DevicePath(settings.interfaceName))) {}

}  // namespace qm
