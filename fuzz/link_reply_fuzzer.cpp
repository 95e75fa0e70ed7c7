// The reply frames of a QM, byte by byte as the engine feeds them to the decoder; after a frame
// has ended or faulted the next byte starts a new one.

#include <cstdint>

#include "link/link_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::ReplyDecoder decoder;
  for (std::size_t i = 0; i < size; ++i) {
    const qm::ReplyDecoder::Result result = decoder.Feed(data[i]);
    if (result == qm::ReplyDecoder::Result::More) continue;
    if (result == qm::ReplyDecoder::Result::Complete && decoder.reply().size() > qm::kMaxReplyBytes)
      __builtin_trap();
    decoder = qm::ReplyDecoder();
  }
  return 0;
}
