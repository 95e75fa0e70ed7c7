#pragma once

// CommThread: the worker for a QM wired to a COM port of the PC.

#include "link/serial_port_map.h"
#include "link/transfer_worker.h"

namespace qm {

class CommThread final : public TransferWorker {
 public:
  // Starts the job at once. The port is the one settings.interfaceName ("COM3") stands for in
  // ports; a name that stands for none ends the job with PortNotOpened, as a missing port does.
  CommThread(const JobSettings& settings, const SerialPortMap& ports, TransferImage& image,
             TransferHost& host, TransferShared& shared);
};

}  // namespace qm
