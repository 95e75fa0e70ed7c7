/*
 * Windows source of TickCount: GetTickCount's milliseconds since system start.
 */
#include <windows.h>

#include "vexo_sdk/core/clock.h"

namespace vexo {

uint32_t TickCount() {
  return GetTickCount();
}

}  // namespace vexo
