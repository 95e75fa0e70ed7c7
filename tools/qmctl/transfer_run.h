#pragma once

// One transfer over several interfaces at once, as the program's send does it, but with no GUI
// thread: status lines are printed from the workers, and the listener on the PC's UDP port hands
// each datagram straight to the receive handler.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/transfer_image.h"
#include "link/transfer_job.h"
#include "tools/qmctl/command_line.h"

namespace qmctl {

struct TransferRequest {
  std::vector<Interface> interfaces;
  qm::TransferMode mode = qm::TransferMode::WriteAll;
  // A send shows its result on interface entries; a read has none and ends its status window.
  bool withEntries = true;
  qm::LinkTiming timing;
  uint16_t listenPort = 4001;  // opened only when an interface is a device server
};

// Starts one worker per interface (CommThread for COM ports, with the program folder's port map;
// IPThread for device servers), all on the same image, prints each status line to out as it comes
// and returns once every worker has ended, the outcomes in the order of the interfaces. Throws
// qm::UserError when the listener's port cannot be opened; no worker has started then.
std::vector<qm::JobOutcome> RunTransfer(const TransferRequest& request, qm::TransferImage& image,
                                        qm::TransferShared& shared, std::FILE* out);

}  // namespace qmctl
